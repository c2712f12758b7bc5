// Which phones get songs of other formats converted (Ogg, Opus, ...; library/conversion.h)
// and how large the cache of conversions may grow: "conversion.json" in the pairing
// store's folder, beside "phones.json" (whose format it leaves alone), for example
// {"phones": ["a1b2c3"], "cacheLimit": 5000000000}.
//
// A value over the folder; every operation reads the file afresh and every change
// rewrites it whole, atomically (0600, fsync'd). Any thread; one lock per object makes a
// read-modify-write atomic against the object's other calls.
#pragma once

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>

namespace zorbits {

class ConversionSettings {
public:
    static constexpr const char* kFileName = "conversion.json";

    // Touches no file.
    explicit ConversionSettings(std::filesystem::path directory);

    // Never fails: a missing, unreadable or undecodable file reads as no phone converting
    // and the default limit.
    bool converts(std::string_view phoneId) const;
    std::int64_t cacheLimit() const;

    // Throw ZorbitsError::storage when the file cannot be written. A file that does not
    // decode is set aside as "conversion.json.damaged" first.
    void setConverts(std::string_view phoneId, bool on);
    void setCacheLimit(std::int64_t bytes);

private:
    struct Values;
    Values read() const;
    void write(const Values& values) const;

    const std::filesystem::path directory_;
    mutable std::mutex lock_;
};

}  // namespace zorbits
