/*
 * Converts the records of the phone's API to and from JSON. Text is made in two ways: the song
 * details, the playlists and the manifest are streamed straight into a string by the write
 * functions, while the other records are built as a Json tree by to_json. Both ways have to give
 * the same text for the same record, so a change to a streamed record's members must be made in
 * its tree form too. Reading goes through the from_json functions, which fill the target member by
 * member.
 */
#include "zorbits/model/wire.h"

#include "zorbits/core/outside_text.h"
#include "zorbits/model/json_writer.h"

namespace zorbits {

namespace {

// A phone names itself: outside input, kept to what a name needs wherever it is stored or
// shown.
constexpr std::size_t kMaxPhoneName = 255;
// The readers of Hello, PhoneInfo and PairStartResponse all take the name through here, so a long
// one is shortened on arrival rather than refused. The limit counts bytes, not characters: a name
// of 300 bytes comes out with at most 255.
std::string phoneName(const Json& j) { return cutToBytes(json::string(j, "phoneName"), kMaxPhoneName); }

}  // namespace

// Text that does not decode raises an error naming the key, so a caller never mistakes a damaged
// value for an empty byte string.
Bytes json::base64Bytes(const Json& object, std::string_view key) {
    auto bytes = fromBase64(json::string(object, key));
    if (!bytes) throw DecodeError("\"" + std::string(key) + "\": expected standard Base64");
    return *bytes;
}

// Members in ascending key order, as the tree form keeps them.
namespace {

// The order here is that of the keys, not of the struct's fields. A new member goes where its key
// sorts: sortTitle stands before soundCheck because r comes before u, and album before albumArtist
// because a prefix sorts first.
void write(JsonWriter& w, const SyncPlan::TrackInfo& v) {
    w.beginObject();
    w.member("album", v.album);
    w.member("albumArtist", v.albumArtist);
    w.member("artist", v.artist);
    w.member("compilation", v.compilation);
    w.member("composer", v.composer);
    w.member("dateAdded", v.dateAdded);
    w.member("discCount", v.discCount);
    w.member("discNumber", v.discNumber);
    w.member("durationMs", v.durationMs);
    w.member("genre", v.genre);
    w.member("lastPlayed", v.lastPlayed);
    w.member("pid", v.pid);
    w.member("playCount", v.playCount);
    w.member("rating", v.rating);
    w.member("ratingComputed", v.ratingComputed);
    w.member("sortAlbum", v.sortAlbum);
    w.member("sortAlbumArtist", v.sortAlbumArtist);
    w.member("sortArtist", v.sortArtist);
    w.member("sortTitle", v.sortTitle);
    w.member("soundCheck", v.soundCheck);
    w.member("title", v.title);
    w.member("trackCount", v.trackCount);
    w.member("trackNumber", v.trackNumber);
    w.member("year", v.year);
    w.endObject();
}

void write(JsonWriter& w, const SyncPlan::Playlist& v) {
    w.beginObject();
    w.member("folder", v.folder);
    w.member("name", v.name);
    w.member("smart", v.smart);
    w.member("tracks", v.tracks);
    w.endObject();
}

void write(JsonWriter& w, const Manifest::Track& v) {
    w.beginObject();
    w.member("path", v.path);
    w.member("pid", v.pid);
    w.member("size", v.size);
    w.member("sourceModified", v.sourceModified);
    w.endObject();
}

// Has a track's members plus received, which sorts between pid and size.
void write(JsonWriter& w, const Manifest::Partial& v) {
    w.beginObject();
    w.member("path", v.path);
    w.member("pid", v.pid);
    w.member("received", v.received);
    w.member("size", v.size);
    w.member("sourceModified", v.sourceModified);
    w.endObject();
}

void write(JsonWriter& w, const Manifest::Cover& v) {
    w.beginObject();
    w.member("dir", v.dir);
    w.member("key", v.key);
    w.member("sha256", v.sha256);
    w.endObject();
}

// {"<name>":[records...]}, the records roughly `perRecord` bytes each.
template <class Record>
std::string arrayBody(std::string_view name, std::span<const Record> records, std::size_t perRecord) {
    std::string out;
    // Only an estimate to save reallocations; the string still grows if the records are longer.
    // The 16 covers the longest wrapper used here, {"playlists":[]}, so 1000 records at 512 bytes
    // reserve 512016.
    out.reserve(16 + records.size() * perRecord);
    JsonWriter w(out);
    w.beginObject();
    w.key(name);
    w.beginArray();
    // The overload is chosen by the record type. One that lives in this unnamed namespace must be
    // declared above this template, because the lookup by argument type at instantiation does not
    // search unnamed namespaces. With no records the loop does nothing and the body holds an empty
    // array.
    for (const Record& r : records) write(w, r);
    w.endArray();
    w.endObject();
    return out;
}

}  // namespace

// Takes a span so that a caller can write records it already holds without copying them into a
// LibraryBody.
std::string json::libraryBodyText(std::span<const SyncPlan::TrackInfo> tracks) {
    return arrayBody<SyncPlan::TrackInfo>("tracks", tracks, 512);
}
std::string json::text(const LibraryBody& body) { return libraryBodyText(body.tracks); }
std::string json::text(const PlaylistsBody& body) {
    // The record type is spelled out because it cannot be deduced from a vector passed for a span.
    // A playlist with no name, folder or tracks already takes 49 bytes, so 64 is a low guess that
    // long track lists outgrow.
    return arrayBody<SyncPlan::Playlist>("playlists", body.playlists, 64);
}

std::string json::text(const Manifest& v) {
    std::string out;
    // Counts the tracks alone; partial uploads and covers make the string grow when they need
    // more.
    out.reserve(64 + v.tracks.size() * 128);
    JsonWriter w(out);
    w.beginObject();
    // Absent and empty differ: without a value the key is left out, while an empty list is written
    // as "covers":[]. The four keys follow in ascending order, as in the records.
    if (v.covers) {
        w.key("covers");
        w.beginArray();
        for (const Manifest::Cover& c : *v.covers) write(w, c);
        w.endArray();
    }
    // Tests whether a value is present, not what it is, so false is written too.
    if (v.folderCovers) w.member("folderCovers", *v.folderCovers);
    w.key("partial");
    w.beginArray();
    for (const Manifest::Partial& p : v.partial) write(w, p);
    w.endArray();
    w.key("tracks");
    w.beginArray();
    for (const Manifest::Track& t : v.tracks) write(w, t);
    w.endArray();
    w.endObject();
    return out;
}

void to_json(Json& j, const PairStartRequest& v) {
    // The order of the pairs does not affect the text, since the tree keeps its keys sorted. Byte
    // strings are encoded here by hand, the counterpart of base64Bytes in the reader.
    j = Json{{"protocol", v.protocol}, {"macId", v.macId}, {"macName", v.macName}, {"spake2", base64(v.spake2)}};
}
// Members are assigned one at a time, so when a later one throws, as a bad spake2 does, v is left
// partly filled and should not be used.
void from_json(const Json& j, PairStartRequest& v) {
    json::object(j, "PairStartRequest");
    // Stored as received; the reader does not compare it with kProtocolVersion.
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

// Both pairs of braces are needed: the inner one is the key with its value, and a single pair of
// braces would make an array of two elements.
void to_json(Json& j, const StatsAck& v) { j = Json{{"cursor", v.cursor}}; }
void from_json(const Json& j, StatsAck& v) {
    json::object(j, "StatsAck");
    v.cursor = json::int64(j, "cursor");
}

// Used when a body is converted to a tree; json::text has an overload for this type that streams
// it instead.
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
    // The name is written at full length and cut only by the reader, so a record with a name over
    // the limit does not compare equal after a round trip.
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

// Here tracks is a number, whereas LibraryBody has a list under the same key.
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
    // Added only when present, so a value of 0 is still sent and stays distinct from no value.
    if (v.value) j["value"] = *v.value;
}
void from_json(const Json& j, StatEvent& v) {
    json::object(j, "StatEvent");
    v.id = json::int64(j, "id");
    v.pid = json::string(j, "pid");
    // Kept as sent, without a check against the known kinds, so code using the event must cope
    // with others.
    v.kind = json::string(j, "kind");
    v.at = json::int64(j, "at");
    v.value = json::optionalInt64(j, "value");
}

// The events go through the StatEvent conversion above, so those without a value have no such key
// in the list.
void to_json(Json& j, const StatsPage& v) { j = Json{{"events", v.events}, {"more", v.more}}; }
void from_json(const Json& j, StatsPage& v) {
    json::object(j, "StatsPage");
    v.events = json::list<StatEvent>(j, "events");
    v.more = json::boolean(j, "more");
}

// Only error is always written; the other three are added independently of each other. An
// attemptsLeft of 0 is therefore sent as 0, not dropped.
void to_json(Json& j, const ErrorBody& v) {
    j = Json{{"error", v.error}};
    if (v.message) j["message"] = *v.message;
    if (v.attemptsLeft) j["attemptsLeft"] = *v.attemptsLeft;
    if (v.received) j["received"] = *v.received;
}
void from_json(const Json& j, ErrorBody& v) {
    json::object(j, "ErrorBody");
    v.error = json::string(j, "error");
    // A body with nothing but error is complete: these three then stay empty, and callers must
    // test them before use.
    v.message = json::optionalString(j, "message");
    v.attemptsLeft = json::optionalInt64(j, "attemptsLeft");
    v.received = json::optionalInt64(j, "received");
}

}  // namespace zorbits
