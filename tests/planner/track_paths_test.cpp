#include "zorbits/planner/track_paths.h"

#include <gtest/gtest.h>

namespace zorbits {
namespace {

using TrackPaths::clean;

TEST(CleanTest, TableOfCases) {
    const std::string e130 = [] {
        std::string s;
        for (int i = 0; i < 130; ++i) s += "\u00e9";
        return s;
    }();
    const std::string e60 = e130.substr(0, 120);
    const std::vector<std::tuple<std::string, std::size_t, std::string>> cases{
        {"", 120, "Unknown"},
        {"...", 120, "Unknown"},
        {"   ", 120, "Unknown"},
        {"AC/DC", 120, "AC_DC"},
        {"What?", 120, "What_"},
        {"a:b|c", 120, "a_b_c"},
        {"back\\slash *<>\"", 120, "back_slash ____"},
        {"tab\there", 120, "tab_here"},
        {"del\x7f" "x", 120, "del_x"},
        {"CR\r\nLF", 120, "CR_LF"},  // CR LF is one character
        {"lone\rCR", 120, "lone_CR"},
        {".hidden", 120, "_hidden"},
        {"..two", 120, "_.two"},
        {" word ", 120, "word"},
        {"word...", 120, "word"},
        {"  . x", 120, "_ x"},
        {"Wait... What", 120, "Wait... What"},
        {e130, 120, e60},
        {"abc de", 4, "abc"},    // cut at the limit, then the trailing space goes too
        {"ab.cd", 3, "ab"},      // the same for a dot
        {"abc", 2, "ab"},
        {"abc", 0, "Unknown"},   // the fallback even below its own length
        {"e\u0301e\u0301", 3, "e\u0301"},  // whole characters only
    };
    for (const auto& [text, maxBytes, expected] : cases) EXPECT_EQ(clean(text, maxBytes), expected) << text;
}

TEST(CleanTest, ForbiddenCharacterWithCombiningMarkIsReplacedWhole) {
    // A "/" or ":" carrying a combining mark is a single character: it must not survive,
    // or it would split the path or break the phone's file system.
    EXPECT_EQ(clean("AC/\u0301DC", 120), "AC_DC");
    EXPECT_EQ(clean("a:\u0308b", 120), "a_b");
    // Combining marks on ordinary letters stay as they are.
    EXPECT_EQ(clean("Cafe\u0301", 120), "Cafe\u0301");
}

LibraryTrack track(std::string pid, std::string title, std::string file) {
    LibraryTrack t;
    t.pid = std::move(pid);
    t.title = std::move(title);
    t.fileURL = std::move(file);
    return t;
}

TEST(PathTest, FoldersStemAndExtension) {
    auto t = track("00000000000000AB", "Track", "/m/x.MP3");
    t.trackNumber = 3;
    EXPECT_EQ(TrackPaths::path(t), "Unknown Artist/Unknown Album/03 Track.mp3");

    struct Case {
        std::int64_t disc, discs, number;
        std::string stem;
    };
    for (const Case& c : std::vector<Case>{{2, 2, 5, "2-05 Intro"}, {1, 1, 12, "12 Intro"}, {0, 0, 0, "Intro"},
                                          {3, 3, 0, "3-Intro"}, {1, 2, 120, "1-120 Intro"}, {0, 2, 1, "01 Intro"}}) {
        auto s = track("00000000000000AC", "Intro", "/m/a.flac");
        s.artist = "A";
        s.album = "B";
        s.discNumber = c.disc;
        s.discCount = c.discs;
        s.trackNumber = c.number;
        EXPECT_EQ(TrackPaths::path(s), "A/B/" + c.stem + ".flac");
    }

    auto u = track("00000000000000AD", "", "/m/Some File.m4a");
    u.artist = "Artist";
    u.albumArtist = "AC/DC";
    u.album = "...";
    EXPECT_EQ(TrackPaths::path(u), "AC_DC/Unknown/Some File.m4a");
}

TEST(PathTest, FileNameFitsIn120BytesWithItsExtension) {
    auto t = track("00000000000000AB", std::string(200, 'x'), "/m/a.aiff");
    const std::string p = TrackPaths::path(t);
    const std::string name = p.substr(p.rfind('/') + 1);
    EXPECT_EQ(name.size(), 120u);
    EXPECT_EQ(name, std::string(115, 'x') + ".aiff");
}

TEST(AssignTest, PathsDifferingOnlyInCaseAreTagged) {
    auto a = track("1A2B000000000001", "Song", "/m/a.mp3");
    a.artist = "Artist";
    a.album = "Album";
    a.trackNumber = 1;
    auto b = track("C3D4000000000002", "song", "/m/b.mp3");
    b.artist = "artist";
    b.album = "album";
    b.trackNumber = 1;
    auto c = track("00000000000000CC", "Other", "/m/c.mp3");
    const auto paths = TrackPaths::assign(std::vector<LibraryTrack>{a, b, c});
    EXPECT_EQ(paths.at(a.pid), "Artist/Album/01 Song [1A2B].mp3");
    EXPECT_EQ(paths.at(b.pid), "artist/album/01 song [C3D4].mp3");
    EXPECT_EQ(paths.at(c.pid), "Unknown Artist/Unknown Album/Other.mp3");
}

TEST(AssignTest, TaggingShortensTheStemToFit) {
    auto a = track("ABCD000000000001", std::string(116, 'y'), "/m/a.mp3");
    auto b = track("EF01000000000002", std::string(116, 'Y'), "/m/b.mp3");
    const auto paths = TrackPaths::assign(std::vector<LibraryTrack>{a, b});
    const std::string name = paths.at(a.pid).substr(paths.at(a.pid).rfind('/') + 1);
    EXPECT_EQ(name, std::string(109, 'y') + " [ABCD].mp3");
    EXPECT_EQ(name.size(), 120u);
}

TEST(AssignTest, SharedPidPrefixesKeepEqualPathsAndTagsAreNotRegrouped) {
    auto a = track("ABCD000000000001", "Song", "/m/a.mp3");
    auto b = track("ABCD000000000002", "SONG", "/m/b.mp3");
    // A song already named like a tagged path is not compared again.
    auto c = track("1111000000000003", "Song [ABCD]", "/m/c.mp3");
    const auto paths = TrackPaths::assign(std::vector<LibraryTrack>{a, b, c});
    EXPECT_EQ(paths.at(a.pid), "Unknown Artist/Unknown Album/Song [ABCD].mp3");
    EXPECT_EQ(paths.at(b.pid), "Unknown Artist/Unknown Album/SONG [ABCD].mp3");
    EXPECT_EQ(paths.at(c.pid), "Unknown Artist/Unknown Album/Song [ABCD].mp3");
}

}  // namespace
}  // namespace zorbits
