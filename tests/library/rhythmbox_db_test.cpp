// Rhythmbox's rhythmdb.xml and playlists.xml as its own code writes them (the forms below
// are those of files a real Rhythmbox saved; the tests on the running program are in
// rhythmbox_itest.cpp): songs, the automatic playlists its editor writes, hostile and broken
// files, and the rewrite of counts while it is closed.
#include "zorbits/library/sources/rhythmbox_db.h"

#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

namespace zorbits::rhythmbox {
namespace {

using test::TempDir;

// Binary mode keeps every byte, which the comparisons after a rewrite rely on. A file that can't
// be opened reads as empty text.
std::string slurp(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Replaces whatever the file held. The stream closes on return, so the text is written out before
// a test reads the file or takes its stamp.
void put(const std::filesystem::path& p, const std::string& text) {
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out << text;
}

// Both arguments go in as they are: the caller escapes the XML and ends the body with a newline,
// so that the closing tag gets a line of its own.
std::string entry(const std::string& location, const std::string& body) {
    return "  <entry type=\"song\">\n    <location>" + location + "</location>\n" + body + "  </entry>\n";
}

std::string database(const std::string& entries) {
    return "<?xml version=\"1.0\" standalone=\"yes\"?>\n<rhythmdb version=\"2.0\">\n" + entries + "</rhythmdb>\n";
}

// Two songs with a radio station between them. The first has placeholder tags and no rating or
// play counts, the second has them all; the tests rely on this order and on the exact whitespace.
const std::string kSongs = database(
    entry("file:///music/b%20%C3%A9%25.flac",
          "    <title>b &#xE9;%</title>\n    <artist>Unknown</artist>\n    <album>Unknown</album>\n"
          "    <genre>Unknown</genre>\n    <file-size>9043</file-size>\n    <first-seen>1799014940</first-seen>\n"
          "    <date>0</date>\n") +
    "  <entry type=\"iradio\">\n    <title>A station</title>\n    <location>http://radio.example/</location>\n  "
    "</entry>\n" +
    entry("file:///music/a.mp3",
          "    <title>Tone</title>\n    <artist>Sine</artist>\n    <album>Tests</album>\n"
          "    <album-artist>Various</album-artist>\n    <track-number>3</track-number>\n"
          "    <disc-number>2</disc-number>\n    <duration>61</duration>\n    <rating>4</rating>\n"
          "    <play-count>3</play-count>\n    <last-played>1700000000</last-played>\n"
          "    <date>738521</date>\n    <mb-artistsortname>Sine, The</mb-artistsortname>\n"));

TEST(RhythmboxStore, ReadsSongsAsRhythmboxSavedThem) {
    TempDir dir;
    put(dir / "rhythmdb.xml", kSongs);
    // Filled in by the read. It must equal the stamp of the untouched file, since rewrite later
    // uses it to tell whether the file has changed.
    FileStamp stamp;
    const std::vector<Song> songs = readSongs(dir / "rhythmdb.xml", &stamp);
    ASSERT_EQ(songs.size(), 2u);  // the radio station is no song
    EXPECT_EQ(songs[0].location, "file:///music/b%20%C3%A9%25.flac");
    // The path is the decoded location: %20 is a space, %C3%A9 the two bytes of an accented e, and
    // %25 a plain percent sign, which must not be decoded a second time.
    EXPECT_EQ(songs[0].path, "/music/b \xC3\xA9%.flac");
    EXPECT_EQ(songs[0].title, "b \xC3\xA9%");
    EXPECT_EQ(songs[0].artist, "");  // Rhythmbox's placeholder for a missing tag
    // The entry has no rating element, and a missing number reads as 0.
    EXPECT_EQ(songs[0].rating, 0);
    EXPECT_EQ(songs[0].firstSeen, 1799014940);
    EXPECT_EQ(songs[1].title, "Tone");
    EXPECT_EQ(songs[1].albumArtist, "Various");
    EXPECT_EQ(songs[1].trackNumber, 3);
    EXPECT_EQ(songs[1].discNumber, 2);
    EXPECT_EQ(songs[1].duration, 61);
    EXPECT_EQ(songs[1].rating, 4);
    EXPECT_EQ(songs[1].playCount, 3);
    EXPECT_EQ(songs[1].lastPlayed, 1700000000);
    // The date counts days with 1 January of year 1 as day 1. The 2022 years before 2023 hold
    // 2022*365 + 505 - 20 + 5 = 738520 days, so 738521 is 1 January 2023; an error of one day
    // would give 2022.
    EXPECT_EQ(songs[1].year(), 2023);
    EXPECT_EQ(songs[1].artistSortName, "Sine, The");
    EXPECT_EQ(stamp, *stampOf(dir / "rhythmdb.xml"));
}

TEST(RhythmboxStore, RefusesBrokenAndHostileFilesNamingThem) {
    const std::string laughs =
        "<?xml version=\"1.0\"?>\n<!DOCTYPE rhythmdb [\n <!ENTITY lol \"lol\">\n"
        " <!ENTITY lol2 \"&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;\">\n"
        " <!ENTITY lol3 \"&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;\">\n]>\n"
        "<rhythmdb version=\"2.0\"><entry type=\"song\"><title>&lol3;</title></entry></rhythmdb>\n";
    const std::string external =
        "<?xml version=\"1.0\"?>\n<!DOCTYPE rhythmdb SYSTEM \"http://example.invalid/x.dtd\">\n<rhythmdb/>\n";
    const struct {
        const char* name;
        std::string text;
        // A part of the message that must appear. The truncated file asks only for "line ", since
        // the place of the cut depends on the length of kSongs.
        const char* says;
    } cases[] = {
        {"billion laughs", laughs, "line 2: it has a document type declaration"},
        {"external DTD", external, "document type declaration"},
        {"undeclared entity", database(entry("file:///a.mp3", "<title>&lol;</title>")), "undefined entity"},
        {"truncated", kSongs.substr(0, kSongs.size() / 2), "line "},
        {"empty", "", "line 1"},
        {"another program's XML", "<?xml version=\"1.0\"?><plist/>", "not <rhythmdb>"},
        {"nested without end", "<rhythmdb>" + std::string(70 * 3, 'x'), "line 1"},
    };
    for (const auto& c : cases) {
        // Puts the case's name on each failure inside the loop, which would otherwise look alike
        // for all cases.
        SCOPED_TRACE(c.name);
        TempDir dir;
        put(dir / "rhythmdb.xml", c.text);
        try {
            readSongs(dir / "rhythmdb.xml");
            // Unlike FAIL(), this does not return from the test, so the remaining cases still run.
            ADD_FAILURE() << "read";
        } catch (const StoreError& e) {
            const std::string what = e.what();
            // Whatever went wrong, the message has to name the file by its full path.
            EXPECT_NE(what.find("Rhythmbox's " + (dir / "rhythmdb.xml").string() + " can't be read"), std::string::npos)
                << what;
            EXPECT_NE(what.find(c.says), std::string::npos) << what;
        }
    }
}

TEST(RhythmboxStore, RefusesDeepNestingAndAHugeFileUnread) {
    TempDir dir;
    std::string deep = "<rhythmdb>";
    for (int i = 0; i < 100; ++i) deep += "<entry>";
    put(dir / "rhythmdb.xml", deep);
    EXPECT_THROW(readSongs(dir / "rhythmdb.xml"), StoreError);

    // 2 GiB, sparse: refused by its size before a byte is read.
    const auto huge = dir / "huge.xml";
    const int fd = ::open(huge.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    // Sets the length without writing data, so the file takes almost no disk space. At 2147
    // million bytes it is twice the 1073 MB named in the message.
    ASSERT_EQ(::ftruncate(fd, std::int64_t{2} << 30), 0);
    ::close(fd);
    try {
        readSongs(huge);
        ADD_FAILURE();
    } catch (const StoreError& e) {
        EXPECT_NE(std::string(e.what()).find("larger than 1073 MB"), std::string::npos) << e.what();
    }
    // A missing database is an error, not an empty list of songs.
    EXPECT_THROW(readSongs(dir / "missing.xml"), StoreError);
}

// An automatic playlist as Rhythmbox's editor saves it: the type criterion, then the
// user's criteria in a subquery, joined by <disjunction/> for "match any".
std::string autoList(const std::string& name, const std::string& attrs, const std::string& criteria) {
    // The attributes are pasted straight after type="automatic", so a non-empty attrs must begin
    // with a space.
    return "  <playlist name=\"" + name + "\" show-browser=\"true\" browser-position=\"180\" "
           "search-type=\"search-match\" type=\"automatic\"" + attrs + ">\n    <conjunction>\n"
           "      <equals prop=\"type\">song</equals>\n      <subquery>\n        <conjunction>\n" + criteria +
           "        </conjunction>\n      </subquery>\n    </conjunction>\n  </playlist>\n";
}

TEST(RhythmboxStore, EvaluatesTheEditorsAutomaticPlaylists) {
    // A fixed time handed to read(), so that the list of recently played songs does not depend on
    // the day the test runs.
    const std::int64_t now = 1'800'000'000;
    std::string entries;
    const struct {
        const char* file;
        const char* title;
        const char* artist;
        int rating, plays, year, seconds, mb;
        std::int64_t lastPlayed;
    } songs[] = {
        {"a", "Bolero", "Ravel", 5, 10, 1928, 900, 9, now - 3600},
        {"b", "Clair de lune", "Debussy", 4, 2, 1905, 300, 4, now - 30 * 86400},
        {"c", "Gymnopédie", "Satie", 0, 0, 1888, 200, 3, 0},
        {"d", "Pavane", "Ravel", 3, 7, 1899, 400, 5, now - 86400},
    };
    // The day number of 10 February: the days in all earlier years, plus 1 for 1 January, plus 40.
    // Leap years follow the Gregorian rule of every 4th, not every 100th, but every 400th.
    const auto julian = [](int year) {
        const std::int64_t p = year - 1;
        return p * 365 + p / 4 - p / 100 + p / 400 + 1 + 40;  // in February
    };
    // Songs are written in the order a, b, c, d, which is the order expected of a list without a
    // sort key.
    for (const auto& s : songs)
        entries += entry(std::string("file:///m/") + s.file + ".mp3",
                         std::string("    <title>") + s.title + "</title>\n    <artist>" + s.artist +
                             "</artist>\n    <rating>" + std::to_string(s.rating) + "</rating>\n    <play-count>" +
                             std::to_string(s.plays) + "</play-count>\n    <date>" + std::to_string(julian(s.year)) +
                             "</date>\n    <duration>" + std::to_string(s.seconds) + "</duration>\n    <file-size>" +
                             std::to_string(s.mb * 1024 * 1024) + "</file-size>\n    <last-played>" +
                             std::to_string(s.lastPlayed) + "</last-played>\n");
    // In these lists a sort-direction of 1 puts the largest value first and 0 the smallest. Limits
    // apply after sorting, so they decide which songs are left as well as how many.
    const std::string lists =
        "<?xml version=\"1.0\"?>\n<rhythmdb-playlists>\n" +
        autoList("Top Rated", " sort-key=\"Rating\" sort-direction=\"1\"",
                 "          <greater prop=\"rating\">4.000000</greater>\n") +
        autoList("Ravel or Satie", "",
                 "          <like prop=\"artist-folded\">RAVEL</like>\n          <disjunction/>\n"
                 "          <equals prop=\"artist\">Satie</equals>\n") +
        autoList("Accents", "", "          <like prop=\"title-folded\">gymnopedie</like>\n") +
        autoList("Recent", " sort-key=\"LastPlayed\" sort-direction=\"1\"",
                 "          <current-time-within prop=\"last-played\">604800</current-time-within>\n") +
        autoList("Two most played", " limit-count=\"2\" sort-key=\"PlayCount\" sort-direction=\"1\"",
                 "          <greater prop=\"play-count\">0</greater>\n") +
        autoList("Ten minutes", " limit-time=\"600\" sort-key=\"Time\" sort-direction=\"0\"",
                 "          <not-like prop=\"title-folded\">zzz</not-like>\n") +
        autoList("Thirteen MB", " limit-size=\"13\" sort-key=\"Title\" sort-direction=\"0\"",
                 "          <prefix prop=\"title-folded\"></prefix>\n") +
        autoList("In the 1900s", "",
                 "          <greater prop=\"date\">" + std::to_string(julian(1900)) +
                     "</greater>\n          <less prop=\"date\">" + std::to_string(julian(1920)) + "</less>\n") +
        autoList("Year 1888", "", "          <equals prop=\"date\">" + std::to_string(julian(1888) - 30) + "</equals>\n") +
        autoList("Keyword", "", "          <like prop=\"keyword\">x</like>\n") +
        autoList("Random", " limit-count=\"1\" sort-key=\"Random\" sort-direction=\"0\"",
                 "          <greater prop=\"rating\">0</greater>\n") +
        "  <playlist name=\"Handmade\" show-browser=\"true\" type=\"static\">\n"
        "    <location>file:///m/d.mp3</location>\n    <location>file:///m/a.mp3</location>\n"
        "    <location>file:///elsewhere/x.ogg</location>\n  </playlist>\n"
        "  <playlist name=\"Play Queue\" type=\"queue\"/>\n</rhythmdb-playlists>\n";
    TempDir dir;
    put(dir / "rhythmdb.xml", database(entries));
    put(dir / "playlists.xml", lists);
    const Store store = read({dir / "rhythmdb.xml", dir / "playlists.xml"},
                             std::chrono::system_clock::time_point(std::chrono::seconds(now)));

    std::map<std::string, std::vector<std::string>> got;
    for (const Playlist& p : store.playlists) {
        // Creates the name's entry even for a list without files, so that contains() below tells a
        // list that was left out from one that is merely empty.
        auto& files = got[p.name];
        for (const auto& f : p.files) files.push_back(f.stem().string());
    }
    using V = std::vector<std::string>;
    // b is rated exactly 4, so <greater> includes the value itself.
    EXPECT_EQ(got["Top Rated"], (V{"a", "b"}));
    // The folded comparison finds Ravel from RAVEL, and the disjunction adds Satie.
    EXPECT_EQ(got["Ravel or Satie"], (V{"a", "c", "d"}));
    EXPECT_EQ(got["Accents"], (V{"c"}));
    // 604800 seconds are seven days: a was played an hour ago and d a day ago. b is 30 days back,
    // and c, with 0, was never played.
    EXPECT_EQ(got["Recent"], (V{"a", "d"}));
    // By play count the order is a 10, d 7, b 2; the limit of two cuts off b.
    EXPECT_EQ(got["Two most played"], (V{"a", "d"}));
    // c and b take 200 + 300 = 500 s; d with 400 would make it 900.
    EXPECT_EQ(got["Ten minutes"], (V{"c", "b"}));  // shortest first until 600 s would be passed
    // The empty prefix matches every song. Bolero's 9 and Clair de lune's 4 make exactly 13, which
    // still fits, and Gymnopédie's 3 would not. The sizes are multiples of 1024*1024 bytes, so the
    // limit must be counted in the same unit.
    EXPECT_EQ(got["Thirteen MB"], (V{"a", "b"}));  // by title, until 13 MB would be passed
    EXPECT_EQ(got["In the 1900s"], (V{"b"}));
    // The criterion holds 11 January 1888 and the song 10 February, so equality on a date compares
    // the year, not the day.
    EXPECT_EQ(got["Year 1888"], (V{"c"}));
    // A static list keeps its own order, and also a file that the database does not know.
    EXPECT_EQ(got["Handmade"], (V{"d", "a", "x"}));
    EXPECT_FALSE(got.contains("Play Queue"));
    EXPECT_FALSE(got.contains("Keyword"));
    EXPECT_FALSE(got.contains("Random"));
    // The play queue is left out silently; only the two automatic lists that can't be evaluated
    // are reported, in the order of the file, each with its reason.
    ASSERT_EQ(store.unsupported.size(), 2u);
    EXPECT_EQ(store.unsupported[0].name, "Keyword");
    EXPECT_NE(store.unsupported[0].reason.find("\"keyword\""), std::string::npos);
    EXPECT_EQ(store.unsupported[1].name, "Random");
    EXPECT_NE(store.unsupported[1].reason.find("order"), std::string::npos);
}

TEST(RhythmboxStore, RewritesOnlyTheCountsAndKeepsTheRestByteForByte) {
    TempDir dir;
    const auto file = dir / "rhythmdb.xml";
    put(file, kSongs);
    // Sets known permissions, checked again after the rewrite, which must carry them over.
    ASSERT_EQ(::chmod(file.c_str(), 0644), 0);
    FileStamp stamp;
    readSongs(file, &stamp);

    std::map<std::string, EntryUpdate> updates;
    // The values are the play count, the last played time and the rating. A rating of 0 removes
    // the element rather than writing a zero.
    updates["file:///music/a.mp3"] = {5, 1700000500, 0.0};                      // rating dropped
    updates["file:///music/b%20%C3%A9%25.flac"] = {1, 1700000400, 3.5};           // all three new
    // No entry has this location: it is not added to the file, and its absence from the returned
    // list tells the caller so.
    updates["file:///music/gone.mp3"] = {1, 1, 1.0};
    const std::vector<std::string> done = rewrite(file, stamp, updates);
    EXPECT_EQ(done, (std::vector<std::string>{"file:///music/a.mp3", "file:///music/b%20%C3%A9%25.flac"}));

    std::string expected = kSongs;
    // Changes the first match only, so each text given must occur once in kSongs. The assertion
    // stops a typing error here from leaving the expected text silently unchanged.
    const auto replace = [&](const std::string& from, const std::string& to) {
        const auto at = expected.find(from);
        ASSERT_NE(at, std::string::npos) << from;
        expected.replace(at, from.size(), to);
    };
    // Elements the entry lacked are added at its end, in the order play count, last played,
    // rating, with the indentation of the others.
    replace("    <date>0</date>\n  </entry>",
            "    <date>0</date>\n    <play-count>1</play-count>\n    <last-played>1700000400</last-played>\n"
            "    <rating>3.5</rating>\n  </entry>");
    replace("    <rating>4</rating>\n", "");
    replace("<play-count>3</play-count>", "<play-count>5</play-count>");
    replace("<last-played>1700000000</last-played>", "<last-played>1700000500</last-played>");
    EXPECT_EQ(slurp(file), expected);
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0644u);
    const std::vector<Song> again = readSongs(file);
    // Ratings may be fractions, so half a star survives being written and read back.
    EXPECT_EQ(again[0].rating, 3.5);
    EXPECT_EQ(again[1].playCount, 5);

    // The file is no longer the one that was read: refused, left as it is.
    const std::string now = slurp(file);
    // The stamp was taken before the first rewrite, which itself changed the file. A second
    // rewrite therefore needs a fresh read and its new stamp.
    EXPECT_THROW(rewrite(file, stamp, updates), StoreError);
    EXPECT_EQ(slurp(file), now);
    for (const auto& e : std::filesystem::directory_iterator(dir.path()))
        EXPECT_EQ(e.path().filename(), "rhythmdb.xml");  // no temporary file left
}

TEST(RhythmboxStore, FoldsAsItsSearchDoes) {
    EXPECT_EQ(fold("Beyonc\xC3\xA9 KNOWLES"), "beyonce knowles");
    // The literal is split because c is a hexadecimal digit, and \x89 would otherwise swallow it.
    // The capital loses both its case and its accent.
    EXPECT_EQ(fold("\xC3\x89" "cole"), "ecole");
    EXPECT_EQ(fold("ABC 12"), "abc 12");
}

}  // namespace
}  // namespace zorbits::rhythmbox
