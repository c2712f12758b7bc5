// Sync when the phone connects: which phones the desktop app syncs by itself when they
// appear (on USB, on Wi-Fi or at their remembered address), and which of them are held
// back because their last sync was refused for the songs it would have removed. Kept in
// "auto-sync.json" beside the pairing store's "phones.json" (whose format it leaves alone),
// for example {"phones": ["a1b2c3"], "held": {"a1b2c3": 1798639500}}: a held phone maps to
// the time of its last sync when the refusal came (0: never synced), so that a sync that
// succeeds later, from the window or the command line, ends the hold as it moves that time.
//
// A value over the folder; every operation reads the file afresh and every change
// rewrites it whole, atomically (0600). Any thread and any process (the command line's
// `select --auto-sync` and the desktop app): each change reads, changes and writes the
// file holding "auto-sync.json.lock", so no change is lost to another. A damaged or
// oversized file reads as no phone syncing by itself.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace zorbits::app {

class AutoSyncSettings {
public:
    static constexpr const char* kFileName = "auto-sync.json";
    static constexpr const char* kLockFileName = "auto-sync.json.lock";
    // A phone that appears again this soon after a sync of it ran is not synced again.
    static constexpr std::chrono::minutes kQuietPeriod{10};

    // The store's folder; touches no file.
    explicit AutoSyncSettings(std::filesystem::path directory);

    bool enabled(std::string_view phoneId) const;
    // Whether the guard's refusal still holds the phone back, its last sync now being
    // `lastSync` (nothing: never synced).
    bool held(std::string_view phoneId, std::optional<std::chrono::sys_seconds> lastSync) const;

    // Throw std::system_error when the file cannot be locked or written; nothing changes then.
    void setEnabled(std::string_view phoneId, bool on) const;
    // The guard refused a sync of the phone, whose last sync was `lastSync`.
    void hold(std::string_view phoneId, std::optional<std::chrono::sys_seconds> lastSync) const;
    // The user agreed to the removals (or a sync of the phone went through).
    void release(std::string_view phoneId) const;

private:
    std::filesystem::path file_;
};

}  // namespace zorbits::app
