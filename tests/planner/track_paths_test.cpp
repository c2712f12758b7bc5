#include "zorbits/planner/track_paths.h"

#include "zorbits/core/text.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <random>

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

// clean done literally by its rules, on the characters graphemes() finds.
std::string cleanByTheRules(std::string_view text, std::size_t maxBytes) {
    std::vector<std::string> characters;
    for (const std::string_view c : graphemes(text)) {
        const bool replace = std::any_of(c.begin(), c.end(), [](char b) {
            return static_cast<unsigned char>(b) < 0x20 || b == 0x7f || std::string_view("/\\:*?\"<>|").find(b) != std::string_view::npos;
        });
        characters.emplace_back(replace ? "_" : std::string(c));
    }
    const auto trimEnd = [&] {
        while (!characters.empty() && (characters.back() == "." || characters.back() == " ")) characters.pop_back();
    };
    trimEnd();
    while (!characters.empty() && characters.front() == " ") characters.erase(characters.begin());
    if (!characters.empty() && characters.front() == ".") characters.front() = "_";
    std::string out;
    for (const std::string& c : characters) out += c;
    while (out.size() > maxBytes) {
        out.resize(out.size() - characters.back().size());
        characters.pop_back();
    }
    trimEnd();
    out.clear();
    for (const std::string& c : characters) out += c;
    return out.empty() ? "Unknown" : out;
}

TEST(CleanTest, AgreesWithTheRulesOnMixedTexts) {
    // Texts made of pieces that take different roads through clean (plain ASCII, single
    // scalars of one to three bytes, CR LF, clusters, a four-byte scalar, controls).
    const std::vector<std::string> pieces{"a", "Z", " ", ".", "..", "/", ":", "*", "|", "\"", "\\", "<", "\r\n",
                                          "\r", "\n", "\t", "\x7f", "\u00e9", "\u00c9", "\u20ac", "\u5742",
                                          "\u00a0", "\u00ab", "\u2014", "\u03a3", "e\u0301", "/\u0301",
                                          "\U0001F600", "\u00ad", "\u0085", "\ufb01"};
    std::mt19937 rng(11);
    std::uniform_int_distribution<std::size_t> piece(0, pieces.size() - 1), count(0, 14);
    for (int n = 0; n < 3000; ++n) {
        std::string text;
        for (std::size_t k = count(rng); k > 0; --k) text += pieces[piece(rng)];
        for (const std::size_t maxBytes : {0, 1, 2, 3, 4, 5, 7, 8, 13, 120})
            ASSERT_EQ(clean(text, maxBytes), cleanByTheRules(text, maxBytes)) << text << " / " << maxBytes;
    }
}

LibraryTrack track(std::string pid, std::string title, std::string file) {
    LibraryTrack t;
    t.pid = std::move(pid);
    t.title = std::move(title);
    t.fileURL = std::filesystem::path(std::move(file)).string();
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

TEST(AssignTest, LetterCaseIsThatOfFullUnicodeLowerCasing) {
    struct Case {
        std::string a, b;
        bool tagged;
    };
    const std::vector<Case> cases{
        {"Bj\u00f6rk", "BJ\u00d6RK", true},
        {"\u03a3\u038a\u03a3\u03a5\u03a6\u039f\u03a3", "\u03c3\u03af\u03c3\u03c5\u03c6\u03bf\u03c2", true},  // final sigma
        {"\u0130stanbul", "i\u0307stanbul", true},  // the dotted capital I lower-cases to two scalars
        {"\u212a", "k", true},                       // the Kelvin sign lower-cases to ASCII
        {"Stra\u00dfe", "STRASSE", false},           // lower-casing is not case folding
        {"\u01c5", "\u01c4", true},                 // title case and capital of one digraph
        {"Band@Home", "band`home", false},           // bytes 0x20 apart that are not letters
        {"[Live] ^_^", "{live} ~\x7f~", false},
    };
    for (const Case& c : cases) {
        auto a = track("1A2B000000000001", "Song", "/m/a.mp3");
        auto b = track("C3D4000000000002", "Song", "/m/b.mp3");
        a.artist = c.a;
        b.artist = c.b;
        const auto paths = TrackPaths::assign(std::vector<LibraryTrack>{a, b});
        EXPECT_EQ(paths.at(a.pid), TrackPaths::clean(c.a, 120) + (c.tagged ? "/Unknown Album/Song [1A2B].mp3" : "/Unknown Album/Song.mp3"))
            << c.a;
        EXPECT_EQ(paths.at(b.pid), TrackPaths::clean(c.b, 120) + (c.tagged ? "/Unknown Album/Song [C3D4].mp3" : "/Unknown Album/Song.mp3"))
            << c.b;
    }
}

TEST(AssignTest, TaggingShortensTheStemToFit) {
    auto a = track("ABCD000000000001", std::string(116, 'y'), "/m/a.mp3");
    auto b = track("EF01000000000002", std::string(116, 'Y'), "/m/b.mp3");
    const auto paths = TrackPaths::assign(std::vector<LibraryTrack>{a, b});
    const std::string name = paths.at(a.pid).substr(paths.at(a.pid).rfind('/') + 1);
    EXPECT_EQ(name, std::string(109, 'y') + " [ABCD].mp3");
    EXPECT_EQ(name.size(), 120u);
}

// Twins, equal paths whose pids share the tag's four digits, each take as many more
// digits as tell all of them apart; the other members of their group, and every other
// path, keep what they had.
TEST(AssignTest, TwinsThatTaggingLeavesEqualTakeMoreDigitsAndNothingElseChanges) {
    auto a = track("ABCD100000000001", "Song", "/m/a.mp3");
    auto b = track("ABCD200000000002", "SONG", "/m/b.mp3");  // equal up to letter case
    auto c = track("ABCD2F0000000003", "Song", "/m/c.mp3");  // shares five digits with b
    auto d = track("1234000000000004", "Song", "/m/d.mp3");  // same group, its own digits
    auto e = track("ABCD000000000005", "Other", "/m/e.mp3");
    auto f = track("ABCD000000000006", "Other", "/m/f.flac");  // another extension: no twin
    // A song already named like a tagged path is not compared again.
    auto g = track("1111000000000007", "Song [1234]", "/m/g.mp3");
    const auto paths = TrackPaths::assign(std::vector<LibraryTrack>{a, b, c, d, e, f, g});
    EXPECT_EQ(paths.at(a.pid), "Unknown Artist/Unknown Album/Song [ABCD1].mp3");
    EXPECT_EQ(paths.at(b.pid), "Unknown Artist/Unknown Album/SONG [ABCD20].mp3");
    EXPECT_EQ(paths.at(c.pid), "Unknown Artist/Unknown Album/Song [ABCD2F].mp3");
    EXPECT_EQ(paths.at(d.pid), "Unknown Artist/Unknown Album/Song [1234].mp3");
    EXPECT_EQ(paths.at(e.pid), "Unknown Artist/Unknown Album/Other.mp3");
    EXPECT_EQ(paths.at(f.pid), "Unknown Artist/Unknown Album/Other.flac");
    EXPECT_EQ(paths.at(g.pid), "Unknown Artist/Unknown Album/Song [1234].mp3");

    // Twins apart only at the last digit, with names as long as a name can be.
    auto x = track("0000000000000001", std::string(116, 'x'), "/m/x.mp3");
    auto y = track("0000000000000002", std::string(116, 'x'), "/m/y.mp3");
    const auto long_ = TrackPaths::assign(std::vector<LibraryTrack>{x, y});
    for (const auto& [t, digits] : {std::pair{&x, "0000000000000001"}, std::pair{&y, "0000000000000002"}}) {
        const std::string& p = long_.at(t->pid);
        const std::string name = p.substr(p.rfind('/') + 1);
        EXPECT_EQ(name, std::string(97, 'x') + " [" + digits + "].mp3");
        EXPECT_EQ(name.size(), 120u);
    }
}

TEST(AssignTest, PathsDoNotDependOnTheOrderTheSongsAreGivenIn) {
    // Songs handed over out of memory order (as from a hash map) are put back into it
    // first; each must still get its own path, tags included, and the folders that one
    // song alone gets, however the folders of the songs around it change.
    std::vector<LibraryTrack> songs;
    for (int i = 0; i < 300; ++i) {
        auto t = track(fmt::format("{:04X}{:012X}", i, i), i % 7 == 0 ? "Same" : fmt::format("Song {}", i % 50), "/m/x.mp3");
        t.artist = i % 3 == 0 ? "Band" : i % 3 == 1 ? "BAND" : "Band: Live";
        t.album = i % 5 == 0 ? "First" : "Second";
        songs.push_back(std::move(t));
    }
    const auto folders = [](const std::string& path) { return path.substr(0, path.rfind('/')); };
    std::vector<const LibraryTrack*> inMemoryOrder;
    for (const LibraryTrack& t : songs) inMemoryOrder.push_back(&t);
    std::vector<const LibraryTrack*> shuffled = inMemoryOrder;
    std::shuffle(shuffled.begin(), shuffled.end(), std::mt19937(5));
    const auto expected = TrackPaths::assign(inMemoryOrder);
    EXPECT_EQ(TrackPaths::assign(shuffled), expected);
    const std::vector<std::string> listed = TrackPaths::assignInOrder(shuffled);
    for (std::size_t i = 0; i < shuffled.size(); ++i) EXPECT_EQ(listed[i], expected.at(shuffled[i]->pid));
    for (const LibraryTrack& t : songs) EXPECT_EQ(folders(expected.at(t.pid)), folders(TrackPaths::path(t))) << t.pid;
}

}  // namespace
}  // namespace zorbits
