// Reading Rhythmbox's store of 50,000 songs (rhythmdb.xml in the form Rhythmbox saves it,
// with its three automatic playlists evaluated) beside libxml2's streaming reader only
// parsing the same file (xmllint --stream --noout), both with a warm cache.
#include "library_bench_support.h"
#include "zorbits/library/sources/rhythmbox_db.h"

#include <fstream>

// Writes the song store and the playlist file into a scratch folder, reads both once untimed, then
// times rhythmbox::read and xmllint by turns and prints the ratio of the two times. Every read
// gets the same fixed clock, so the playlists' time windows don't depend on the day of the run.
// The song counts add up in a sink, which makes the exit code 1 if no read returned a song.
int main() {
    using namespace zorbits;
    bench::Scratch scratch;
    const auto db = scratch.path() / "rhythmdb.xml";
    const auto lists = scratch.path() / "playlists.xml";
    {
        // The block's end closes the stream, so the whole file is written before anything reads
        // it.
        std::ofstream out(db);
        out << "<?xml version=\"1.0\" standalone=\"yes\"?>\n<rhythmdb version=\"2.0\">\n";
        for (int i = 0; i < 50000; ++i) {
            // 500 songs per artist and ten per album: song 12345 is by Artist 24, on Album 1234,
            // track 6.
            const int artist = i / 500, album = i / 10;
            // The same accented letter appears in two encodings: a character reference in the
            // title, percent-encoded UTF-8 bytes in the location.
            out << "  <entry type=\"song\">\n"
                << "    <title>Song " << i << " &#xE9;t&#xE9;</title>\n"
                << "    <genre>Genre " << i % 20 << "</genre>\n"
                << "    <artist>Artist " << artist << "</artist>\n"
                << "    <album>Album " << album << "</album>\n"
                << "    <track-number>" << i % 10 + 1 << "</track-number>\n"
                << "    <disc-number>1</disc-number>\n"
                << "    <duration>" << 120 + i % 300 << "</duration>\n"
                << "    <file-size>" << 4000000 + i << "</file-size>\n"
                << "    <location>file:///home/user/Music/Artist%20" << artist << "/Album%20" << album << "/"
                << i % 10 + 1 << "%20Song%20" << i << "%20%C3%A9t%C3%A9.mp3</location>\n"
                << "    <mtime>1700000000</mtime>\n"
                << "    <first-seen>" << 1700000000 + i << "</first-seen>\n"
                << "    <last-seen>1799000000</last-seen>\n";
            // A third of the songs carry a rating, from 1 to 5; song 9 gets 5, and song 10 has no
            // rating element at all.
            if (i % 3 == 0) out << "    <rating>" << i % 5 + 1 << "</rating>\n";
            // Even songs carry play data, but the count can still be 0: song 40 has zero plays and
            // a last-played time.
            if (i % 2 == 0)
                out << "    <play-count>" << i % 40 << "</play-count>\n    <last-played>" << 1790000000 + i
                    << "</last-played>\n";
            out << "    <bitrate>320</bitrate>\n    <date>738521</date>\n"
                << "    <media-type>audio/mpeg</media-type>\n    <composer>Composer " << i % 50 << "</composer>\n"
                << "    <album-artist>Artist " << artist << "</album-artist>\n  </entry>\n";
        }
        out << "</rhythmdb>\n";
    }
    {
        std::ofstream out(lists);
        out << "<?xml version=\"1.0\"?>\n<rhythmdb-playlists>\n";
        // Each row holds a list's name, its sort key and the one condition that sets it apart; the
        // loop below wraps that in the markup they share.
        const char* autos[][3] = {{"My Top Rated", "Rating", "<greater prop=\"rating\">4.000000</greater>"},
                                  {"Recently Added", "FirstSeen",
                                   "<current-time-within prop=\"first-seen\">604800</current-time-within>"},
                                  {"Recently Played", "LastPlayed",
                                   "<current-time-within prop=\"last-played\">604800</current-time-within>"}};
        for (const auto& a : autos)
            out << "  <playlist name=\"" << a[0] << "\" show-browser=\"true\" browser-position=\"180\" "
                << "search-type=\"search-match\" type=\"automatic\" sort-key=\"" << a[1]
                << "\" sort-direction=\"1\">\n    <conjunction>\n      <equals prop=\"type\">song</equals>\n"
                << "      <subquery>\n        <conjunction>\n          " << a[2]
                << "\n        </conjunction>\n      </subquery>\n    </conjunction>\n  </playlist>\n";
        out << "  <playlist name=\"Play Queue\" show-browser=\"true\" browser-position=\"180\" "
               "search-type=\"search-match\" type=\"queue\"/>\n</rhythmdb-playlists>\n";
    }
    // A week (604800 seconds) back from this instant is 1798395200. The newest generated
    // last-played is 1790049998 and the newest first-seen 1700049999, so no song falls inside
    // either recent list's window.
    const auto now = std::chrono::system_clock::time_point(std::chrono::seconds(1799000000));
    // This untimed read also brings the store into the page cache, so neither side pays for a cold
    // file in its first turn.
    std::size_t sink = rhythmbox::read({db, lists}, now).songs.size();  // warm
    const auto [readMs, xmllintMs] =
        bench::bestOfTurns(7, [&] { sink += rhythmbox::read({db, lists}, now).songs.size(); },
                          [&] { bench::run("xmllint --stream --noout '" + db.string() + "'"); });
    fmt::print("read 50k entries: {:.1f} ms, xmllint --stream: {:.1f} ms\n", readMs, xmllintMs);
    fmt::print("figure rhythmdb_read_vs_xmllint: {:.2f} x (goal <= 1.5)\n", readMs / xmllintMs);
    return sink == 0 ? 1 : 0;
}
