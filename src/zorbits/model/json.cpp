/*
 * Turns JSON text into a tree and moves the model's types to and from that tree. parse checks the
 * text's size and shape in a first pass and builds the tree in a second. The readers in json then
 * take fields out by key, and bad input ends in a DecodeError that says what was wrong. The
 * to_json and from_json functions are the ones nlohmann's library finds by argument type, so lists
 * of these types convert element by element through them. The key names in each pair must stay the
 * same on both sides.
 */
#include "zorbits/model/json.h"

#include <fmt/format.h>

namespace zorbits {
namespace json {
namespace {

[[noreturn]] void fail(std::string_view key, std::string_view expected) {
    throw DecodeError(fmt::format("\"{}\": expected {}", key, expected));
}

// An absent key and an explicit null both arrive here as null and fail alike. The result refers
// into `object`, which must stay alive while it is used.
const Json& required(const Json& object, std::string_view key) {
    const Json& v = member(object, key);
    if (v.is_null()) throw DecodeError(fmt::format("\"{}\" is missing", key));
    return v;
}

// The first pass over a text: it builds nothing, and fails a text nested deeper than
// kMaxDepth or holding more values than kBytesPerValue bytes each would allow (plus a few),
// so the tree built afterwards is never more than a small multiple of the text.
class Bounds final : public nlohmann::json_sax<Json> {
public:
    // The 64th level still passes; opening the 65th fails.
    static constexpr std::size_t kMaxDepth = 64;
    static constexpr std::size_t kBytesPerValue = 3;

    // The division rounds down: a text of 300 bytes may hold 300 / 3 + 64 = 164 values. Without
    // the added 64 a short dense text would fail: `[0,0,0]` has 7 bytes and 4 values (the array
    // counts as one), against 7 / 3 = 2.
    explicit Bounds(std::size_t size) : maxValues_(size / kBytesPerValue + 64) {}

    bool null() override { return value(); }
    bool boolean(bool) override { return value(); }
    bool number_integer(number_integer_t) override { return value(); }
    bool number_unsigned(number_unsigned_t) override { return value(); }
    bool number_float(number_float_t, const string_t&) override { return value(); }
    bool string(string_t&) override { return value(); }
    bool binary(binary_t&) override { return value(); }
    bool start_object(std::size_t) override { return open(); }
    // Names are not counted; the value after each one is.
    bool key(string_t&) override { return true; }
    bool end_object() override { return close(); }
    bool start_array(std::size_t) override { return open(); }
    bool end_array() override { return close(); }
    // Called by the parser for a syntax error. Returning false ends the pass, as it does from the
    // other callbacks, and the message is kept for parse to report.
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) override {
        problem_ = e.what();
        return false;
    }

    const std::string& problem() const { return problem_; }

private:
    bool value() {
        if (++values_ <= maxValues_) return true;
        problem_ = "more values than a text of its length holds";
        return false;
    }
    // Depth is checked first, then the object or array itself is counted as a value, so empty
    // containers use up the allowance too.
    bool open() {
        if (++depth_ > kMaxDepth) {
            problem_ = fmt::format("nested deeper than {} levels", kMaxDepth);
            return false;
        }
        return value();
    }
    // The parser reports an end only for a container it has opened, so depth_ can't fall below
    // zero.
    bool close() {
        --depth_;
        return true;
    }

    const std::size_t maxValues_;
    std::size_t values_ = 0;
    std::size_t depth_ = 0;
    std::string problem_;
};

}  // namespace

// Both passes read the same text. The limits hold only because the first pass finishes before any
// tree is built, so the order matters.
Json parse(std::string_view text) {
    Bounds bounds(text.size());
    if (!Json::sax_parse(text.begin(), text.end(), &bounds))
        throw DecodeError(fmt::format("not JSON ({})", bounds.problem()));
    try {
        // The catch keeps the library's own exception type from reaching callers, who then have
        // just DecodeError to handle.
        return Json::parse(text.begin(), text.end());
    } catch (const Json::exception& e) {
        throw DecodeError(fmt::format("not JSON ({})", e.what()));
    }
}

// An indent of -1 puts everything on one line, and characters beyond ASCII are written as they
// are, not escaped. The strict handler throws the library's exception, not DecodeError, for a
// string that isn't valid UTF-8, rather than altering it silently.
std::string compact(const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::strict); }

// `what` names the type being read, giving messages such as `SyncSettings: expected an object`.
const Json& object(const Json& j, std::string_view what) {
    if (!j.is_object()) throw DecodeError(fmt::format("{}: expected an object", what));
    return j;
}

// Returns a reference into `object`, or to one shared null when the key is absent, so callers test
// is_null and needn't tell the two cases apart. The shared null is static because the reference
// outlives this call.
const Json& member(const Json& object, std::string_view key) {
    static const Json null;
    if (!object.is_object()) throw DecodeError("expected an object");
    const auto it = object.find(key);
    return it == object.end() ? null : *it;
}

// The parser stores non-negative integers as unsigned and negative ones as signed, so both kinds
// must be accepted: -5 returns at the first test, 5 goes through the range check.
// 9223372036854775808, one above INT64_MAX, is refused instead of wrapping to a negative number.
// 1.0 is a floating-point value and fails as not an integer.
std::int64_t toInt64(const Json& value, std::string_view key) {
    if (value.is_number_integer() && !value.is_number_unsigned()) return value.get<std::int64_t>();
    if (value.is_number_unsigned()) {
        const auto u = value.get<std::uint64_t>();
        if (u <= static_cast<std::uint64_t>(INT64_MAX)) return static_cast<std::int64_t>(u);
        fail(key, "a signed 64-bit integer");
    }
    fail(key, "an integer");
}

bool toBool(const Json& value, std::string_view key) {
    if (!value.is_boolean()) fail(key, "a boolean");
    return value.get<bool>();
}

std::string toString(const Json& value, std::string_view key) {
    if (!value.is_string()) fail(key, "a string");
    return value.get<std::string>();
}

// Unlike toString, which copies, this hands back the same value by reference.
const Json& toArray(const Json& value, std::string_view key) {
    if (!value.is_array()) fail(key, "an array");
    return value;
}

// These four demand the field: an absent or null one fails as missing, one of another type with
// the type expected.
std::int64_t int64(const Json& o, std::string_view key) { return toInt64(required(o, key), key); }
bool boolean(const Json& o, std::string_view key) { return toBool(required(o, key), key); }
std::string string(const Json& o, std::string_view key) { return toString(required(o, key), key); }
const Json& array(const Json& o, std::string_view key) { return toArray(required(o, key), key); }

// One element that is not a string fails the whole list, and the message names the list's key, not
// the position. An empty array gives an empty vector.
std::vector<std::string> strings(const Json& o, std::string_view key) {
    std::vector<std::string> out;
    for (const Json& e : array(o, key)) out.push_back(toString(e, key));
    return out;
}

// Only an absent or null field gives nothing. A present one of the wrong type still throws, here
// and in the two readers below.
std::optional<std::int64_t> optionalInt64(const Json& o, std::string_view key) {
    const Json& v = member(o, key);
    if (v.is_null()) return std::nullopt;
    return toInt64(v, key);
}

std::optional<bool> optionalBoolean(const Json& o, std::string_view key) {
    const Json& v = member(o, key);
    if (v.is_null()) return std::nullopt;
    return toBool(v, key);
}

std::optional<std::string> optionalString(const Json& o, std::string_view key) {
    const Json& v = member(o, key);
    if (v.is_null()) return std::nullopt;
    return toString(v, key);
}

}  // namespace json

void to_json(Json& j, const TrackMetadata& v) {
    j = Json{{"genre", v.genre.str()},           {"composer", v.composer.str()},
             {"year", v.year},             {"trackCount", v.trackCount},
             {"compilation", v.compilation}, {"rating", v.rating},
             {"ratingComputed", v.ratingComputed}, {"playCount", v.playCount},
             {"lastPlayed", v.lastPlayed}, {"dateAdded", v.dateAdded},
             {"sortTitle", v.sortTitle.str()},   {"sortArtist", v.sortArtist.str()},
             {"sortAlbumArtist", v.sortAlbumArtist.str()}, {"sortAlbum", v.sortAlbum.str()},
             {"soundCheck", v.soundCheck}};
}

// Every field is required. They are assigned one by one, so a throw midway leaves `v` partly
// filled.
void from_json(const Json& j, TrackMetadata& v) {
    json::object(j, "TrackMetadata");
    v.genre = json::string(j, "genre");
    v.composer = json::string(j, "composer");
    v.year = json::int64(j, "year");
    v.trackCount = json::int64(j, "trackCount");
    v.compilation = json::boolean(j, "compilation");
    v.rating = json::int64(j, "rating");
    v.ratingComputed = json::boolean(j, "ratingComputed");
    v.playCount = json::int64(j, "playCount");
    v.lastPlayed = json::int64(j, "lastPlayed");
    v.dateAdded = json::int64(j, "dateAdded");
    v.sortTitle = json::string(j, "sortTitle");
    v.sortArtist = json::string(j, "sortArtist");
    v.sortAlbumArtist = json::string(j, "sortAlbumArtist");
    v.sortAlbum = json::string(j, "sortAlbum");
    v.soundCheck = json::int64(j, "soundCheck");
}

void to_json(Json& j, const SyncSettings& v) {
    j = Json{{"entireLibrary", v.entireLibrary}, {"playlistIds", v.playlistIds}, {"artists", v.artists}};
}

void from_json(const Json& j, SyncSettings& v) {
    json::object(j, "SyncSettings");
    // Starting from the defaults means an absent key gives the default and not whatever `v` held
    // before.
    v = SyncSettings{};
    if (auto b = json::optionalBoolean(j, "entireLibrary")) v.entireLibrary = *b;
    // Absent or null keeps the default, while an empty array replaces it with an empty list.
    if (!json::member(j, "playlistIds").is_null()) v.playlistIds = json::strings(j, "playlistIds");
    if (!json::member(j, "artists").is_null()) v.artists = json::strings(j, "artists");
}

void to_json(Json& j, const Manifest::Track& v) {
    j = Json{{"pid", v.pid}, {"path", v.path}, {"size", v.size}, {"sourceModified", v.sourceModified}};
}

void from_json(const Json& j, Manifest::Track& v) {
    json::object(j, "Manifest.Track");
    v.pid = json::string(j, "pid");
    v.path = json::string(j, "path");
    v.size = json::int64(j, "size");
    v.sourceModified = json::int64(j, "sourceModified");
}

void to_json(Json& j, const Manifest::Partial& v) {
    j = Json{{"pid", v.pid},
             {"path", v.path},
             {"size", v.size},
             {"sourceModified", v.sourceModified},
             {"received", v.received}};
}

// Carries the fields of Manifest::Track plus `received`, and requires them all.
void from_json(const Json& j, Manifest::Partial& v) {
    json::object(j, "Manifest.Partial");
    v.pid = json::string(j, "pid");
    v.path = json::string(j, "path");
    v.size = json::int64(j, "size");
    v.sourceModified = json::int64(j, "sourceModified");
    v.received = json::int64(j, "received");
}

void to_json(Json& j, const Manifest::Cover& v) { j = Json{{"key", v.key}, {"dir", v.dir}, {"sha256", v.sha256}}; }

void from_json(const Json& j, Manifest::Cover& v) {
    json::object(j, "Manifest.Cover");
    v.key = json::string(j, "key");
    v.dir = json::string(j, "dir");
    v.sha256 = json::string(j, "sha256");
}

void to_json(Json& j, const Manifest& v) {
    j = Json{{"tracks", v.tracks}, {"partial", v.partial}};
    // The two optional fields are written only when set, so a manifest without covers has no such
    // key, while one with an empty list has `[]`. Reading keeps that difference.
    if (v.covers) j["covers"] = *v.covers;
    if (v.folderCovers) j["folderCovers"] = *v.folderCovers;
}

// Both lists must be present, even if empty; covers and folderCovers may be missing.
void from_json(const Json& j, Manifest& v) {
    json::object(j, "Manifest");
    v.tracks = json::list<Manifest::Track>(j, "tracks");
    v.partial = json::list<Manifest::Partial>(j, "partial");
    // Cleared first, as an absent key would otherwise leave the covers `v` held before.
    v.covers.reset();
    if (!json::member(j, "covers").is_null()) v.covers = json::list<Manifest::Cover>(j, "covers");
    v.folderCovers = json::optionalBoolean(j, "folderCovers");
}

void to_json(Json& j, const SyncPlan::Playlist& v) {
    j = Json{{"name", v.name}, {"tracks", v.tracks}, {"folder", v.folder}, {"smart", v.smart}};
}

// `folder` is a list of strings, like `tracks`, and neither may be left out: an empty one must be
// written as `[]`.
void from_json(const Json& j, SyncPlan::Playlist& v) {
    json::object(j, "SyncPlan.Playlist");
    v.name = json::string(j, "name");
    v.tracks = json::strings(j, "tracks");
    v.folder = json::strings(j, "folder");
    v.smart = json::boolean(j, "smart");
}

void to_json(Json& j, const SyncPlan::TrackInfo& v) {
    j = Json{{"pid", v.pid},
             {"title", v.title},
             {"artist", v.artist},
             {"albumArtist", v.albumArtist},
             {"album", v.album},
             {"genre", v.genre},
             {"composer", v.composer},
             {"year", v.year},
             {"trackNumber", v.trackNumber},
             {"trackCount", v.trackCount},
             {"discNumber", v.discNumber},
             {"discCount", v.discCount},
             {"compilation", v.compilation},
             {"durationMs", v.durationMs},
             {"rating", v.rating},
             {"ratingComputed", v.ratingComputed},
             {"playCount", v.playCount},
             {"lastPlayed", v.lastPlayed},
             {"dateAdded", v.dateAdded},
             {"sortTitle", v.sortTitle},
             {"sortArtist", v.sortArtist},
             {"sortAlbumArtist", v.sortAlbumArtist},
             {"sortAlbum", v.sortAlbum},
             {"soundCheck", v.soundCheck}};
}

// Nothing here is optional or defaulted, so an object lacking one field is refused with that
// field's name, for example `"year" is missing`. A field added to this type must go into both
// functions, and if read in this way it makes objects written earlier unreadable.
void from_json(const Json& j, SyncPlan::TrackInfo& v) {
    json::object(j, "SyncPlan.TrackInfo");
    v.pid = json::string(j, "pid");
    v.title = json::string(j, "title");
    v.artist = json::string(j, "artist");
    v.albumArtist = json::string(j, "albumArtist");
    v.album = json::string(j, "album");
    v.genre = json::string(j, "genre");
    v.composer = json::string(j, "composer");
    v.year = json::int64(j, "year");
    v.trackNumber = json::int64(j, "trackNumber");
    v.trackCount = json::int64(j, "trackCount");
    v.discNumber = json::int64(j, "discNumber");
    v.discCount = json::int64(j, "discCount");
    v.compilation = json::boolean(j, "compilation");
    v.durationMs = json::int64(j, "durationMs");
    v.rating = json::int64(j, "rating");
    v.ratingComputed = json::boolean(j, "ratingComputed");
    v.playCount = json::int64(j, "playCount");
    v.lastPlayed = json::int64(j, "lastPlayed");
    v.dateAdded = json::int64(j, "dateAdded");
    v.sortTitle = json::string(j, "sortTitle");
    v.sortArtist = json::string(j, "sortArtist");
    v.sortAlbumArtist = json::string(j, "sortAlbumArtist");
    v.sortAlbum = json::string(j, "sortAlbum");
    v.soundCheck = json::int64(j, "soundCheck");
}

}  // namespace zorbits
