// A small music folder for the command-line tests: real tagged tones by two artists, a
// copy-protected file, two playlists of the same name in different folders and one
// other, scanned into the runner's library database.
#pragma once

#include "cli/cli.h"
#include "cli_runner.h"
#include "library/audio_files.h"

#include <gtest/gtest.h>

namespace zorbits::test {

inline void makeMusicFolder(const CliRunner& cli) {
    const auto music = cli.dir / "music";
    makeAudioFile(music / "Miles" / "1.mp3", "mp3", {{"TITLE", "So What"}, {"ARTIST", "Miles Davis"}, {"ALBUM", "Kind of Blue"}});
    makeAudioFile(music / "Miles" / "2.flac", "flac",
                  {{"TITLE", "Blue in Green"}, {"ARTIST", "Miles Davis"}, {"ALBUM", "Kind of Blue"}});
    makeAudioFile(music / "Nina" / "1.m4a", "m4a", {{"TITLE", "Sinnerman"}, {"ARTIST", "Nina Simone"}, {"ALBUM", "Pastel Blues"}});
    writeFile(music / "Nina" / "locked.m4p", fileBytes(libraryFixture("tone.m4a")));
    writeFile(music / "Jazz" / "Evening.m3u", "../Miles/2.flac\n../Nina/1.m4a\n");
    writeFile(music / "Rock" / "Evening.m3u", "../Miles/1.mp3\n");
    writeFile(music / "Best.m3u8", "Miles/1.mp3\n");
    const CliResult scan = cli({"library", "scan", music.string()});
    ASSERT_EQ(scan.status, cli::kExitOk) << scan.err;
}

}  // namespace zorbits::test
