// Which phones get songs of other formats converted (Ogg, Opus, ...; library/conversion.h)
// and how large the cache of conversions may grow: "conversion.json" in the pairing
// store's folder, beside "phones.json" (whose format it leaves alone), for example
// {"phones": ["a1b2c3"], "cacheLimit": 5000000000}.
//
// A value over the folder; every operation reads the file afresh and every change
// rewrites it whole, atomically (0600, fsync'd). Any thread and any process (the command
// line's `select --convert` and the desktop app): each change reads, changes and writes
// the file holding "conversion.json.lock" (core/file_lock.h), so no change is lost to
// another; reads take no lock, as the file is only ever replaced whole.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace zorbits {

class ConversionSettings {
public:
    static constexpr const char* kFileName = "conversion.json";
    static constexpr const char* kLockFileName = "conversion.json.lock";

    // Touches no file.
    explicit ConversionSettings(std::filesystem::path directory);

    // Never fails: a missing, unreadable or undecodable file reads as no phone converting
    // and the default limit.
    bool converts(std::string_view phoneId) const;
    // The ids of the phones that convert, in one read.
    std::set<std::string> convertingPhones() const;
    std::int64_t cacheLimit() const;

    // Throw ZorbitsError::storage when the file cannot be written. A file that does not
    // decode is set aside as "conversion.json.damaged" first.
    void setConverts(std::string_view phoneId, bool on);
    void setCacheLimit(std::int64_t bytes);

private:
    struct Values;
    // A damaged or unreadable file reads as the defaults, marked damaged (set aside at the
    // next write).
    static Values decode(const std::optional<std::string>& text, bool unreadable);
    Values read() const;
    // Reads, changes and writes under the file's lock.
    void change(const std::function<void(Values&)>& edit);

    const std::filesystem::path directory_;
};

}  // namespace zorbits
