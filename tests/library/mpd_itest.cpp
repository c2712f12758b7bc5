// MPD's library over its protocol, from a real MPD over real tagged tone files: songs with
// their tags, the stickers its clients write (set here with mpc), stored playlists, the
// change time; and an MPD that stalls (stopped with SIGSTOP) or a socket that speaks
// something else gives a clear error at once, never a hang.
#include "zorbits/library/sources/mpd_store.h"

#include "library/audio_files.h"
#include "library/players.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace zorbits::mpd {
namespace {

using namespace std::chrono_literals;
using test::MpdDaemon;
using test::TempDir;

// Names the daemon by its socket alone and bypasses findAddress, so MPD_HOST and configuration
// files are not consulted here.
Address at(const MpdDaemon& mpd) {
    Address a;
    a.socket = mpd.socket();
    return a;
}

TEST(MpdStore, ReadsSongsStickersAndPlaylistsOfARealMpd) {
    TempDir dir;
    MpdDaemon mpd(dir.path());
    // Track and disc carry totals, "3/9" and "1/2"; the store keeps the first number of each, 3
    // and 1.
    test::makeAudioFile(mpd.music() / "Ravel" / "bolero.mp3", "mp3",
                        {{"TITLE", "Boléro"}, {"ARTIST", "Ravel"}, {"ALBUM", "Orchestral"}, {"TRACKNUMBER", "3/9"},
                         {"DISCNUMBER", "1/2"}, {"DATE", "1928"}, {"ALBUMARTIST", "LSO"}});
    test::makeAudioFile(mpd.music() / "satie \"quoted\".flac", "flac", {{"TITLE", "Gymnopédie"}, {"ARTIST", "Satie"}});
    mpd.start();
    mpd.update();
    // Stickers can only be set on songs in MPD's database, so update() has to come before these
    // calls.
    ASSERT_EQ(mpd.mpc({"sticker", "Ravel/bolero.mp3", "set", "rating", "8"}).first, 0);
    ASSERT_EQ(mpd.mpc({"sticker", "Ravel/bolero.mp3", "set", "playCount", "12"}).first, 0);
    ASSERT_EQ(mpd.mpc({"sticker", "satie \"quoted\".flac", "set", "playCount", "2"}).first, 0);
    {
        // The songs are added satie first, and the stored list must keep that order. The stream
        // has no file, so it is missing from the files expected below.
        Connection c(at(mpd));
        c.command("playlistadd " + quote("Évening") + " " + quote("satie \"quoted\".flac"));
        c.command("playlistadd " + quote("Évening") + " " + quote("Ravel/bolero.mp3"));
        c.command("playlistadd " + quote("Évening") + " " + quote("http://radio.example/stream"));
    }

    Connection c(at(mpd));
    const Store store = read(c);
    EXPECT_EQ(store.musicDirectory, mpd.music());
    EXPECT_GT(store.dbUpdate, 0);
    ASSERT_EQ(store.songs.size(), 2u);
    const Song* bolero = nullptr;
    const Song* satie = nullptr;
    // Songs are picked out by uri, so their order in the store doesn't matter. With two songs and
    // both pointers set, each must have been seen once.
    for (const Song& s : store.songs) (s.uri == "Ravel/bolero.mp3" ? bolero : satie) = &s;
    ASSERT_TRUE(bolero && satie);
    EXPECT_EQ(bolero->path, mpd.music() / "Ravel" / "bolero.mp3");
    EXPECT_EQ(bolero->title, "Boléro");
    EXPECT_EQ(bolero->artist, "Ravel");
    EXPECT_EQ(bolero->albumArtist, "LSO");
    EXPECT_EQ(bolero->album, "Orchestral");
    EXPECT_EQ(bolero->track, 3);
    EXPECT_EQ(bolero->disc, 1);
    EXPECT_EQ(bolero->year, 1928);
    EXPECT_GT(bolero->durationMs, 0);
    EXPECT_EQ(bolero->rating, 8);
    EXPECT_EQ(bolero->playCount, 12);
    EXPECT_EQ(satie->uri, "satie \"quoted\".flac");
    EXPECT_EQ(satie->rating, std::nullopt);  // unrated stays unrated
    EXPECT_EQ(satie->playCount, 2);
    ASSERT_EQ(store.playlists.size(), 1u);
    EXPECT_EQ(store.playlists[0].name, "Évening");
    EXPECT_EQ(store.playlists[0].files,
              (std::vector<std::filesystem::path>{mpd.music() / "satie \"quoted\".flac", mpd.music() / "Ravel/bolero.mp3"}));

    // The change time moves with a rescan that finds something new.
    std::this_thread::sleep_for(1100ms);
    // MPD gives its update time in whole seconds. Without the pause before this, both updates
    // could fall in the same second and the times would be equal.
    test::makeAudioFile(mpd.music() / "new.mp3", "mp3", {{"TITLE", "New"}});
    mpd.update();
    EXPECT_GT(databaseUpdated(c), store.dbUpdate);
}

TEST(MpdStore, AStalledOrForeignServerIsAClearErrorNotAHang) {
    TempDir dir;
    MpdDaemon mpd(dir.path());
    mpd.start();
    {
        // Opened while mpd still runs, because the constructor waits for the greeting; the command
        // is then the first thing to meet the stopped process.
        Connection c(at(mpd), 500ms);
        mpd.process().signal(SIGSTOP);
        const auto begun = std::chrono::steady_clock::now();
        try {
            c.command("stats");
            // Doesn't leave the test as FAIL() would, so SIGCONT below is still reached.
            ADD_FAILURE() << "answered";
        } catch (const MpdError& e) {
            EXPECT_NE(std::string(e.what()).find("MPD at " + mpd.socket().string() + " stopped answering"),
                      std::string::npos)
                << e.what();
        }
        EXPECT_LT(std::chrono::steady_clock::now() - begun, 3s);
        // The kernel completes the connect for a stopped process whose socket is listening, so it
        // is the wait for the greeting that runs out.
        EXPECT_THROW(Connection(at(mpd), 300ms), MpdError);  // no greeting either
        // A stopped process doesn't act on SIGTERM until it is continued, so mpd has to run again
        // before the test ends.
        mpd.process().signal(SIGCONT);
    }

    // A socket that speaks something else, and one that speaks MPD and then garbage.
    const struct {
        const char* name;
        // All the bytes the fake server sends, greeting included, whatever the client asks.
        std::string sends;
        const char* says;
    } cases[] = {
        {"not MPD", "SSH-2.0-OpenSSH_9.2\r\n", "not MPD's greeting"},
        {"garbage answer", "OK MPD 0.23.5\nthis is no pair\n", "not its protocol"},
        {"endless line", "OK MPD 0.23.5\n" + std::string(kMaxLine + 10, 'x'), "longer than its protocol allows"},
        {"closed mid-answer", "OK MPD 0.23.5\nuptime: 1\n", "closed the connection"},
    };
    // The first case fails on the greeting; the others greet properly and go wrong after it: a
    // line without a colon, a line over kMaxLine with no newline, and a valid pair with no closing
    // OK.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto path = dir / "fake.socket";
        // Closing a Unix socket leaves its file behind, and bind would fail on the one from the
        // round before.
        std::filesystem::remove(path);
        const int server = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un sa{};
        sa.sun_family = AF_UNIX;
        std::strcpy(sa.sun_path, path.c_str());
        ASSERT_EQ(::bind(server, reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0);
        // Listening before the client is created means its connect can't be refused, even if the
        // thread has not reached accept yet.
        ASSERT_EQ(::listen(server, 1), 0);
        std::thread peer([&] {
            const int fd = ::accept(server, nullptr, nullptr);
            // MSG_NOSIGNAL, because a client that has already hung up would otherwise end the
            // whole test program with SIGPIPE.
            [[maybe_unused]] const auto n = ::send(fd, c.sends.data(), c.sends.size(), MSG_NOSIGNAL);
            // Holds the connection open while the client sends its command. It is well under the
            // client's 2 s, so the last case ends by the close and not by a timeout.
            std::this_thread::sleep_for(200ms);
            ::close(fd);
        });
        Address a;
        a.socket = path;
        try {
            Connection conn(a, 2s);
            conn.command("stats");
            // FAIL() would return with peer still joinable, and destroying it then calls
            // std::terminate.
            ADD_FAILURE() << "answered";
        } catch (const MpdError& e) {
            EXPECT_NE(std::string(e.what()).find(c.says), std::string::npos) << e.what();
        }
        // The thread uses server and c by reference, so it must finish before the socket is closed
        // and the round ends.
        peer.join();
        ::close(server);
    }
}

TEST(MpdAddress, FoundWhereItsClientsLook) {
    TempDir dir;
    const auto home = dir / "home";
    std::filesystem::create_directories(home / ".config" / "mpd");
    // Each line needs some reading: ~ becomes HOME, the trailing comment is dropped, "any" is no
    // host to connect to and gives localhost, and of the password only the part before @ counts.
    std::ofstream(home / ".config" / "mpd" / "mpd.conf") << "music_directory \"~/Music\"  # mine\n"
                                                            "port \"6601\"\nbind_to_address \"any\"\n"
                                                            "password \"secret@read,add\"\n";
    std::map<std::string, std::string> env{{"HOME", home.string()}};
    // Looks in env at each call, so the changes made to the map below reach the next findAddress.
    const GetEnv getenv = [&](const char* name) -> const char* {
        const auto it = env.find(name);
        return it == env.end() ? nullptr : it->second.c_str();
    };
    Address a = findAddress(getenv);
    EXPECT_EQ(a.host, "localhost");
    EXPECT_EQ(a.port, 6601);
    EXPECT_EQ(a.password, "secret");
    EXPECT_EQ(a.config, home / ".config" / "mpd" / "mpd.conf");
    EXPECT_EQ(a.musicDirectory, home / "Music");

    // The part before @ is the password, and the leading slash of the rest makes it a socket path.
    env["MPD_HOST"] = "pw@/run/mpd/socket";
    a = findAddress(getenv);
    EXPECT_EQ(a.socket, "/run/mpd/socket");
    EXPECT_EQ(a.password, "pw");
    // With nothing before the @ there is no password; the @ stays as part of the socket name.
    env["MPD_HOST"] = "@mpd";
    EXPECT_EQ(findAddress(getenv).socket, "@mpd");
    env["MPD_HOST"] = "music.local";
    // Overrides the 6601 of the configuration file, and the explicit address below overrides both
    // variables.
    env["MPD_PORT"] = "6700";
    a = findAddress(getenv);
    EXPECT_EQ(a.describe(), "MPD at music.local:6700");
    EXPECT_EQ(findAddress(getenv, std::string("box:6610")).describe(), "MPD at box:6610");

    EXPECT_EQ(quote("a \"b\" \\c"), "\"a \\\"b\\\" \\\\c\"");
    // A newline ends a command in MPD's protocol, so it is refused rather than escaped.
    EXPECT_THROW(quote("two\nlines"), MpdError);
}

}  // namespace
}  // namespace zorbits::mpd
