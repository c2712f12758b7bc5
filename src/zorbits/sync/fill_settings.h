// Which phones are filled and how: "fill.json" in the pairing store's folder, beside
// "phones.json" (whose format it leaves alone), mapping phone ids to their choices, for
// example {"phones": {"a1b2c3": {"order": "highest-rated", "leaveFree": 2000000000}}}.
// A phone that is not listed is not filled.
//
// A value over the folder; every operation reads the file afresh and every change
// rewrites it whole, atomically (0600). Any thread and any process (the command line's
// `select --fill` and the desktop app): each change reads, changes and writes the file
// holding "fill.json.lock", so no change is lost to another; reads take no lock, as the
// file is only ever replaced whole.
#pragma once

#include "zorbits/model/json.h"
#include "zorbits/sync/fill.h"

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace zorbits {

// The JSON form of one phone's choices: "order", "upTo" (absent: the free space),
// "leaveFree", "wholeAlbums", "minRating", "playedOnly", "leaveOutGenres",
// "leaveOutArtists", "seed". Decoding throws on a wrong type or an unknown order.
Json fillSettingsJson(const FillSettings& settings);
FillSettings fillSettingsFromJson(const Json& j);

class FillSettingsStore {
public:
    static constexpr const char* kFileName = "fill.json";
    static constexpr const char* kLockFileName = "fill.json.lock";

    // Touches no file.
    explicit FillSettingsStore(std::filesystem::path directory);

    // Never fails: a missing, unreadable or undecodable file reads as no phone filled.
    std::optional<FillSettings> find(std::string_view phoneId) const;
    std::map<std::string, FillSettings> all() const;

    // Changes one phone's choices under the file's lock (absent: no fill). Throws
    // ZorbitsError::storage when the file cannot be written; a file that does not decode
    // is set aside as "fill.json.damaged" first.
    void change(const std::string& phoneId, const std::function<void(std::optional<FillSettings>&)>& edit);
    void set(const std::string& phoneId, const std::optional<FillSettings>& settings);

private:
    std::filesystem::path directory_;
};

}  // namespace zorbits
