// Which file each line of a playlist names: the same path the standard library's lexical
// normalisation gives, whether or not the line is already normal.
#include "zorbits/library/playlist_file.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zorbits {
namespace {

namespace fs = std::filesystem;

TEST(PlaylistFile, EachLineNamesItsFileLexicallyNormal) {
    const std::vector<std::pair<std::string, fs::path>> cases = {
        {"Artist/Album/01 Song.mp3", "/music/lists/Artist/Album/01 Song.mp3"},
        {"/abs/Song.mp3", "/abs/Song.mp3"},
        {"a/./b.mp3", "/music/lists/a/b.mp3"},
        {"./b.mp3", "/music/lists/b.mp3"},
        {"../Other/c.mp3", "/music/Other/c.mp3"},
        {"../../../../d.mp3", "/d.mp3"},
        {"a//b.mp3", "/music/lists/a/b.mp3"},
        {"/abs/x/../y.mp3", "/abs/y.mp3"},
        {"//abs/z.mp3", "/abs/z.mp3"},
        {"a/.hidden.mp3", "/music/lists/a/.hidden.mp3"},
        {"a/..b/...mp3", "/music/lists/a/..b/...mp3"},
        {"folder/", "/music/lists/folder/"},
        {"file:///srv/Music/Song%20One.mp3", "/srv/Music/Song One.mp3"},
        {"file://localhost/srv/./x/../Two.mp3", "/srv/Two.mp3"},
    };
    for (const auto& [line, expected] : cases) {
        const std::vector<PlaylistEntry> entries = playlistEntries(line + "\n", "/music/lists");
        ASSERT_EQ(entries.size(), 1u) << line;
        ASSERT_EQ(entries[0].files.size(), 1u) << line;
        EXPECT_EQ(entries[0].files[0].native(), expected.native()) << line;
        // The standard's own answer, for the lines that are not a URL.
        if (line.find("://") == std::string::npos) {
            const fs::path entry(line);
            EXPECT_EQ(entries[0].files[0].native(),
                      (entry.is_absolute() ? entry : fs::path("/music/lists") / entry).lexically_normal().native())
                << line;
        }
    }
    // Lines that name no file of this computer.
    EXPECT_TRUE(playlistEntries("#EXTM3U\nhttp://radio/stream\nfile://otherhost/x.mp3\n\n", "/music").empty());
}

}  // namespace
}  // namespace zorbits
