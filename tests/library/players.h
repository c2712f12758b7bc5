// The users' own players, run by the tests that read and write their stores: MPD as a
// daemon on a socket in the test's folder, Rhythmbox headless (an X server, a session bus
// and a HOME of its own, its settings in a key file). Every process is started here and
// stopped by its PID when the object goes.
#pragma once

#include "support/child_process.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <stdexcept>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <sys/wait.h>

namespace zorbits::test {

using GetEnvLike = std::function<const char*(const char*)>;

inline bool waitFor(const std::function<bool()>& ready, std::chrono::milliseconds timeout) {
    const auto until = std::chrono::steady_clock::now() + timeout;
    while (!ready()) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

// Runs a program to its end; its exit status and output.
inline std::pair<int, std::string> runProgram(std::vector<std::string> argv, std::map<std::string, std::string> env = {},
                                              std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
    ChildProcess p(std::move(argv), std::move(env));
    const auto status = p.waitExit(timeout);
    if (!status) return {-1, p.output() + " (timed out)"};
    return {*status, p.output()};
}

// MPD over a music folder of the test's, with its database, stickers and playlists beside.
class MpdDaemon {
public:
    explicit MpdDaemon(const std::filesystem::path& dir) : dir_(dir) {
        std::filesystem::create_directories(music());
        std::filesystem::create_directories(dir_ / "playlists");
        std::ofstream(config()) << "music_directory \"" << music().string() << "\"\n"
                                << "playlist_directory \"" << (dir_ / "playlists").string() << "\"\n"
                                << "db_file \"" << (dir_ / "database").string() << "\"\n"
                                << "sticker_file \"" << (dir_ / "sticker.sql").string() << "\"\n"
                                << "bind_to_address \"" << socket().string() << "\"\n"
                                << "audio_output {\n  type \"null\"\n  name \"null\"\n}\n";
    }

    std::filesystem::path music() const { return dir_ / "music"; }
    std::filesystem::path config() const { return dir_ / "mpd.conf"; }
    std::filesystem::path socket() const { return dir_ / "socket"; }

    void start() {
        process_ = std::make_unique<ChildProcess>(std::vector<std::string>{"mpd", "--no-daemon", config().string()});
        ASSERT_TRUE(waitFor([&] { return std::filesystem::exists(socket()); }, std::chrono::seconds(10)))
            << process_->output();
    }
    // Rescans the music folder and waits until MPD has.
    void update() {
        const auto [status, out] = mpc({"--wait", "update"});
        ASSERT_EQ(status, 0) << out;
    }
    std::pair<int, std::string> mpc(std::vector<std::string> args) const {
        args.insert(args.begin(), {"mpc", "-h", socket().string()});
        return runProgram(std::move(args));
    }
    ChildProcess& process() { return *process_; }
    void stop() { process_.reset(); }

private:
    std::filesystem::path dir_;
    std::unique_ptr<ChildProcess> process_;
};

// A copy of the tone of `format` from tests/fixtures/library, untagged (a player names it
// after its file).
inline void copyTone(const std::string& format, const std::filesystem::path& dest) {
    std::filesystem::create_directories(dest.parent_path());
    std::filesystem::copy_file(std::filesystem::path(ZORBITS_FIXTURES_DIR) / "library" / ("tone." + format), dest,
                               std::filesystem::copy_options::overwrite_existing);
}

// Rhythmbox headless over a music folder: an X server (Xvfb), a session bus, a HOME and
// XDG folders of its own, its settings in a key file. start() waits until its D-Bus
// interface knows `expected` (a song's URI); quit() makes it save and waits for it to end.
class RhythmboxSession {
public:
    RhythmboxSession(const std::filesystem::path& dir, const std::filesystem::path& music) : dir_(dir), music_(music) {
        for (const char* d : {"home", "config", "data", "cache", "runtime"}) std::filesystem::create_directories(dir_ / d);
        std::filesystem::permissions(dir_ / "runtime", std::filesystem::perms::owner_all);
        env_ = {{"HOME", (dir_ / "home").string()},         {"XDG_CONFIG_HOME", (dir_ / "config").string()},
                {"XDG_DATA_HOME", (dir_ / "data").string()}, {"XDG_CACHE_HOME", (dir_ / "cache").string()},
                {"XDG_RUNTIME_DIR", (dir_ / "runtime").string()}, {"GSETTINGS_BACKEND", "keyfile"},
                {"NO_AT_BRIDGE", "1"}};
        xvfb_ = std::make_unique<ChildProcess>(std::vector<std::string>{"Xvfb", "-displayfd", "1", "-nolisten", "tcp"});
        // The display's number on a line of its own, among whatever Xvfb warns about.
        std::string display;
        if (!waitFor([&] { return !(display = displayNumber(xvfb_->output())).empty(); }, std::chrono::seconds(10)))
            throw std::runtime_error("Xvfb: " + xvfb_->output());
        env_["DISPLAY"] = ":" + display;
        bus_ = std::make_unique<ChildProcess>(
            // No service activation: a call to Rhythmbox's name must not start another one.
            std::vector<std::string>{"dbus-daemon", "--config-file=" ZORBITS_SOURCE_DIR "/tests/env/session-bus.conf",
                                     "--nofork", "--print-address=1"},
            env_);
        if (!bus_->waitForOutput("\n")) throw std::runtime_error("dbus-daemon: " + bus_->output());
        std::string address = bus_->output();
        env_["DBUS_SESSION_BUS_ADDRESS"] = address.substr(0, address.find('\n'));
        for (const auto& [key, value] : std::vector<std::pair<std::string, std::string>>{
                 {"locations", "['file://" + music_.string() + "']"}, {"monitor-library", "true"}}) {
            const auto [status, out] = runProgram({"gsettings", "set", "org.gnome.rhythmbox.rhythmdb", key, value}, env_);
            if (status != 0) throw std::runtime_error("gsettings: " + out);
        }
    }
    ~RhythmboxSession() {
        rhythmbox_.reset();
        bus_.reset();
        xvfb_.reset();
    }

    static std::string displayNumber(const std::string& output) {
        std::size_t start = 0;
        for (std::size_t nl; (nl = output.find('\n', start)) != std::string::npos; start = nl + 1) {
            const std::string line = output.substr(start, nl - start);
            if (!line.empty() && line.find_first_not_of("0123456789") == std::string::npos) return line;
        }
        return {};
    }

    const std::map<std::string, std::string>& env() const { return env_; }
    GetEnvLike getenv() const {
        return [this](const char* name) -> const char* {
            const auto it = env_.find(name);
            return it == env_.end() ? nullptr : it->second.c_str();
        };
    }
    std::filesystem::path dataHome() const { return dir_ / "data"; }

    // GetEntryProperties of one URI through gdbus: its output, or nothing when it fails.
    std::optional<std::string> entry(const std::string& uri) const {
        const auto [status, out] =
            runProgram({"gdbus", "call", "--session", "--dest", "org.gnome.Rhythmbox3", "--object-path",
                        "/org/gnome/Rhythmbox3/RhythmDB", "--method",
                        "org.gnome.Rhythmbox3.RhythmDB.GetEntryProperties", uri},
                       env_, std::chrono::seconds(5));
        if (status != 0) return std::nullopt;
        return out;
    }

    bool nameOwned() const {
        const auto [status, out] =
            runProgram({"gdbus", "call", "--session", "--dest", "org.freedesktop.DBus", "--object-path",
                        "/org/freedesktop/DBus", "--method", "org.freedesktop.DBus.NameHasOwner", "org.gnome.Rhythmbox3"},
                       env_, std::chrono::seconds(5));
        return status == 0 && out.find("true") != std::string::npos;
    }

    void start(const std::string& expected) {
        rhythmbox_ = std::make_unique<ChildProcess>(std::vector<std::string>{"rhythmbox"}, env_);
        ASSERT_TRUE(waitFor([&] { return entry(expected).has_value(); }, std::chrono::seconds(90)))
            << rhythmbox_->output();
    }
    // `reaped` false leaves its process exited but not yet waited for (a zombie), as a
    // parent slow to reap it would; the next start() or the session's end reaps it.
    void quit(bool reaped = true) {
        const auto [status, out] = runProgram({"rhythmbox-client", "--quit"}, env_);
        ASSERT_EQ(status, 0) << out;
        if (reaped) {
            ASSERT_TRUE(rhythmbox_->waitExit(std::chrono::seconds(20))) << rhythmbox_->output();
            rhythmbox_.reset();
        } else {
            const pid_t pid = rhythmbox_->pid();
            ASSERT_TRUE(waitFor(
                [&] {
                    siginfo_t info{};
                    return ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
                           info.si_pid == pid;
                },
                std::chrono::seconds(20)))
                << rhythmbox_->output();
        }
        // The bus lets its name go once it has seen the connection close.
        ASSERT_TRUE(waitFor([&] { return !nameOwned(); }, std::chrono::seconds(5)));
        ASSERT_TRUE(std::filesystem::exists(dataHome() / "rhythmbox" / "rhythmdb.xml"));
    }

private:
    std::filesystem::path dir_, music_;
    std::map<std::string, std::string> env_;
    std::unique_ptr<ChildProcess> xvfb_, bus_, rhythmbox_;
};

}  // namespace zorbits::test
