// A real music player (Strawberry, Clementine) a test runs headless: offscreen Qt, a
// private session bus of its own, and the home and XDG folders the test gives it (its
// temporary folder kept in that home, so its single-instance socket is its own too).
// start() returns once the program has its store open; quit() asks it to quit as a user
// would (MPRIS Quit, so it closes its store cleanly) and stops it by PID if it does not.
// One per test, used from the test's thread.
#pragma once

#include "support/child_process.h"

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>

namespace zorbits::test {

class RealPlayer {
public:
    // `program` ("strawberry"); `busName` the MPRIS name it owns once it is up; `env` its
    // HOME and XDG folders (TMPDIR is set under HOME); `running`, when given, is waited for
    // too (its store open, say).
    RealPlayer(std::string program, std::string busName, std::map<std::string, std::string> env,
               const std::function<bool()>& running = {})
        : busName_(std::move(busName)), env_(std::move(env)) {
        const std::filesystem::path home = env_.at("HOME");
        std::filesystem::create_directories(home / "tmp");
        env_["TMPDIR"] = (home / "tmp").native();
        env_["QT_QPA_PLATFORM"] = "offscreen";
        const std::string socket = (home / "tmp" / "player-bus").native();
        bus_ = std::make_unique<ChildProcess>(
            std::vector<std::string>{"dbus-daemon", "--session", "--nofork", "--address=unix:path=" + socket});
        for (int i = 0; i < 300 && !std::filesystem::exists(socket); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        env_["DBUS_SESSION_BUS_ADDRESS"] = "unix:path=" + socket;
        program_ = std::make_unique<ChildProcess>(std::vector<std::string>{std::move(program)}, env_);
        for (int i = 0; i < 300 && !owned(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
        for (int i = 0; i < 400 && running && !running(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    ~RealPlayer() { quit(); }
    RealPlayer(const RealPlayer&) = delete;
    RealPlayer& operator=(const RealPlayer&) = delete;

    // The address of its session bus, for whoever is to see it running there.
    const std::string& busAddress() const { return env_.at("DBUS_SESSION_BUS_ADDRESS"); }
    std::string output() const { return program_ ? program_->output() : std::string(); }

    void quit() {
        if (!program_) return;
        {
            ChildProcess ask({"dbus-send", "--session", "--print-reply", "--reply-timeout=5000", "--dest=" + busName_,
                              "/org/mpris/MediaPlayer2", "org.mpris.MediaPlayer2.Quit"},
                             env_);
            ask.waitExit(std::chrono::seconds(6));
        }
        if (!program_->waitExit(std::chrono::seconds(10))) program_->stop();
        program_.reset();
        bus_.reset();
    }

private:
    bool owned() const {
        ChildProcess ask({"dbus-send", "--session", "--print-reply", "--reply-timeout=1000", "--dest=org.freedesktop.DBus",
                          "/org/freedesktop/DBus", "org.freedesktop.DBus.NameHasOwner", "string:" + busName_},
                         env_);
        ask.waitExit(std::chrono::seconds(3));
        return ask.output().find("boolean true") != std::string::npos;
    }

    std::string busName_;
    std::map<std::string, std::string> env_;
    std::unique_ptr<ChildProcess> bus_, program_;
};

}  // namespace zorbits::test
