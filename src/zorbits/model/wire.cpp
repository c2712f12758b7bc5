#include "zorbits/model/wire.h"

#include "zorbits/core/outside_text.h"

namespace zorbits {

namespace {

// A phone names itself: outside input, kept to what a name needs wherever it is stored or
// shown.
constexpr std::size_t kMaxPhoneName = 255;
std::string phoneName(const Json& j) { return cutToBytes(json::string(j, "phoneName"), kMaxPhoneName); }

}  // namespace

Bytes json::base64Bytes(const Json& object, std::string_view key) {
    auto bytes = fromBase64(json::string(object, key));
    if (!bytes) throw DecodeError("\"" + std::string(key) + "\": expected standard Base64");
    return *bytes;
}

void to_json(Json& j, const PairStartRequest& v) {
    j = Json{{"protocol", v.protocol}, {"macId", v.macId}, {"macName", v.macName}, {"spake2", base64(v.spake2)}};
}
void from_json(const Json& j, PairStartRequest& v) {
    json::object(j, "PairStartRequest");
    v.protocol = json::int64(j, "protocol");
    v.macId = json::string(j, "macId");
    v.macName = json::string(j, "macName");
    v.spake2 = json::base64Bytes(j, "spake2");
}

void to_json(Json& j, const PairFinishRequest& v) {
    j = Json{{"sessionId", v.sessionId}, {"confirm", base64(v.confirm)}};
}
void from_json(const Json& j, PairFinishRequest& v) {
    json::object(j, "PairFinishRequest");
    v.sessionId = json::string(j, "sessionId");
    v.confirm = json::base64Bytes(j, "confirm");
}

void to_json(Json& j, const StatsAck& v) { j = Json{{"cursor", v.cursor}}; }
void from_json(const Json& j, StatsAck& v) {
    json::object(j, "StatsAck");
    v.cursor = json::int64(j, "cursor");
}

void to_json(Json& j, const LibraryBody& v) { j = Json{{"tracks", v.tracks}}; }
void from_json(const Json& j, LibraryBody& v) {
    json::object(j, "LibraryBody");
    v.tracks = json::list<SyncPlan::TrackInfo>(j, "tracks");
}

void to_json(Json& j, const PlaylistsBody& v) { j = Json{{"playlists", v.playlists}}; }
void from_json(const Json& j, PlaylistsBody& v) {
    json::object(j, "PlaylistsBody");
    v.playlists = json::list<SyncPlan::Playlist>(j, "playlists");
}

void to_json(Json& j, const TrackHeader& v) {
    j = Json{{"path", v.path},   {"size", v.size},     {"sourceModified", v.sourceModified},
             {"title", v.title}, {"artist", v.artist}, {"durationMs", v.durationMs}};
}
void from_json(const Json& j, TrackHeader& v) {
    json::object(j, "TrackHeader");
    v.path = json::string(j, "path");
    v.size = json::int64(j, "size");
    v.sourceModified = json::int64(j, "sourceModified");
    v.title = json::string(j, "title");
    v.artist = json::string(j, "artist");
    v.durationMs = json::int64(j, "durationMs");
}

void to_json(Json& j, const CoverHeader& v) { j = Json{{"dir", v.dir}, {"sha256", v.sha256}}; }
void from_json(const Json& j, CoverHeader& v) {
    json::object(j, "CoverHeader");
    v.dir = json::string(j, "dir");
    v.sha256 = json::string(j, "sha256");
}

void to_json(Json& j, const Hello& v) {
    j = Json{{"protocol", v.protocol}, {"phoneId", v.phoneId}, {"phoneName", v.phoneName}, {"pairingOpen", v.pairingOpen}};
}
void from_json(const Json& j, Hello& v) {
    json::object(j, "Hello");
    v.protocol = json::int64(j, "protocol");
    v.phoneId = json::string(j, "phoneId");
    v.phoneName = phoneName(j);
    v.pairingOpen = json::boolean(j, "pairingOpen");
}

void to_json(Json& j, const PhoneInfo& v) {
    j = Json{{"protocol", v.protocol},     {"phoneId", v.phoneId},     {"phoneName", v.phoneName},
             {"model", v.model},           {"appVersion", v.appVersion}, {"freeBytes", v.freeBytes},
             {"totalBytes", v.totalBytes}};
}
void from_json(const Json& j, PhoneInfo& v) {
    json::object(j, "PhoneInfo");
    v.protocol = json::int64(j, "protocol");
    v.phoneId = json::string(j, "phoneId");
    v.phoneName = phoneName(j);
    v.model = json::string(j, "model");
    v.appVersion = json::string(j, "appVersion");
    v.freeBytes = json::int64(j, "freeBytes");
    v.totalBytes = json::int64(j, "totalBytes");
}

void to_json(Json& j, const PairStartResponse& v) {
    j = Json{{"sessionId", v.sessionId}, {"phoneId", v.phoneId}, {"phoneName", v.phoneName}, {"spake2", base64(v.spake2)}};
}
void from_json(const Json& j, PairStartResponse& v) {
    json::object(j, "PairStartResponse");
    v.sessionId = json::string(j, "sessionId");
    v.phoneId = json::string(j, "phoneId");
    v.phoneName = phoneName(j);
    v.spake2 = json::base64Bytes(j, "spake2");
}

void to_json(Json& j, const PairFinishResponse& v) { j = Json{{"confirm", base64(v.confirm)}}; }
void from_json(const Json& j, PairFinishResponse& v) {
    json::object(j, "PairFinishResponse");
    v.confirm = json::base64Bytes(j, "confirm");
}

void to_json(Json& j, const CoverStored& v) { j = Json{{"key", v.key}, {"inFolder", v.inFolder}}; }
void from_json(const Json& j, CoverStored& v) {
    json::object(j, "CoverStored");
    v.key = json::string(j, "key");
    v.inFolder = json::boolean(j, "inFolder");
}

void to_json(Json& j, const LibraryStored& v) { j = Json{{"tracks", v.tracks}}; }
void from_json(const Json& j, LibraryStored& v) {
    json::object(j, "LibraryStored");
    v.tracks = json::int64(j, "tracks");
}

void to_json(Json& j, const WrittenBody& v) { j = Json{{"written", v.written}}; }
void from_json(const Json& j, WrittenBody& v) {
    json::object(j, "WrittenBody");
    v.written = json::int64(j, "written");
}

void to_json(Json& j, const StatEvent& v) {
    j = Json{{"id", v.id}, {"pid", v.pid}, {"kind", v.kind}, {"at", v.at}};
    if (v.value) j["value"] = *v.value;
}
void from_json(const Json& j, StatEvent& v) {
    json::object(j, "StatEvent");
    v.id = json::int64(j, "id");
    v.pid = json::string(j, "pid");
    v.kind = json::string(j, "kind");
    v.at = json::int64(j, "at");
    v.value = json::optionalInt64(j, "value");
}

void to_json(Json& j, const StatsPage& v) { j = Json{{"events", v.events}, {"more", v.more}}; }
void from_json(const Json& j, StatsPage& v) {
    json::object(j, "StatsPage");
    v.events = json::list<StatEvent>(j, "events");
    v.more = json::boolean(j, "more");
}

void to_json(Json& j, const ErrorBody& v) {
    j = Json{{"error", v.error}};
    if (v.message) j["message"] = *v.message;
    if (v.attemptsLeft) j["attemptsLeft"] = *v.attemptsLeft;
    if (v.received) j["received"] = *v.received;
}
void from_json(const Json& j, ErrorBody& v) {
    json::object(j, "ErrorBody");
    v.error = json::string(j, "error");
    v.message = json::optionalString(j, "message");
    v.attemptsLeft = json::optionalInt64(j, "attemptsLeft");
    v.received = json::optionalInt64(j, "received");
}

}  // namespace zorbits
