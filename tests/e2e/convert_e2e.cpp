// Songs in Ogg, Opus and WavPack, as a user syncs them with the command line against
// zorbits-phone: left out until conversion is switched on for the phone, then converted
// once into the cache and sent byte for byte as cached, found unchanged by the next sync,
// converted again when the source changes; without ffmpeg each such song is reported.
#include "support/e2e_fixture.h"
#include "library/conversion_files.h"

#include <gmock/gmock.h>

#include <sys/stat.h>

namespace zorbits::e2e {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;

// Each test starts with a scanned library of one MP3 and three songs in other formats, and with a
// phone that is paired, has everything selected and holds no songs yet. Conversion is still off.
class ConvertE2E : public PairedPhoneTest {
protected:
    void SetUp() override {
        test::makeAudioFile(computer.music() / "Band/Album/01 Plain.mp3", "mp3",
                            {{"TITLE", "Plain"}, {"ARTIST", "Band"}, {"ALBUM", "Album"}});
        for (const auto& [file, title] : songs) test::makeSong(computer.music() / file, title);
        // One entry can be sent as it is and one only after conversion, so the playlist's length
        // on the phone later tells whether the Ogg song kept its place.
        test::writeFile(computer.music() / "Mix.m3u", "Band/Album/01 Plain.mp3\nVorbis.ogg\n");
        const Result scan = computer.run({"library", "scan", computer.music().string()});
        ASSERT_EQ(scan.status, 0) << scan.out << scan.err;
        // A fatal assertion inside a helper returns from that helper only; the wrapper makes
        // SetUp() stop as well.
        ASSERT_NO_FATAL_FAILURE(startPhone());
        ASSERT_NO_FATAL_FAILURE(pairAndSelectAll());
    }

    fs::path cacheFolder() const { return computer.dir / ".cache" / "zorbits" / "converted"; }

    // Phone path -> the bytes the phone holds.
    std::map<std::string, std::string> held() const {
        std::map<std::string, std::string> out;
        // Kept in a variable because the loop needs it alive: before C++23, looping over
        // phone->state()["tracks"] directly would refer into a temporary already destroyed.
        const Json state = phone->state();
        for (const Json& t : state["tracks"]) {
            const std::string path = t["path"];
            out[path] = readText(phone->dataDir() / "music" / path);
        }
        return out;
    }

    // Every converted file in the cache, by file name.
    std::map<std::string, fs::path> cached() const {
        std::map<std::string, fs::path> out;
        // Skips files lying directly in the cache folder and those named "source", which leaves
        // the conversions in its subfolders. Call it only after something was converted: the
        // iterator throws if the folder doesn't exist. Two conversions with the same file name
        // would share one entry.
        for (const auto& entry : fs::recursive_directory_iterator(cacheFolder()))
            if (entry.is_regular_file() && entry.path().parent_path() != cacheFolder() &&
                entry.path().filename() != "source")
                out[entry.path().filename()] = entry.path();
        return out;
    }

    const std::vector<std::pair<std::string, std::string>> songs = {
        {"Vorbis.ogg", "Vorbis"}, {"Opus.opus", "Opus"}, {"Pack.wv", "Pack"}};
};

TEST_F(ConvertE2E, OtherFormatsReachThePhoneConvertedOnceAndByteForByteAsCached) {
    // Off: as without conversion.
    const Result plain = computer.run({"sync"});
    ASSERT_EQ(plain.status, 0) << plain.out << plain.err;
    EXPECT_THAT(plain.out, HasSubstr("Vorbis: unsupported format (.ogg)"));
    EXPECT_THAT(plain.out, HasSubstr("Pack: unsupported format (.wv)"));
    EXPECT_THAT(plain.out, HasSubstr("3 songs of other formats can be converted for the phone: zorbits select "
                                     "\"Pixel 8\" --convert\n"));
    EXPECT_THAT(plain.out, Not(HasSubstr("Convert")));
    // Only the MP3 has arrived. It stays on the phone, which is why the converting sync below adds
    // 3 songs and not 4.
    EXPECT_EQ(held().size(), 1u);
    EXPECT_THAT(computer.run({"select", "Pixel 8"}).out, HasSubstr("Pixel 8 syncs entire library: 1 song, "));
    const std::string skipped = computer.run({"library", "show", "--skipped"}).out;
    EXPECT_THAT(skipped, HasSubstr("Vorbis: unsupported format (.ogg)\n"));
    EXPECT_THAT(skipped, ::testing::EndsWith("3 songs of other formats can be converted for the phone: zorbits select "
                                             "PHONE --convert\n"));

    // On: the selection counts the songs that will be converted.
    const Result on = computer.run({"select", "Pixel 8", "--convert", "--show"});
    ASSERT_EQ(on.status, 0) << on.err;
    EXPECT_THAT(on.out, HasSubstr("Songs of other formats (Ogg, Opus, \u2026) will be converted for Pixel 8."));
    EXPECT_THAT(on.out, HasSubstr("Pixel 8 syncs entire library: 4 songs, "));
    // The choice to convert is not kept in phones.json.
    EXPECT_FALSE(readText(computer.dir / "zorbits" / "phones.json").find("convert") != std::string::npos);

    const Result dry = computer.run({"sync", "--dry-run"});
    ASSERT_EQ(dry.status, 0) << dry.err;
    EXPECT_THAT(dry.out, HasSubstr("Would convert 3 songs (the cache of conversions holds 0 songs, Zero KB):"));
    EXPECT_THAT(dry.out, HasSubstr("The Artist/The Album/Pack.flac ("));
    // A dry run converts nothing, so it doesn't even create the folder. This can be checked only
    // here, before the first sync that converts.
    EXPECT_FALSE(fs::exists(cacheFolder()));

    const Result sync = computer.run({"sync"});
    ASSERT_EQ(sync.status, 0) << sync.out << sync.err;
    EXPECT_THAT(sync.out, HasSubstr("Converting 3 of 3: "));
    EXPECT_THAT(sync.out, HasSubstr("3 songs added ("));
    EXPECT_THAT(sync.out, HasSubstr("Converted 3 songs for this sync; the cache of conversions holds 3 songs, "));
    EXPECT_THAT(sync.out, Not(HasSubstr("unsupported")));
    const auto files = cached();
    ASSERT_EQ(files.size(), 3u);
    const auto onPhone = held();
    ASSERT_EQ(onPhone.size(), 4u);
    for (const auto& [name, file] : files) {
        // The phone's path follows artist and album and not the source's place: Vorbis.ogg lies at
        // the top of the music folder and arrives as The Artist/The Album/Vorbis.m4a.
        const std::string path = "The Artist/The Album/" + name;
        ASSERT_TRUE(onPhone.contains(path)) << path;
        EXPECT_EQ(onPhone.at(path), readText(file)) << path;
    }
    // Ogg and Opus, which are lossy, become .m4a; WavPack becomes .flac.
    EXPECT_TRUE(files.contains("Vorbis.m4a") && files.contains("Opus.m4a") && files.contains("Pack.flac"));
    const Json state = phone->state();
    ASSERT_EQ(state["playlists"].size(), 1u);
    EXPECT_EQ(state["playlists"][0]["tracks"].size(), 2u);  // the Ogg song stays in its playlist

    // Nothing converted or sent again.
    struct stat before{};
    // The inode number is noted before the next sync and compared after it. A new file put in
    // place of the cached one would have another number, even with the same name and bytes.
    ASSERT_EQ(::stat(files.at("Vorbis.m4a").c_str(), &before), 0);
    const Result again = computer.run({"sync"});
    ASSERT_EQ(again.status, 0) << again.err;
    EXPECT_THAT(again.out, HasSubstr("Everything was already up to date."));
    EXPECT_THAT(again.out, Not(HasSubstr("Converted")));  // nothing was
    struct stat after{};
    ASSERT_EQ(::stat(files.at("Vorbis.m4a").c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);

    // A changed source is converted and sent again; its old conversion leaves the cache.
    test::makeSong(computer.music() / "Vorbis.ogg", "Vorbis", 3);
    ASSERT_EQ(computer.run({"library", "scan"}).status, 0);
    const Result changed = computer.run({"sync"});
    ASSERT_EQ(changed.status, 0) << changed.err;
    EXPECT_THAT(changed.out, HasSubstr("1 song added ("));
    // The count stays at 3 because the new conversion takes the old one's place; with the old one
    // kept it would be 4.
    EXPECT_THAT(changed.out, HasSubstr("Converted 1 song for this sync; the cache of conversions holds 3 songs, "));
    // Both maps are read again, since files and onPhone still describe the state before the source
    // changed.
    EXPECT_EQ(held().at("The Artist/The Album/Vorbis.m4a"), readText(cached().at("Vorbis.m4a")));

    // Off again: the converted songs leave the phone.
    ASSERT_EQ(computer.run({"select", "Pixel 8", "--no-convert"}).status, 0);
    const Result off = computer.run({"sync"});
    ASSERT_EQ(off.status, 0) << off.err;
    // The three are the converted songs; the MP3 is the one song left.
    EXPECT_THAT(off.out, HasSubstr("3 removed"));
    EXPECT_EQ(held().size(), 1u);
}

TEST_F(ConvertE2E, WithoutFfmpegEachSongIsReportedAndTheRestIsSynced) {
    ASSERT_EQ(computer.run({"select", "Pixel 8", "--convert"}).status, 0);
    // Names a program that doesn't exist, so the test gives the same result on a machine with
    // ffmpeg installed. It applies to the runs after this line.
    computer.env["ZORBITS_FFMPEG"] = (computer.dir / "no-ffmpeg").string();
    const Result sync = computer.run({"sync"});
    // Songs that can't be converted don't fail the sync: it exits with 0, sends the MP3 and names
    // each of the others with its reason.
    ASSERT_EQ(sync.status, 0) << sync.out << sync.err;
    EXPECT_THAT(sync.out, HasSubstr("1 song added ("));
    EXPECT_THAT(sync.out, HasSubstr("  Vorbis: ffmpeg is needed to convert .ogg\n"));
    EXPECT_THAT(sync.out, HasSubstr("  Opus: ffmpeg is needed to convert .opus\n"));
    EXPECT_THAT(sync.out, HasSubstr("  Pack: ffmpeg is needed to convert .wv\n"));
    EXPECT_EQ(held().size(), 1u);
}

}  // namespace
}  // namespace zorbits::e2e
