// JSON forms of the model records, and the strict readers every decoder in Zorbits uses:
// a required key must be present and non-null, every value must have exactly its type
// (no number from a boolean, no integer from a fraction, nothing above int64), a missing
// optional key or a null reads as absent, unknown keys are ignored. Failures throw
// json::DecodeError naming the key. Encoders leave absent optional values out.
#pragma once

#include "zorbits/model/library.h"
#include "zorbits/model/sync.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace zorbits {

using Json = nlohmann::json;

namespace json {

class DecodeError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Parses a whole text as JSON; malformed text throws DecodeError, as does a text nested
// more than 64 levels deep or with more values than 1 per 3 bytes (and a few): both are
// found by a pass that builds nothing, so a hostile text never costs more memory than a
// small multiple of its own size.
Json parse(std::string_view text);
// Compact text (no whitespace), UTF-8 kept as it is.
std::string compact(const Json& value);

const Json& object(const Json& j, std::string_view what = "body");
// The member, or null when missing.
const Json& member(const Json& object, std::string_view key);

std::int64_t toInt64(const Json& value, std::string_view key);
bool toBool(const Json& value, std::string_view key);
std::string toString(const Json& value, std::string_view key);
const Json& toArray(const Json& value, std::string_view key);

std::int64_t int64(const Json& object, std::string_view key);
bool boolean(const Json& object, std::string_view key);
std::string string(const Json& object, std::string_view key);
std::vector<std::string> strings(const Json& object, std::string_view key);
const Json& array(const Json& object, std::string_view key);

std::optional<std::int64_t> optionalInt64(const Json& object, std::string_view key);
std::optional<bool> optionalBoolean(const Json& object, std::string_view key);
std::optional<std::string> optionalString(const Json& object, std::string_view key);

// A required array of records, each read with T's from_json.
template <class T>
std::vector<T> list(const Json& object, std::string_view key) {
    std::vector<T> out;
    const Json& a = array(object, key);
    out.reserve(a.size());
    for (const Json& element : a) out.push_back(element.get<T>());
    return out;
}

}  // namespace json

void to_json(Json& j, const TrackMetadata& v);
void from_json(const Json& j, TrackMetadata& v);
void to_json(Json& j, const SyncSettings& v);
void from_json(const Json& j, SyncSettings& v);
void to_json(Json& j, const Manifest::Track& v);
void from_json(const Json& j, Manifest::Track& v);
void to_json(Json& j, const Manifest::Partial& v);
void from_json(const Json& j, Manifest::Partial& v);
void to_json(Json& j, const Manifest::Cover& v);
void from_json(const Json& j, Manifest::Cover& v);
void to_json(Json& j, const Manifest& v);
void from_json(const Json& j, Manifest& v);
void to_json(Json& j, const SyncPlan::Playlist& v);
void from_json(const Json& j, SyncPlan::Playlist& v);
void to_json(Json& j, const SyncPlan::TrackInfo& v);
void from_json(const Json& j, SyncPlan::TrackInfo& v);

}  // namespace zorbits
