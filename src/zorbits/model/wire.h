// The bodies and header records of the phone's HTTPS API (protocol version 1), shared by
// the client and the simulated phone, with their JSON forms. Byte strings travel as
// standard Base64; optional fields are left out when absent. Plain values.
#pragma once

#include "zorbits/core/bytes.h"
#include "zorbits/model/json.h"
#include "zorbits/model/sync.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace zorbits {

inline constexpr std::int64_t kProtocolVersion = 1;
inline constexpr int kPhonePort = 47265;

// Sent by the computer.
struct PairStartRequest {
    std::int64_t protocol = kProtocolVersion;
    std::string macId;
    std::string macName;
    Bytes spake2;
    bool operator==(const PairStartRequest&) const = default;
};
struct PairFinishRequest {
    std::string sessionId;
    Bytes confirm;
    bool operator==(const PairFinishRequest&) const = default;
};
struct StatsAck {
    std::int64_t cursor = 0;
    bool operator==(const StatsAck&) const = default;
};
struct LibraryBody {
    std::vector<SyncPlan::TrackInfo> tracks;
    bool operator==(const LibraryBody&) const = default;
};
struct PlaylistsBody {
    std::vector<SyncPlan::Playlist> playlists;
    bool operator==(const PlaylistsBody&) const = default;
};
// Value of the "Zorbits-Track" header: Base64 of its compact JSON.
struct TrackHeader {
    std::string path;
    std::int64_t size = 0;
    std::int64_t sourceModified = 0;
    std::string title;
    std::string artist;
    std::int64_t durationMs = 0;
    bool operator==(const TrackHeader&) const = default;
};
// Value of the "Zorbits-Cover" header: Base64 of its compact JSON.
struct CoverHeader {
    std::string dir;
    std::string sha256;
    bool operator==(const CoverHeader&) const = default;
};

// Sent by the phone.
struct Hello {
    std::int64_t protocol = 0;
    std::string phoneId;
    std::string phoneName;
    bool pairingOpen = false;
    bool operator==(const Hello&) const = default;
};
struct PhoneInfo {
    std::int64_t protocol = 0;
    std::string phoneId;
    std::string phoneName;
    std::string model;
    std::string appVersion;
    std::int64_t freeBytes = 0;
    std::int64_t totalBytes = 0;
    bool operator==(const PhoneInfo&) const = default;
};
struct PairStartResponse {
    std::string sessionId;
    std::string phoneId;
    std::string phoneName;
    Bytes spake2;
    bool operator==(const PairStartResponse&) const = default;
};
struct PairFinishResponse {
    Bytes confirm;
    bool operator==(const PairFinishResponse&) const = default;
};
struct CoverStored {
    std::string key;
    bool inFolder = false;
    bool operator==(const CoverStored&) const = default;
};
struct LibraryStored {
    std::int64_t tracks = 0;
    bool operator==(const LibraryStored&) const = default;
};
struct WrittenBody {
    std::int64_t written = 0;
    bool operator==(const WrittenBody&) const = default;
};
struct StatEvent {
    std::int64_t id = 0;
    std::string pid;
    std::string kind;  // "play", "skip" or "rating"
    std::int64_t at = 0;
    std::optional<std::int64_t> value;
    bool operator==(const StatEvent&) const = default;
};
struct StatsPage {
    std::vector<StatEvent> events;
    bool more = false;
    bool operator==(const StatsPage&) const = default;
};
struct ErrorBody {
    std::string error;
    std::optional<std::string> message;
    std::optional<std::int64_t> attemptsLeft;
    std::optional<std::int64_t> received;
    bool operator==(const ErrorBody&) const = default;
};

// A request without a body, and an answer whose body is not read.
struct NoBody {};
struct Empty {};

namespace json {
// A required Base64 byte string.
Bytes base64Bytes(const Json& object, std::string_view key);

// The compact text of a record, as json::compact(Json(record)) gives it. The bodies that
// grow with the library (song details, playlists, the manifest) are written without a
// tree in between; the rest go through one.
template <class Record>
std::string text(const Record& record) {
    return compact(Json(record));
}
std::string text(const LibraryBody& body);
std::string text(const PlaylistsBody& body);
std::string text(const Manifest& manifest);
// The song details body {"tracks":[...]} of these records.
std::string libraryBodyText(std::span<const SyncPlan::TrackInfo> tracks);
// A manifest read from its text in one pass, by the rules of its tree reader
// (json::parse(text).get<Manifest>()); throws DecodeError.
Manifest readManifest(std::string_view text);
}  // namespace json

void to_json(Json& j, const PairStartRequest& v);
void from_json(const Json& j, PairStartRequest& v);
void to_json(Json& j, const PairFinishRequest& v);
void from_json(const Json& j, PairFinishRequest& v);
void to_json(Json& j, const StatsAck& v);
void from_json(const Json& j, StatsAck& v);
void to_json(Json& j, const LibraryBody& v);
void from_json(const Json& j, LibraryBody& v);
void to_json(Json& j, const PlaylistsBody& v);
void from_json(const Json& j, PlaylistsBody& v);
void to_json(Json& j, const TrackHeader& v);
void from_json(const Json& j, TrackHeader& v);
void to_json(Json& j, const CoverHeader& v);
void from_json(const Json& j, CoverHeader& v);
void to_json(Json& j, const Hello& v);
void from_json(const Json& j, Hello& v);
void to_json(Json& j, const PhoneInfo& v);
void from_json(const Json& j, PhoneInfo& v);
void to_json(Json& j, const PairStartResponse& v);
void from_json(const Json& j, PairStartResponse& v);
void to_json(Json& j, const PairFinishResponse& v);
void from_json(const Json& j, PairFinishResponse& v);
void to_json(Json& j, const CoverStored& v);
void from_json(const Json& j, CoverStored& v);
void to_json(Json& j, const LibraryStored& v);
void from_json(const Json& j, LibraryStored& v);
void to_json(Json& j, const WrittenBody& v);
void from_json(const Json& j, WrittenBody& v);
void to_json(Json& j, const StatEvent& v);
void from_json(const Json& j, StatEvent& v);
void to_json(Json& j, const StatsPage& v);
void from_json(const Json& j, StatsPage& v);
void to_json(Json& j, const ErrorBody& v);
void from_json(const Json& j, ErrorBody& v);

}  // namespace zorbits
