/*
 * Turns the two XML files of a Rhythmbox data folder into a Store, and splices new play counts,
 * last-played times and ratings back into the database file. read() parses the songs first,
 * because every automatic playlist is evaluated against them the moment its element closes.
 * Parsing is event driven: a handler gets start, text and end calls with a depth that is 1 at the
 * root, and builds its result from them. rewrite() parses the database again only to find byte
 * positions, so everything outside the edited elements is copied unchanged. A FileStamp taken when
 * the songs were read must still match then, or nothing is written.
 */
#include "zorbits/library/sources/rhythmbox_db.h"

#include "zorbits/core/text.h"
#include "zorbits/library/playlist_file.h"
#include "zorbits/library/sources/xml_stream.h"

#include <fmt/format.h>
#include <unicode/uchar.h>
#include <unicode/normalizer2.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <set>
#include <system_error>
#include <sys/stat.h>
#include <unistd.h>
#include <unordered_map>
#include <utility>
#include <variant>

namespace zorbits::rhythmbox {

namespace {

// Day number of 1970-01-01 where 0001-01-01 is day 1 (the proleptic Gregorian calendar).
constexpr std::int64_t kDay1970 = 719163;

// Owns one file descriptor and closes it once, on every way out of a scope, exceptions included.
// It can be handed on by move construction but not assigned.
class Fd {
public:
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() {
        // A negative value is a failed open or an object that was moved from; neither has anything
        // to close.
        if (fd_ >= 0) ::close(fd_);
    }
    // The source is left with -1, so its destructor does not close the descriptor the new object
    // now owns.
    Fd(Fd&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
    Fd& operator=(Fd&&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

// Device and inode tell apart two files that exist at the same time, size and time tell changes to
// one file. The time is in nanoseconds: 2 s and 5 ns become 2'000'000'005.
FileStamp stampOf(const struct stat& st) {
    return FileStamp{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino),
                     static_cast<std::int64_t>(st.st_size),
                     static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec};
}

// The start of every error text about a store file. asStoreError looks for the first word of it,
// so the two have to change together.
std::string describe(const std::filesystem::path& file) { return "Rhythmbox's " + file.string(); }

// Opens and measures a store file; refuses what is not a regular file or is too large.
Fd openStoreFile(const std::filesystem::path& file, std::int64_t maxBytes, struct stat& st) {
    // O_NONBLOCK keeps the open from waiting for a writer when the path is a FIFO; the file type
    // can only be checked afterwards. O_NOCTTY keeps a terminal from becoming the controlling one.
    Fd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (fd.get() < 0)
        throw StoreError(fmt::format("{} can't be read: {}", describe(file), std::strerror(errno)));
    // Measured through the descriptor, not the path, so type, size and stamp belong to the very
    // file that is read even if another is renamed over the path meanwhile.
    if (::fstat(fd.get(), &st) != 0)
        throw StoreError(fmt::format("{} can't be read: {}", describe(file), std::strerror(errno)));
    if (!S_ISREG(st.st_mode)) throw StoreError(fmt::format("{} can't be read: it is not a file", describe(file)));
    // A file of exactly maxBytes passes. The size in the message is in units of 1'000'000 bytes,
    // rounded down.
    if (st.st_size > maxBytes)
        throw StoreError(fmt::format("{} can't be read: it is larger than {} MB", describe(file), maxBytes / 1'000'000));
    return fd;
}

// Reads the digits at the start and ignores what follows: "12 x" gives 12. The parse is unsigned,
// so "-5", like empty or other unreadable text, gives 0. The result is therefore never negative,
// which the casts to unsigned in evaluate() and readLimits() count on.
std::int64_t toInteger(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\n' || s.front() == '\t')) s.remove_prefix(1);
    std::uint64_t v = 0;
    const auto r = std::from_chars(s.data(), s.data() + s.size(), v);
    if (r.ec != std::errc()) return 0;
    // Values from 2^63 up to 2^64 - 1 still parse and are capped at the largest signed value;
    // larger ones failed above and gave 0.
    return static_cast<std::int64_t>(std::min<std::uint64_t>(v, INT64_MAX));
}

// Uses from_chars, so the decimal point is a dot in every locale. Unreadable text gives 0.
double toDouble(std::string_view s) {
    double v = 0;
    const auto r = std::from_chars(s.data(), s.data() + s.size(), v);
    // from_chars also accepts "inf" and "nan"; a NaN would break the ordering that sorting needs.
    if (r.ec != std::errc() || !std::isfinite(v)) return 0;
    return v;
}

// What Rhythmbox stores for a tag the file does not have.
std::string tagText(std::string&& text) {
    // An empty string stands for a missing tag in Song. textOf() puts "Unknown" back for the
    // queries, so both must cover the same tags: artist, album, genre and composer.
    if (text == "Unknown") text.clear();
    return std::move(text);
}

// The properties taken over from an entry. none marks an element to skip, and is also the state
// between two elements. RewriteHandler uses the values as keys for its byte ranges.
enum class Field {
    none, title, artist, album, albumArtist, genre, composer, comment, artistSortName, albumSortName,
    albumArtistSortName, composerSortName, trackNumber, trackTotal, discNumber, discTotal, duration, fileSize,
    bitrate, date, playCount, lastPlayed, firstSeen, mtime, rating, bpm, hidden, location,
};

// Shared by the reading and the rewriting handler, so both agree on the element names. The keys
// are views of string literals and stay valid for the whole run.
Field fieldNamed(std::string_view name) {
    static const std::unordered_map<std::string_view, Field> fields = {
        {"title", Field::title},
        {"artist", Field::artist},
        {"album", Field::album},
        {"album-artist", Field::albumArtist},
        {"genre", Field::genre},
        {"composer", Field::composer},
        {"comment", Field::comment},
        {"mb-artistsortname", Field::artistSortName},
        {"album-sortname", Field::albumSortName},
        {"album-artist-sortname", Field::albumArtistSortName},
        {"composer-sortname", Field::composerSortName},
        {"track-number", Field::trackNumber},
        {"track-total", Field::trackTotal},
        {"disc-number", Field::discNumber},
        {"disc-total", Field::discTotal},
        {"duration", Field::duration},
        {"file-size", Field::fileSize},
        {"bitrate", Field::bitrate},
        {"date", Field::date},
        {"play-count", Field::playCount},
        {"last-played", Field::lastPlayed},
        {"first-seen", Field::firstSeen},
        {"mtime", Field::mtime},
        {"rating", Field::rating},
        {"beats-per-minute", Field::bpm},
        {"hidden", Field::hidden},
        {"location", Field::location},
    };
    // An unlisted element is skipped rather than refused, so an entry with other properties still
    // loads.
    const auto it = fields.find(name);
    return it == fields.end() ? Field::none : it->second;
}

void assign(Song& song, Field field, std::string&& text) {
    switch (field) {
    case Field::none: break;
    case Field::title: song.title = std::move(text); break;
    case Field::artist: song.artist = tagText(std::move(text)); break;
    case Field::album: song.album = tagText(std::move(text)); break;
    case Field::albumArtist: song.albumArtist = std::move(text); break;
    case Field::genre: song.genre = tagText(std::move(text)); break;
    case Field::composer: song.composer = tagText(std::move(text)); break;
    case Field::comment: song.comment = std::move(text); break;
    case Field::artistSortName: song.artistSortName = std::move(text); break;
    case Field::albumSortName: song.albumSortName = std::move(text); break;
    case Field::albumArtistSortName: song.albumArtistSortName = std::move(text); break;
    case Field::composerSortName: song.composerSortName = std::move(text); break;
    case Field::trackNumber: song.trackNumber = toInteger(text); break;
    case Field::trackTotal: song.trackTotal = toInteger(text); break;
    case Field::discNumber: song.discNumber = toInteger(text); break;
    case Field::discTotal: song.discTotal = toInteger(text); break;
    case Field::duration: song.duration = toInteger(text); break;
    case Field::fileSize: song.fileSize = toInteger(text); break;
    case Field::bitrate: song.bitrate = toInteger(text); break;
    case Field::date: song.date = toInteger(text); break;
    case Field::playCount: song.playCount = toInteger(text); break;
    case Field::lastPlayed: song.lastPlayed = toInteger(text); break;
    case Field::firstSeen: song.firstSeen = toInteger(text); break;
    case Field::mtime: song.mtime = toInteger(text); break;
    // Kept within 0 to 5: "7" is stored as 5 and "-1" as 0.
    case Field::rating: song.rating = std::clamp(toDouble(text), 0.0, 5.0); break;
    case Field::bpm: song.bpm = toDouble(text); break;
    case Field::hidden: song.hidden = toInteger(text) != 0; break;
    // Kept as written, still percent-encoded. rewrite() compares the keys of its updates with this
    // same raw text, so decoding it here would make them miss.
    case Field::location: song.location = std::move(text); break;
    }
}

// rhythmdb.xml: <rhythmdb version="..."> with <entry type="..."> children, each a list of
// property elements with text.
class SongsHandler final : public xml::Handler {
public:
    // Holds only a reference; the vector must outlive the parse.
    explicit SongsHandler(std::vector<Song>& songs) : songs_(songs) {}

    // Depth 2 decides whether the element is a song, depth 3 which property follows. Elements of
    // other entry types leave inSong_ false, and their children are passed over.
    void start(std::string_view name, const char** attributes, int depth, std::int64_t) override {
        if (depth == 1) {
            if (name != "rhythmdb") throw xml::XmlError("its root element is <" + std::string(name) + ">, not <rhythmdb>");
            sawRoot_ = true;
        } else if (depth == 2) {
            const char* type = xml::attribute(attributes, "type");
            inSong_ = name == "entry" && type && std::strcmp(type, "song") == 0;
            // Starts from default values, so a property missing here does not keep the value of
            // the song before. The last song was also moved from.
            if (inSong_) song_ = Song{};
        } else if (depth == 3 && inSong_) {
            field_ = fieldNamed(name);
            text_.clear();
        }
    }
    // A property is assigned when its element closes, because only then is its text complete. The
    // song is added when the entry closes, as its location may be any of its children.
    void end(std::string_view, int depth, std::int64_t, std::int64_t) override {
        if (depth == 3 && inSong_) {
            assign(song_, field_, std::move(text_));
            text_.clear();
            // Stops text() from gathering the line breaks and indents between elements.
            field_ = Field::none;
        } else if (depth == 2 && inSong_) {
            inSong_ = false;
            // An entry without a local file (a stream, a share) is not a song of this computer.
            if (auto file = fileUrlPath(song_.location)) {
                song_.path = std::filesystem::path(std::move(*file));
                songs_.push_back(std::move(song_));
            }
        }
    }
    // Appends, so text that arrives in several pieces still becomes one value.
    void text(std::string_view text) override {
        if (field_ != Field::none) text_ += text;
    }
    // Lets readSongs() tell a database without songs, which is valid, from a file in which no root
    // element came.
    bool sawRoot() const { return sawRoot_; }

private:
    std::vector<Song>& songs_;
    Song song_;
    Field field_ = Field::none;
    std::string text_;
    bool inSong_ = false;
    bool sawRoot_ = false;
};

// ---------------------------------------------------------------------------------------
// Automatic playlists: the query forms of Rhythmbox's own editor, as its database evaluates
// them. A query is a list of criteria and subqueries, all of which must hold, split by
// <disjunction/> into alternatives of which one must.

enum class Prop {
    // A folded property compares through fold(), without regard to case and accents; its plain
    // twin compares the bytes as they are.
    type, title, titleFolded, artist, artistFolded, composer, composerFolded, album, albumFolded, albumArtist,
    albumArtistFolded, genre, genreFolded, comment, location, date, rating, bpm, playCount, trackNumber,
    discNumber, bitrate, duration, lastPlayed, firstSeen,
};

enum class ValueKind { text, integer, real };

struct PropInfo {
    Prop prop;
    ValueKind kind;
};

// Looks up the property a criterion names. Nothing for an unknown name, which makes
// startQueryElement() report the whole playlist as unsupported.
std::optional<PropInfo> propNamed(std::string_view name) {
    static const std::unordered_map<std::string_view, PropInfo> props = {
        {"type", {Prop::type, ValueKind::text}},
        {"title", {Prop::title, ValueKind::text}},
        {"title-folded", {Prop::titleFolded, ValueKind::text}},
        {"artist", {Prop::artist, ValueKind::text}},
        {"artist-folded", {Prop::artistFolded, ValueKind::text}},
        {"composer", {Prop::composer, ValueKind::text}},
        {"composer-folded", {Prop::composerFolded, ValueKind::text}},
        {"album", {Prop::album, ValueKind::text}},
        {"album-folded", {Prop::albumFolded, ValueKind::text}},
        {"album-artist", {Prop::albumArtist, ValueKind::text}},
        {"album-artist-folded", {Prop::albumArtistFolded, ValueKind::text}},
        {"genre", {Prop::genre, ValueKind::text}},
        {"genre-folded", {Prop::genreFolded, ValueKind::text}},
        {"comment", {Prop::comment, ValueKind::text}},
        {"location", {Prop::location, ValueKind::text}},
        {"date", {Prop::date, ValueKind::integer}},
        {"rating", {Prop::rating, ValueKind::real}},
        {"beats-per-minute", {Prop::bpm, ValueKind::real}},
        {"play-count", {Prop::playCount, ValueKind::integer}},
        {"track-number", {Prop::trackNumber, ValueKind::integer}},
        {"disc-number", {Prop::discNumber, ValueKind::integer}},
        {"bitrate", {Prop::bitrate, ValueKind::integer}},
        {"duration", {Prop::duration, ValueKind::integer}},
        {"last-played", {Prop::lastPlayed, ValueKind::integer}},
        {"first-seen", {Prop::firstSeen, ValueKind::integer}},
    };
    const auto it = props.find(name);
    if (it == props.end()) return std::nullopt;
    return it->second;
}

enum class Op { like, notLike, prefix, suffix, equals, notEqual, greater, less, within, notWithin };

// The operator is the name of the criterion's element, as in <equals prop="artist">.
std::optional<Op> opNamed(std::string_view name) {
    if (name == "like") return Op::like;
    if (name == "not-like") return Op::notLike;
    if (name == "prefix") return Op::prefix;
    if (name == "suffix") return Op::suffix;
    if (name == "equals") return Op::equals;
    if (name == "not-equal") return Op::notEqual;
    if (name == "greater") return Op::greater;
    if (name == "less") return Op::less;
    if (name == "current-time-within") return Op::within;
    if (name == "current-time-not-within") return Op::notWithin;
    return std::nullopt;
}

// Declared ahead because the two types contain each other: a Term can point to a Query, and a
// Query holds Terms.
struct Query;

// One condition of a query. When subquery is set, holds() looks at nothing else; otherwise
// prop.kind says whether text or number is compared.
struct Term {
    Op op = Op::equals;
    PropInfo prop{Prop::type, ValueKind::text};
    std::string text;   // text criteria, folded for the folded properties
    double number = 0;  // numeric criteria
    std::shared_ptr<Query> subquery;  // a subquery instead of a criterion
};

// The outer list is joined by "or", each inner list by "and".
struct Query {
    // Starts with one empty alternative, so alternatives.back() is valid before the first
    // criterion. An alternative without terms holds for every song.
    std::vector<std::vector<Term>> alternatives{1};
};

// The text a criterion sees. Folded values are built in scratch and the result points into it, so
// scratch and the song must outlive the returned view. Missing artists, composers, albums and
// genres read as "Unknown", the text tagText() removed.
std::string_view textOf(const Song& s, Prop p, std::string& scratch) {
    switch (p) {
    case Prop::title: return s.title;
    case Prop::artist: return s.artist.empty() ? "Unknown" : std::string_view(s.artist);
    case Prop::composer: return s.composer.empty() ? "Unknown" : std::string_view(s.composer);
    case Prop::album: return s.album.empty() ? "Unknown" : std::string_view(s.album);
    case Prop::albumArtist: return s.albumArtist;
    case Prop::genre: return s.genre.empty() ? "Unknown" : std::string_view(s.genre);
    case Prop::comment: return s.comment;
    case Prop::location: return s.location;
    // Songs are the only entries loaded, so a criterion on the type is compared with this
    // constant.
    case Prop::type: return "song";
    case Prop::titleFolded: return scratch = fold(s.title);
    case Prop::artistFolded: return scratch = fold(s.artist.empty() ? "Unknown" : s.artist);
    case Prop::composerFolded: return scratch = fold(s.composer.empty() ? "Unknown" : s.composer);
    case Prop::albumFolded: return scratch = fold(s.album.empty() ? "Unknown" : s.album);
    case Prop::albumArtistFolded: return scratch = fold(s.albumArtist);
    case Prop::genreFolded: return scratch = fold(s.genre.empty() ? "Unknown" : s.genre);
    default: return {};
    }
}

// The number a criterion sees. Whole numbers up to 2^53 stay exact as double, far beyond any day
// number or time in seconds met here.
double numberOf(const Song& s, Prop p) {
    switch (p) {
    case Prop::date: return static_cast<double>(s.date);
    case Prop::rating: return s.rating;
    case Prop::bpm: return s.bpm;
    case Prop::playCount: return static_cast<double>(s.playCount);
    case Prop::trackNumber: return static_cast<double>(s.trackNumber);
    case Prop::discNumber: return static_cast<double>(s.discNumber);
    case Prop::bitrate: return static_cast<double>(s.bitrate);
    case Prop::duration: return static_cast<double>(s.duration);
    case Prop::lastPlayed: return static_cast<double>(s.lastPlayed);
    case Prop::firstSeen: return static_cast<double>(s.firstSeen);
    default: return 0;
    }
}

// First and last day of the year that contains day number `day` (0 stays 0).
std::pair<double, double> yearSpan(double day) {
    // A criterion for day 0 thus covers only day 0, which is the songs without a date.
    if (day <= 0) return {0, 0};
    Song probe;
    // Borrows Song::year() so that the year of a criterion and the year of a song come from the
    // same calculation.
    probe.date = static_cast<std::int64_t>(day);
    const std::int64_t y = probe.year();
    // Days before January 1 of year y, counted from 0001-01-01.
    const auto jan1 = [](std::int64_t year) {
        // Counts the days of the p full years before, with their leap days. For 1970, p is 1969:
        // 718685 + 492 - 19 + 4 + 1 = 719163, the same as kDay1970.
        const std::int64_t p = year - 1;
        return p * 365 + p / 4 - p / 100 + p / 400 + 1;
    };
    // The last day is the one before the next January 1. Any day in 1970 gives 719163 to 719527, a
    // leap year spans one day more.
    return {static_cast<double>(jan1(y)), static_cast<double>(jan1(y + 1) - 1)};
}

// Declared ahead because the two overloads call each other, once for each level of subqueries.
bool holds(const Term& t, const Song& s, std::int64_t now);

// True as soon as one alternative has all its terms met; the remaining alternatives are then not
// tried.
bool holds(const Query& q, const Song& s, std::int64_t now) {
    for (const auto& all : q.alternatives) {
        bool ok = true;
        for (const Term& t : all)
            if (!holds(t, s, now)) {
                ok = false;
                break;
            }
        if (ok) return true;
    }
    return false;
}

bool holds(const Term& t, const Song& s, std::int64_t now) {
    // A subquery counts as a single condition within the alternative that holds it.
    if (t.subquery) return holds(*t.subquery, s, now);
    if (t.prop.kind == ValueKind::text) {
        std::string scratch;
        const std::string_view v = textOf(s, t.prop.prop, scratch);
        // An empty criterion text is found in any value, so like, prefix and suffix hold for every
        // song and not-like for none.
        switch (t.op) {
        case Op::like: return v.find(t.text) != std::string_view::npos;
        case Op::notLike: return v.find(t.text) == std::string_view::npos;
        case Op::prefix: return v.starts_with(t.text);
        case Op::suffix: return v.ends_with(t.text);
        case Op::equals: return v == t.text;
        case Op::notEqual: return v != t.text;
        default: return false;
        }
    }
    // From here on the property is a number. Both sides are double, and whole numbers compare
    // exactly.
    const double v = numberOf(s, t.prop.prop);
    if (t.prop.prop == Prop::date) {
        // The year criteria: "in", "not in", "after" and "before" a year.
        const auto [first, last] = yearSpan(t.number);
        // The criterion's number is one day within the wanted year, widened to the whole year.
        // With a day in 1970, equals takes 719163 to 719527, greater takes 719163 and later, and
        // less takes 719527 and earlier, so both include 1970 itself. A song without a date has
        // day 0 and meets less.
        switch (t.op) {
        case Op::equals: return v >= first && v <= last;
        case Op::notEqual: return v < first || v > last;
        case Op::greater: return v >= first;
        case Op::less: return v <= last;
        default: return false;
        }
    }
    switch (t.op) {
    case Op::equals: return v == t.number;
    case Op::notEqual: return v != t.number;
    case Op::greater: return v >= t.number;  // the editor's "at least"
    case Op::less: return v <= t.number;     // "at most"
    // The criterion's number is a span in seconds back from now. With now at 1'000'000 and a span
    // of 86'400, values from 913'600 on are within it.
    case Op::within: return v >= static_cast<double>(now) - t.number;
    // The exact opposite of within, so a song never played, with time 0, counts as not within.
    case Op::notWithin: return v < static_cast<double>(now) - t.number;
    default: return false;
    }
}

// Why a criterion is none the editor writes, or nothing.
std::optional<std::string> unsupportedCriterion(Op op, const PropInfo& prop) {
    // Checked while reading, so that an odd pairing is reported with its playlist. Without this,
    // holds() would answer false for it and the list would quietly come out empty.
    const bool text = prop.kind == ValueKind::text;
    // Only these two take the current-time operators. date is a day number, not a time in seconds,
    // and is refused with them.
    const bool time = prop.prop == Prop::lastPlayed || prop.prop == Prop::firstSeen;
    const bool ok = text ? (op == Op::like || op == Op::notLike || op == Op::prefix || op == Op::suffix ||
                            op == Op::equals || op == Op::notEqual)
                         : time ? (op == Op::within || op == Op::notWithin || op == Op::equals || op == Op::notEqual ||
                                   op == Op::greater || op == Op::less)
                                : (op == Op::equals || op == Op::notEqual || op == Op::greater || op == Op::less);
    if (ok) return std::nullopt;
    return "it compares a property in a way Rhythmbox's editor does not offer";
}

// Tells endQueryElement() which criterion texts to fold, so that both sides of the comparison are
// folded. It must list every property for which textOf() calls fold().
bool foldedProp(Prop p) {
    return p == Prop::titleFolded || p == Prop::artistFolded || p == Prop::composerFolded || p == Prop::albumFolded ||
           p == Prop::albumArtistFolded || p == Prop::genreFolded;
}

// The sort keys of the editor's "selected by" menu.
enum class SortKey { artist, composer, album, albumArtist, genre, title, rating, playCount, year, time, track,
                     lastPlayed, firstSeen, comment, bpm };

// The names are matched exactly, case included. For an unknown one readLimits() decides whether
// the playlist can still be built.
std::optional<SortKey> sortKeyNamed(std::string_view name) {
    static const std::unordered_map<std::string_view, SortKey> keys = {
        {"Artist", SortKey::artist}, {"Composer", SortKey::composer}, {"Album", SortKey::album},
        {"AlbumArtist", SortKey::albumArtist}, {"Genre", SortKey::genre}, {"Title", SortKey::title},
        {"Rating", SortKey::rating}, {"PlayCount", SortKey::playCount}, {"Year", SortKey::year},
        {"Time", SortKey::time}, {"Track", SortKey::track}, {"LastPlayed", SortKey::lastPlayed},
        {"FirstSeen", SortKey::firstSeen}, {"Comment", SortKey::comment}, {"BPM", SortKey::bpm},
    };
    const auto it = keys.find(name);
    if (it == keys.end()) return std::nullopt;
    return it->second;
}

// Reduces the result to -1, 0 or 1. Zero means equal, which the callers use to go on to the next
// key.
int compareText(std::string_view a, std::string_view b) {
    const int c = localizedStandardCompare(a, b);
    return c < 0 ? -1 : c > 0 ? 1 : 0;
}
template <class T>
int compareNumber(T a, T b) {
    // Compares instead of subtracting, since a difference of two large values could overflow.
    return a < b ? -1 : a > b ? 1 : 0;
}
// Prefers the sort name when there is one. Returns a view of one of its arguments, which must
// therefore be longer-lived than the result.
std::string_view sortName(const std::string& sort, const std::string& name) { return sort.empty() ? name : sort; }

// Rhythmbox's orders: an album by its name, then disc, track and title; an artist by name,
// then album; ties, and numbers that are equal, by location.
int compareAlbum(const Song& a, const Song& b) {
    // Each step returns at the first key that differs; zero falls through to the next.
    if (int c = compareText(sortName(a.albumSortName, a.album), sortName(b.albumSortName, b.album))) return c;
    if (int c = compareNumber(a.discNumber, b.discNumber)) return c;
    if (int c = compareNumber(a.trackNumber, b.trackNumber)) return c;
    if (int c = compareText(a.title, b.title)) return c;
    // A plain byte comparison that settles every remaining tie, so only entries with the same
    // location compare as equal.
    return a.location.compare(b.location);
}
int compareArtist(const Song& a, const Song& b) {
    if (int c = compareText(sortName(a.artistSortName, a.artist), sortName(b.artistSortName, b.artist))) return c;
    return compareAlbum(a, b);
}
int compareBy(SortKey key, const Song& a, const Song& b) {
    int c = 0;
    switch (key) {
    case SortKey::artist: return compareArtist(a, b);
    case SortKey::album: return compareAlbum(a, b);
    case SortKey::track: return compareAlbum(a, b);
    case SortKey::albumArtist:
        c = compareText(sortName(a.albumArtistSortName, a.albumArtist), sortName(b.albumArtistSortName, b.albumArtist));
        return c ? c : compareAlbum(a, b);
    case SortKey::composer:
        c = compareText(sortName(a.composerSortName, a.composer), sortName(b.composerSortName, b.composer));
        return c ? c : compareAlbum(a, b);
    // Genre, then artist, then album: each order falls back on the next finer one, and all end at
    // the location.
    case SortKey::genre: c = compareText(a.genre, b.genre); return c ? c : compareArtist(a, b);
    case SortKey::title: c = compareText(a.title, b.title); break;
    case SortKey::comment: c = compareText(a.comment, b.comment); break;
    // Compares whole stars, rounded up: 3.2 and 4 are equal here and are then ordered by location.
    case SortKey::rating: c = compareNumber(std::ceil(a.rating), std::ceil(b.rating)); break;
    case SortKey::bpm: c = compareNumber(a.bpm, b.bpm); break;
    case SortKey::playCount: c = compareNumber(a.playCount, b.playCount); break;
    // Compares the full day number, so two songs of the same year with different days are ordered
    // by day before the album counts.
    case SortKey::year: c = compareNumber(a.date, b.date); return c ? c : compareAlbum(a, b);
    case SortKey::time: c = compareNumber(a.duration, b.duration); break;
    case SortKey::lastPlayed: c = compareNumber(a.lastPlayed, b.lastPlayed); break;
    case SortKey::firstSeen: c = compareNumber(a.firstSeen, b.firstSeen); break;
    }
    return c ? c : a.location.compare(b.location);
}

enum class LimitKind { none, count, megabytes, seconds };

// An automatic playlist while its element is read. Once unsupported holds a reason, the rest of
// the query is skipped and only the name and the reason reach the Store.
struct AutoPlaylist {
    std::string name;
    std::optional<std::string> unsupported;
    Query query;
    LimitKind limit = LimitKind::none;
    std::uint64_t limitValue = 0;
    std::optional<SortKey> sortKey;
    bool descending = false;
};

// Filters, sorts, then cuts to the limit. The order of these steps matters: the limit keeps songs
// from the top of the sorted list.
std::vector<std::filesystem::path> evaluate(const AutoPlaylist& list, const std::vector<Song>& songs,
                                            std::int64_t now) {
    // Pointers into songs, which must not grow or move until the function returns.
    std::vector<const Song*> hits;
    for (const Song& s : songs)
        if (!s.hidden && holds(list.query, s, now)) hits.push_back(&s);
    // Without a sort key the songs keep the order they have in the database.
    if (list.sortKey) {
        const SortKey key = *list.sortKey;
        std::stable_sort(hits.begin(), hits.end(), [&](const Song* a, const Song* b) {
            const int c = compareBy(key, *a, *b);
            // Both directions use a strict comparison; a "not less" would give true for equal
            // songs and break what stable_sort requires. Descending turns the tie-breaking keys
            // round as well.
            return list.descending ? c > 0 : c < 0;
        });
    }
    std::vector<std::filesystem::path> files;
    std::uint64_t count = 0, bytes = 0, seconds = 0;
    for (const Song* s : hits) {
        // The longest run from the top of the order that stays within the limit.
        if (list.limit == LimitKind::count && count + 1 > list.limitValue) break;
        // The sum is rounded down to whole units of 1024 * 1024 bytes before comparing. With a
        // limit of 100, a total of 105'906'175 bytes still counts as 100 and fits; one byte more
        // makes it 101 and ends the list.
        if (list.limit == LimitKind::megabytes &&
            (bytes + static_cast<std::uint64_t>(s->fileSize)) / (1024 * 1024) > list.limitValue)
            break;
        if (list.limit == LimitKind::seconds && seconds + static_cast<std::uint64_t>(s->duration) > list.limitValue)
            break;
        ++count;
        // The cast changes nothing, because toInteger never gives a negative size or duration.
        bytes += static_cast<std::uint64_t>(s->fileSize);
        seconds += static_cast<std::uint64_t>(s->duration);
        files.push_back(s->path);
    }
    return files;
}

// playlists.xml: <rhythmdb-playlists> with <playlist name="..." type="static|automatic|queue">;
// a static one holds <location> elements, an automatic one a <conjunction>.
class PlaylistsHandler final : public xml::Handler {
public:
    // The store's songs must be complete before parsing starts. now is in seconds since 1970, the
    // unit in which lastPlayed and firstSeen are compared with it.
    explicit PlaylistsHandler(Store& store, std::int64_t now) : store_(store), now_(now) {}

    void start(std::string_view name, const char** attributes, int depth, std::int64_t) override {
        if (depth == 1) {
            if (name != "rhythmdb-playlists")
                throw xml::XmlError("its root element is <" + std::string(name) + ">, not <rhythmdb-playlists>");
            return;
        }
        if (depth == 2) {
            // Until the type is known the playlist counts as other, and start() and end() ignore
            // everything within such an element, queues included.
            kind_ = Kind::other;
            if (name != "playlist") return;
            const char* type = xml::attribute(attributes, "type");
            const char* n = xml::attribute(attributes, "name");
            const std::string_view t = type ? type : "";
            if (t == "static") {
                kind_ = Kind::statik;
                current_ = Playlist{n ? n : "", false, {}};
            } else if (t == "automatic") {
                kind_ = Kind::automatic;
                auto_ = AutoPlaylist{};
                auto_.name = n ? n : "";
                // Limits and order stand in the attributes, so they are known before the query; an
                // order that can't be reproduced can rule the playlist out here already.
                readLimits(attributes);
                // An unsupported query is no longer followed to its end, so queries of the
                // playlist before may still be open here.
                stack_.clear();
            }
            return;
        }
        if (kind_ == Kind::statik) {
            // Any other child switches collecting off, so only text directly meant as a location
            // is taken.
            inLocation_ = depth == 3 && name == "location";
            text_.clear();
        } else if (kind_ == Kind::automatic && !auto_.unsupported) {
            startQueryElement(name, attributes, depth);
        }
    }

    void end(std::string_view name, int depth, std::int64_t, std::int64_t) override {
        if (depth == 2) {
            if (kind_ == Kind::statik) {
                store_.playlists.push_back(std::move(current_));
            } else if (kind_ == Kind::automatic) {
                // The reason found first is reported, ahead of the check for a missing query. Only
                // a playlist that passes both is evaluated.
                if (auto_.unsupported) {
                    store_.unsupported.push_back({auto_.name, *auto_.unsupported});
                } else if (!sawQuery_) {
                    store_.unsupported.push_back({auto_.name, "it has no query"});
                } else {
                    // The result is a fixed list of files for the time in now_; the query itself
                    // is not kept in the Store.
                    store_.playlists.push_back({auto_.name, true, evaluate(auto_, store_.songs, now_)});
                }
                // Only automatic playlists set the flag, so only their end has to clear it for the
                // next one.
                sawQuery_ = false;
            }
            kind_ = Kind::other;
            return;
        }
        if (kind_ == Kind::statik && inLocation_) {
            inLocation_ = false;
            // A location that is not a local file is left out; the others keep the order of the
            // file, repeats included.
            if (auto file = fileUrlPath(text_)) current_.files.emplace_back(std::move(*file));
        } else if (kind_ == Kind::automatic && !auto_.unsupported) {
            endQueryElement(name);
        }
    }

    void text(std::string_view text) override {
        // Outside a location or a criterion the text is just layout between elements and is
        // dropped.
        if (inLocation_ || collecting_) text_ += text;
    }

private:
    enum class Kind { other, statik, automatic };

    void readLimits(const char** attributes) {
        // A missing, empty or unreadable attribute gives 0, which below means that the limit is
        // not set.
        const auto number = [&](const char* key) -> std::uint64_t {
            const char* v = xml::attribute(attributes, key);
            return v ? static_cast<std::uint64_t>(toInteger(v)) : 0;
        };
        // As Rhythmbox reads them: the first of count, size and time that is set wins.
        std::uint64_t count = number("limit-count");
        // The second name is asked only if the first is missing or 0.
        if (count == 0) count = number("limit");
        if (count > 0) {
            auto_.limit = LimitKind::count;
            auto_.limitValue = count;
        } else if (const std::uint64_t mb = number("limit-size"); mb > 0) {
            auto_.limit = LimitKind::megabytes;
            auto_.limitValue = mb;
        } else if (const std::uint64_t s = number("limit-time"); s > 0) {
            auto_.limit = LimitKind::seconds;
            auto_.limitValue = s;
        }
        const char* key = xml::attribute(attributes, "sort-key");
        // Without a key the direction is not read either, as there is nothing to turn round.
        if (key && *key) {
            auto_.sortKey = sortKeyNamed(key);
            if (!auto_.sortKey) {
                // Without its order the songs a limit keeps are unknown; without a limit the
                // order does not change which songs it holds.
                if (auto_.limit != LimitKind::none)
                    auto_.unsupported = fmt::format("it keeps its limited songs in an order this computer can't "
                                                    "reproduce (\"{}\")",
                                                    key);
            }
            const char* dir = xml::attribute(attributes, "sort-direction");
            auto_.descending = dir && toInteger(dir) == 1;
        }
    }

    // Keeps the first reason. Later complaints are often only consequences of it.
    void unsupported(std::string why) {
        if (!auto_.unsupported) auto_.unsupported = std::move(why);
    }

    // Builds the query as a stack: a <conjunction> opens a level, and criteria go to the last
    // alternative of the top level. Whatever does not fit makes the playlist unsupported instead
    // of being skipped, since a dropped criterion would change which songs it holds.
    void startQueryElement(std::string_view name, const char** attributes, int depth) {
        if (name == "conjunction") {
            // The playlist's own query, or the one inside a <subquery>.
            if (depth == 3) {
                // A second query would otherwise replace the first one when it closes.
                if (sawQuery_) return unsupported("it holds more than one query");
                sawQuery_ = true;
                stack_.push_back(std::make_shared<Query>());
            } else if (!stack_.empty() && expectConjunction_) {
                // Used up by the first <conjunction>, so a second one in the same <subquery> is
                // refused as out of place.
                expectConjunction_ = false;
                stack_.push_back(std::make_shared<Query>());
            } else {
                unsupported("its query has a <conjunction> out of place");
            }
            return;
        }
        // Each open query adds two levels, <subquery> and <conjunction>. Criteria of the outer
        // query stand at depth 1 * 2 + 2 = 4, those of a subquery within it at 2 * 2 + 2 = 6. An
        // element nested inside a criterion is at 5 and is refused.
        if (stack_.empty() || depth != static_cast<int>(stack_.size()) * 2 + 2) {
            return unsupported(fmt::format("its query has a <{}> out of place", name));
        }
        if (name == "subquery") {
            expectConjunction_ = true;
            return;
        }
        if (name == "disjunction") {
            // Criteria after this point go into a new alternative: A, <disjunction/>, B, C becomes
            // "A, or both B and C".
            stack_.back()->alternatives.emplace_back();
            return;
        }
        const std::optional<Op> op = opNamed(name);
        if (!op) return unsupported(fmt::format("its query uses <{}>, which Rhythmbox's editor does not write", name));
        const char* propName = xml::attribute(attributes, "prop");
        const std::optional<PropInfo> prop = propNamed(propName ? propName : "");
        if (!prop)
            return unsupported(fmt::format("its query tests \"{}\", which Rhythmbox's editor does not offer",
                                           propName ? propName : ""));
        if (auto why = unsupportedCriterion(*op, *prop)) return unsupported(*why);
        // Kept aside until the end tag, because the value to compare with is the element's text
        // and has not been read yet.
        term_ = Term{*op, *prop, {}, 0, nullptr};
        collecting_ = true;
        text_.clear();
    }

    void endQueryElement(std::string_view name) {
        if (name == "conjunction") {
            if (stack_.empty()) return;
            // Taken off the stack first, so that the top is then the query this one belongs to, if
            // there is one.
            std::shared_ptr<Query> q = std::move(stack_.back());
            stack_.pop_back();
            if (stack_.empty()) {
                auto_.query = std::move(*q);
            } else {
                Term t;
                t.subquery = std::move(q);
                // Becomes a term of the alternative that was open when the <subquery> began; no
                // <disjunction/> of the outer query can have come in between.
                stack_.back()->alternatives.back().push_back(std::move(t));
            }
            return;
        }
        if (name == "subquery") {
            // The flag is still set only if no <conjunction> came since the <subquery> opened.
            if (expectConjunction_) unsupported("its query has an empty <subquery>");
            return;
        }
        // The end of a <disjunction/> also arrives here, with no criterion to finish.
        if (!collecting_) return;
        collecting_ = false;
        if (term_.prop.kind == ValueKind::text) {
            // Folded once here, so that holds() only has to fold the song's side for each song.
            term_.text = foldedProp(term_.prop.prop) ? fold(text_) : std::move(text_);
        } else {
            term_.number = toDouble(text_);
        }
        stack_.back()->alternatives.back().push_back(std::move(term_));
        text_.clear();
    }

    Store& store_;
    std::int64_t now_;
    Kind kind_ = Kind::other;
    Playlist current_;
    AutoPlaylist auto_;
    // The queries still open, the outermost first. Its size gives the depth at which criteria are
    // allowed.
    std::vector<std::shared_ptr<Query>> stack_;
    Term term_;
    std::string text_;
    bool inLocation_ = false;
    bool collecting_ = false;
    bool sawQuery_ = false;
    // True between a <subquery> and the <conjunction> it must contain.
    bool expectConjunction_ = false;
};

// Runs a parse, its errors as StoreError naming the file (a handler's own complaint has
// no file name yet).
template <class F>
void asStoreError(const std::filesystem::path& file, F&& parse) {
    try {
        parse();
    } catch (const xml::XmlError& e) {
        const std::string what = e.what();
        // A message that already begins with describe()'s text is passed on as it is, or the file
        // would be named twice. Other exceptions, StoreError among them, go through untouched.
        if (what.starts_with("Rhythmbox's")) throw StoreError(what);
        throw StoreError(fmt::format("{} can't be read: {}", describe(file), what));
    }
}

// Reads up to the end of the file rather than up to the measured size, so a file that grew or
// shrank since is still read whole. size is only the first guess.
std::string readAll(int fd, const std::filesystem::path& file, std::int64_t size, std::int64_t maxBytes) {
    std::string bytes;
    bytes.resize(static_cast<std::size_t>(size));
    std::size_t got = 0;
    for (;;) {
        // Also runs when the guess was exact, as read() needs room to report the end: a full
        // buffer of 10'000 grows to 24'096 and the next read gives 0. The cap leaves one byte
        // above the limit, so that the check below can notice a file that is too large.
        if (got == bytes.size()) bytes.resize(std::min<std::size_t>(bytes.size() * 2 + 4096, maxBytes + 1));
        const ssize_t n = ::read(fd, bytes.data() + got, bytes.size() - got);
        if (n < 0) {
            // A signal interrupted the call before it read anything, so it is simply repeated.
            if (errno == EINTR) continue;
            throw StoreError(fmt::format("{} can't be read: {}", describe(file), std::strerror(errno)));
        }
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
        if (got > static_cast<std::size_t>(maxBytes))
            throw StoreError(fmt::format("{} can't be read: it is larger than {} MB", describe(file), maxBytes / 1'000'000));
    }
    // Cuts off the unused rest of the buffer, which would otherwise follow the XML as zero bytes.
    bytes.resize(got);
    return bytes;
}

// The splice points of rhythmdb.xml for the entries to update.
class RewriteHandler final : public xml::Handler {
public:
    // Replaces the bytes from `from` up to but not including `to`. Equal positions insert, an
    // empty `with` removes.
    struct Edit {
        std::int64_t from = 0, to = 0;  // bytes replaced
        std::string with;
    };

    // Keeps a reference; the updates must outlive the handler. Their keys are locations exactly as
    // the file has them once its XML is parsed.
    explicit RewriteHandler(const std::map<std::string, EntryUpdate>& updates) : updates_(updates) {}

    void start(std::string_view name, const char** attributes, int depth, std::int64_t offset) override {
        if (depth == 1 && name != "rhythmdb") throw xml::XmlError("its root element is not <rhythmdb>");
        if (depth == 2) {
            const char* type = xml::attribute(attributes, "type");
            inSong_ = name == "entry" && type && std::strcmp(type, "song") == 0;
            entry_ = Entry{};
        } else if (depth == 3 && inSong_) {
            field_ = fieldNamed(name);
            if (field_ == Field::playCount || field_ == Field::lastPlayed || field_ == Field::rating) {
                // Only the start is known here and the end stays 0 until the element closes. If an
                // entry has the same element twice, the later one is the one edited.
                spans_[field_].first = offset;
            }
            text_.clear();
        }
    }
    void end(std::string_view, int depth, std::int64_t offset, std::int64_t endOffset) override {
        if (depth == 3 && inSong_) {
            if (field_ == Field::location) entry_.location = text_;
            if (field_ == Field::playCount || field_ == Field::lastPlayed || field_ == Field::rating)
                spans_[field_].second = endOffset;
            field_ = Field::none;
        } else if (depth == 2 && inSong_) {
            inSong_ = false;
            // Decided at the end of the entry, since the location may come before or after the
            // values to change. offset is where </entry> starts, the place for elements the entry
            // lacks.
            const auto it = updates_.find(entry_.location);
            // Only the first entry with a given location is edited; further ones stay as they are.
            if (it != updates_.end() && !done_.contains(it->first)) {
                done_.insert(it->first);
                plan(it->second, offset);
            }
            // Otherwise an entry without one of these elements would be given the byte range of an
            // earlier entry.
            spans_.clear();
        }
    }
    void text(std::string_view text) override {
        if (field_ == Field::location) text_ += text;
    }

    // In the order put() makes them, which need not be their order in the file; rewrite() sorts
    // them before use.
    std::vector<Edit> edits;
    // The locations that were found, sorted. A caller learns from it which of its updates had no
    // entry.
    std::vector<std::string> updated() const { return {done_.begin(), done_.end()}; }

private:
    struct Entry {
        std::string location;
    };

    // Plans the edit of one element: replaced or removed if the entry has it, inserted before
    // entryEnd if not; no value and no element means no edit. An insertion uses the two spaces
    // already before </entry> plus two of its own, and ends with a line break and two spaces for
    // </entry>.
    void put(Field field, const char* tag, std::optional<std::string> value, std::int64_t entryEnd) {
        const auto span = spans_.find(field);
        if (span != spans_.end() && span->second.second > span->second.first) {
            // Replace the element where it stands (or drop it, with its line's indent).
            Edit e{span->second.first, span->second.second, {}};
            // The value goes in without XML escaping, which is enough because plan() passes only
            // numbers.
            if (value) e.with = fmt::format("<{0}>{1}</{0}>", tag, *value);
            edits.push_back(std::move(e));
        } else if (value) {
            // Before </entry>, indented as the entry's other elements.
            edits.push_back(Edit{entryEnd, entryEnd, fmt::format("  <{0}>{1}</{0}>\n  ", tag, *value)});
        }
    }

    // A member without a value leaves its element as it is, unlike a rating of 0, which removes
    // it.
    void plan(const EntryUpdate& u, std::int64_t entryEnd) {
        if (u.playCount) put(Field::playCount, "play-count", std::to_string(*u.playCount), entryEnd);
        if (u.lastPlayed) put(Field::lastPlayed, "last-played", std::to_string(*u.lastPlayed), entryEnd);
        if (u.rating) {
            const double r = std::clamp(*u.rating, 0.0, 5.0);
            // A rating of 0 is written as no element at all, and reads back as Song's default. fmt
            // writes the shortest text that gives the same number again.
            put(Field::rating, "rating", r > 0 ? std::optional<std::string>(fmt::format("{}", r)) : std::nullopt,
                entryEnd);
        }
    }

    const std::map<std::string, EntryUpdate>& updates_;
    std::set<std::string> done_;
    // Byte ranges of the editable elements in the entry being read, from the start tag to behind
    // the end tag.
    std::map<Field, std::pair<std::int64_t, std::int64_t>> spans_;
    Entry entry_;
    Field field_ = Field::none;
    std::string text_;
    bool inSong_ = false;
};

}  // namespace

// Only builds the paths; neither file has to exist.
StoreFiles StoreFiles::inDataHome(const std::filesystem::path& dataHome) {
    return StoreFiles{dataHome / "rhythmbox" / "rhythmdb.xml", dataHome / "rhythmbox" / "playlists.xml"};
}

// Nothing when the file can't be examined, whatever the cause. Symbolic links are followed, as
// they are by the open in openStoreFile(), so both stamps describe the same file.
std::optional<FileStamp> stampOf(const std::filesystem::path& file) {
    struct stat st {};
    if (::stat(file.c_str(), &st) != 0) return std::nullopt;
    return stampOf(st);
}

std::int64_t Song::year() const {
    // Day 0 means no date, and so does year 0 in the result.
    if (date <= 0) return 0;
    // Civil date from days since 1970 (H. Hinnant's algorithm), year only.
    const std::int64_t z = date - kDay1970 + 719468;
    // Years are counted from March 1 here, which puts the leap day last, and 400 of them always
    // have 146097 days. For day 719163, z is 719468, era 4 and doe 135080.
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const std::int64_t doe = z - era * 146097;
    // The year within the era, with the leap days taken out first. In the example (135080 - 92 + 3
    // - 0) / 365 = 369.
    const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    // Days since March 1 of that year: 135080 - 134774 = 306 in the example.
    const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    // Months counted from March as 0. Day 306 gives 1532 / 153 = 10, which the next line turns
    // into month 1, January.
    const std::int64_t mp = (5 * doy + 2) / 153;
    const std::int64_t m = mp < 10 ? mp + 3 : mp - 9;
    // January and February still belong to the March year before, so they need one more: 369 +
    // 1600 + 1 = 1970.
    return yoe + era * 400 + (m <= 2 ? 1 : 0);
}

// Lower case without accents: "Café" becomes "cafe". Pure ASCII has no marks to remove and takes
// the short way, with the same result.
std::string fold(std::string_view text) {
    if (isAscii(text)) {
        std::string out(text);
        for (char& c : out)
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        return out;
    }
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* nfd = icu::Normalizer2::getNFDInstance(status);
    // If ICU has no normalizer to give, the text is at least compared without regard to case, with
    // its accents kept.
    if (U_FAILURE(status)) return lowercased(text);
    const icu::UnicodeString decomposed =
        nfd->normalize(icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size()))),
                       status);
    if (U_FAILURE(status)) return lowercased(text);
    icu::UnicodeString out;
    // Goes by code points, not by UTF-16 units: a character outside the basic plane takes two
    // units, and i must move past both.
    for (int32_t i = 0; i < decomposed.length();) {
        const UChar32 c = decomposed.char32At(i);
        i += U16_LENGTH(c);
        const int8_t type = u_charType(c);
        // After decomposition an accent is a character of its own behind its letter, so leaving
        // out the marks leaves the bare letter.
        if (type == U_NON_SPACING_MARK || type == U_ENCLOSING_MARK || type == U_COMBINING_SPACING_MARK) continue;
        out.append(u_isalpha(c) ? u_tolower(c) : c);
    }
    std::string utf8;
    out.toUTF8String(utf8);
    return utf8;
}

// Reads every local song. The stamp is taken from the open file before parsing, so a change made
// during the parse already makes a later rewrite() refuse.
std::vector<Song> readSongs(const std::filesystem::path& database, FileStamp* stamp, std::int64_t maxBytes) {
    struct stat st {};
    const Fd fd = openStoreFile(database, maxBytes, st);
    if (stamp) *stamp = stampOf(st);
    std::vector<Song> songs;
    // Only an estimate to save reallocations; the vector grows if there are more songs.
    songs.reserve(static_cast<std::size_t>(st.st_size / 700));
    SongsHandler handler(songs);
    asStoreError(database, [&] { xml::parseFd(fd.get(), describe(database), maxBytes, handler); });
    if (!handler.sawRoot()) throw StoreError(fmt::format("{} can't be read: it is empty", describe(database)));
    return songs;
}

// Adds to the store's playlists and unsupported lists. store.songs must be filled by then, or
// every automatic playlist comes out empty.
void readPlaylists(const std::filesystem::path& playlists, Store& store, std::chrono::system_clock::time_point now,
                   std::int64_t maxBytes) {
    struct stat st {};
    const Fd fd = openStoreFile(playlists, maxBytes, st);
    PlaylistsHandler handler(store, std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count());
    asStoreError(playlists, [&] { xml::parseFd(fd.get(), describe(playlists), maxBytes, handler); });
}

Store read(const StoreFiles& files, std::chrono::system_clock::time_point now, std::int64_t maxBytes) {
    Store store;
    store.songs = readSongs(files.database, &store.databaseStamp, maxBytes);
    std::error_code ec;
    // A missing playlists file, or one whose existence can't be determined, means no playlists.
    // One that exists but can't be read is a StoreError.
    if (std::filesystem::exists(files.playlists, ec)) readPlaylists(files.playlists, store, now, maxBytes);
    return store;
}

namespace {

// Takes the cause from errno, so it has to be called directly after the failed call.
[[noreturn]] void failWriting(const std::string& step, const std::filesystem::path& path) {
    throw std::system_error(errno, std::generic_category(), step + " " + path.string());
}

// atomic_file::write with a look at the new file before it replaces the old one.
void replace(const std::filesystem::path& target, const std::string& bytes, mode_t mode,
             const std::function<void(const FileStamp&)>& beforeReplace) {
    // The temporary file goes into the target's own folder, because rename() can't move a file to
    // another file system. A bare file name has no parent, hence ".".
    const std::filesystem::path folder = target.has_parent_path() ? target.parent_path() : ".";
    std::string name = (folder / ".zorbits-tmp-XXXXXX").string();
    const int raw = ::mkostemp(name.data(), O_CLOEXEC);  // O_EXCL, 0600
    // Outside the try block, since there is no temporary file to remove yet.
    if (raw < 0) failWriting("create", name);
    const std::filesystem::path temp(name);
    try {
        const Fd fd(raw);
        // mkostemp made the file 0600. fchmod sets the old file's mode exactly, without the umask.
        if ((mode & 07777) != 0600 && ::fchmod(fd.get(), mode) != 0) failWriting("chmod", temp);
        // write() may take only part of the bytes, so the loop goes on from where it stopped.
        for (std::size_t at = 0; at < bytes.size();) {
            const ssize_t n = ::write(fd.get(), bytes.data() + at, bytes.size() - at);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) failWriting("write", temp);
            at += static_cast<std::size_t>(n);
        }
        // The data must be on disk before the new name is. Otherwise a crash after the rename
        // could leave the database name on an incomplete file.
        if (::fsync(fd.get()) != 0) failWriting("fsync", temp);
        struct stat st {};
        // Measured after the last write, so size and time are final. The rename keeps them and the
        // inode, so this is the stamp the database will have afterwards.
        if (::fstat(fd.get(), &st) != 0) failWriting("stat", temp);
        // The caller can record the stamp before the file appears under its name. If the callback
        // throws, the temporary file is removed and the database stays as it was.
        if (beforeReplace) beforeReplace(stampOf(st));
        if (::rename(temp.c_str(), target.c_str()) != 0) failWriting("rename", target);
    } catch (...) {
        ::unlink(temp.c_str());
        throw;
    }
    // Syncing the folder makes the rename itself last through a crash. A failure here is thrown
    // although the new file is already in place.
    const Fd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.get() < 0 || ::fsync(dir.get()) != 0) failWriting("fsync", folder);
}

}  // namespace

// Applies the updates and returns the locations found in the database. Refusals and unreadable
// input are StoreError, failures while writing are std::system_error.
std::vector<std::string> rewrite(const std::filesystem::path& database, const FileStamp& expected,
                                 const std::map<std::string, EntryUpdate>& updates,
                                 const std::function<void(const FileStamp&)>& beforeReplace, std::int64_t maxBytes) {
    struct stat st {};
    const Fd fd = openStoreFile(database, maxBytes, st);
    // Compared through the open descriptor, so the file checked is the one whose bytes are edited.
    if (stampOf(st) != expected)
        throw StoreError(fmt::format("{} changed since it was read, so it was left as it is", describe(database)));
    // The text is held in memory because the handler's offsets are positions in exactly these
    // bytes.
    const std::string bytes = readAll(fd.get(), database, st.st_size, maxBytes);
    RewriteHandler handler(updates);
    asStoreError(database, [&] { xml::parseText(bytes, describe(database), handler); });
    std::vector<RewriteHandler::Edit> edits = std::move(handler.edits);
    // The copy below only moves forward and needs rising positions. Insertions into one entry
    // share the same position, and the stable sort keeps them in the order planned.
    std::stable_sort(edits.begin(), edits.end(), [](const auto& a, const auto& b) { return a.from < b.from; });
    std::string out;
    out.reserve(bytes.size() + edits.size() * 40);
    // The first input byte not yet copied or replaced.
    std::int64_t at = 0;
    for (const auto& e : edits) {
        std::int64_t from = e.from;
        // Steps back over the indent to the line break before it: from "\n
        // <rating>4</rating>\n" only the last line break remains. If something else stands before
        // the element on its line, just the element goes. The bound at `at` keeps it from reaching
        // into bytes already handled.
        if (e.with.empty()) {
            // A dropped element takes its line along.
            std::int64_t b = from;
            while (b > at && bytes[static_cast<std::size_t>(b - 1)] == ' ') --b;
            if (b > at && bytes[static_cast<std::size_t>(b - 1)] == '\n') from = b - 1;
        }
        out.append(bytes, static_cast<std::size_t>(at), static_cast<std::size_t>(from - at));
        out += e.with;
        at = e.to;
    }
    out.append(bytes, static_cast<std::size_t>(at), std::string::npos);
    // Without edits the file is not touched and beforeReplace is not called, even if matching
    // entries were found.
    if (!edits.empty()) replace(database, out, st.st_mode & 07777, beforeReplace);
    return handler.updated();
}

}  // namespace zorbits::rhythmbox
