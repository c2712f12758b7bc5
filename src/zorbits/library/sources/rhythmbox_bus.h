// Rhythmbox while it runs, through its own D-Bus interface on the session bus:
// org.gnome.Rhythmbox3 at /org/gnome/Rhythmbox3/RhythmDB, GetEntryProperties(s uri) and
// SetEntryProperties(s uri, a{sv}). Whether it runs is whether that name has an owner.
//
// The session bus is the one DBUS_SESSION_BUS_ADDRESS names, else the user's bus in
// $XDG_RUNTIME_DIR/bus; none is never started for this. Every call has a time-out.
// Errors are RhythmboxBusError. One thread at a time per object.
#pragma once

#include "zorbits/core/environment.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

namespace zorbits::rhythmbox {

class RhythmboxBusError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Rhythmbox left the bus (it quit) between two calls.
class RhythmboxGone : public RhythmboxBusError {
public:
    using RhythmboxBusError::RhythmboxBusError;
};

// The values the write-back reads and sets.
struct EntryStatistics {
    std::int64_t playCount = 0;
    std::int64_t lastPlayed = 0;
    double rating = 0;  // 0-5

    bool operator==(const EntryStatistics&) const = default;
};

class Bus {
public:
    // The session bus, or nothing when there is none to reach.
    static std::unique_ptr<Bus> session(const GetEnv& getenv);
    ~Bus();
    Bus(const Bus&) = delete;
    Bus& operator=(const Bus&) = delete;

    // Whether Rhythmbox holds its name on this bus.
    bool rhythmboxRunning();
    // An entry's values, or nothing when Rhythmbox has no entry of that URI.
    std::optional<EntryStatistics> entry(const std::string& uri);
    void setEntry(const std::string& uri, const EntryStatistics& values);

private:
    struct Impl;
    explicit Bus(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

// The URI Rhythmbox names a local file by (GLib's file URI, percent-encoded).
std::string fileUri(const std::filesystem::path& file);

// Whether a Rhythmbox of this user runs on this computer over the store in `storeFolder`
// (the folder of its rhythmdb.xml), seen from /proc: one in a session whose bus this
// process cannot reach included.
bool rhythmboxProcessRunning(const std::filesystem::path& storeFolder);

}  // namespace zorbits::rhythmbox
