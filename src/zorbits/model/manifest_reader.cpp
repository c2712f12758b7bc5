// json::readManifest: the manifest read straight from its text into its records, in one
// pass and without a tree (a phone's manifest grows with its songs and is read on every
// sync), by the rules of the tree readers (from_json of Manifest and its parts in
// json.cpp) and with their messages; the first fault met is the one named. Nothing is
// built for members no rule reads, so they need no bound on depth or count.
#include "zorbits/model/wire.h"

#include <fmt/format.h>

#include <bitset>

namespace zorbits {
namespace {

using DecodeError = json::DecodeError;

// The members of one record: Manifest::Track, Manifest::Partial or Manifest::Cover.
enum class Kind { track, partial, cover };
// The enumerator values serve as bit positions in present_, so kFields must stay equal to their
// number.
enum class Field { pid, path, size, sourceModified, received, key, dir, sha256 };
constexpr std::size_t kFields = 8;

struct FieldName {
    std::string_view name;
    Field field;
};
// Each table is both the list of names recognised in a record and the list of members it requires;
// a name added here becomes mandatory. When several are missing, the first in table order is the
// one reported.
constexpr FieldName kTrackFields[] = {
    {"pid", Field::pid}, {"path", Field::path}, {"size", Field::size}, {"sourceModified", Field::sourceModified}};
constexpr FieldName kPartialFields[] = {{"pid", Field::pid},
                                        {"path", Field::path},
                                        {"size", Field::size},
                                        {"sourceModified", Field::sourceModified},
                                        {"received", Field::received}};
constexpr FieldName kCoverFields[] = {{"key", Field::key}, {"dir", Field::dir}, {"sha256", Field::sha256}};

std::span<const FieldName> fieldsOf(Kind kind) {
    switch (kind) {
        case Kind::track: return kTrackFields;
        case Kind::partial: return kPartialFields;
        case Kind::cover: return kCoverFields;
    }
    return {};
}

std::string_view recordName(Kind kind) {
    switch (kind) {
        case Kind::track: return "Manifest.Track";
        case Kind::partial: return "Manifest.Partial";
        case Kind::cover: return "Manifest.Cover";
    }
    return "";
}

// Splits the fields in two: those stored through text() and those stored as integers through
// number(). A new field has to be placed in the right half here and in the matching accessor.
bool isText(Field f) {
    return f == Field::pid || f == Field::path || f == Field::key || f == Field::dir || f == Field::sha256;
}

std::size_t bit(Field f) { return static_cast<std::size_t>(f); }

[[noreturn]] void expected(std::string_view key, std::string_view what) {
    throw DecodeError(fmt::format("\"{}\": expected {}", key, what));
}

// A state machine driven by the parser's events: outside, then top (inside the manifest object),
// list (inside one of its arrays) and record (inside an element). Values under unknown keys are
// passed over by counting brackets. Wrong types throw at the event itself, missing members when
// their record ends, and missing arrays in take(). An instance reads one text, as its flags are
// not reset.
class ManifestReader final : public nlohmann::json_sax<Json> {
public:
    // Call once, after parsing, since it moves the manifest out. Only tracks and partial are
    // demanded; covers and folderCovers may stay absent.
    Manifest take() {
        if (!done_) throw DecodeError("not JSON (the text ends early)");
        if (!sawTracks_) throw DecodeError("\"tracks\" is missing");
        if (!sawPartial_) throw DecodeError("\"partial\" is missing");
        return std::move(manifest_);
    }

    bool null() override {
        if (skipping()) return true;
        // Clearing the bit makes the last of duplicate keys decide: "size":1 followed by
        // "size":null counts as missing when the record ends.
        if (level_ == Level::record) {
            // A null member reads as missing.
            if (field_) present_.reset(bit(*field_));
            return true;
        }
        if (level_ == Level::top) {
            if (topKey_ == "tracks" || topKey_ == "partial") throw DecodeError(fmt::format("\"{}\" is missing", topKey_));
            // Resetting drops what an earlier duplicate key may have stored, so null leaves the
            // member absent.
            if (topKey_ == "covers") manifest_.covers.reset();
            if (topKey_ == "folderCovers") manifest_.folderCovers.reset();
            return true;
        }
        return scalar();
    }
    bool boolean(bool value) override {
        if (skipping()) return true;
        if (level_ == Level::top && topKey_ == "folderCovers") {
            manifest_.folderCovers = value;
            return true;
        }
        if (level_ == Level::record && field_) expected(currentName(), isText(*field_) ? "a string" : "an integer");
        if (level_ == Level::top) return topValueOfWrongType();
        return scalar();
    }
    bool number_integer(number_integer_t value) override { return integer(value); }
    // The parser reports non-negative integers here, so the range has to be checked before the
    // cast: 9223372036854775808 would otherwise turn negative. Text fields skip this check and get
    // their own message from integer().
    bool number_unsigned(number_unsigned_t value) override {
        if (!skipping() && level_ == Level::record && field_ && !isText(*field_) &&
            value > static_cast<std::uint64_t>(INT64_MAX))
            expected(currentName(), "a signed 64-bit integer");
        return integer(static_cast<std::int64_t>(value));
    }
    // Numbers written with a fraction or exponent arrive here, so 1.0 is refused for an integer
    // field. So are integers too large for 64 bits, which the parser hands over as floating point.
    bool number_float(number_float_t, const string_t&) override {
        if (skipping()) return true;
        if (level_ == Level::record && field_) expected(currentName(), isText(*field_) ? "a string" : "an integer");
        if (level_ == Level::top) return topValueOfWrongType();
        return scalar();
    }
    bool string(string_t& value) override {
        if (skipping()) return true;
        if (level_ == Level::record && field_) {
            if (!isText(*field_)) expected(currentName(), "an integer");
            text(*field_) = std::move(value);
            present_.set(bit(*field_));
            return true;
        }
        if (level_ == Level::top) return topValueOfWrongType();
        return scalar();
    }
    // JSON text has no binary values; the override exists because the interface requires it.
    bool binary(binary_t&) override { return skipping() || scalar(); }

    bool start_object(std::size_t) override {
        if (skipping()) return enterSkip();
        switch (level_) {
            case Level::outside:
                level_ = Level::top;
                return true;
            case Level::top:
                // Throws for the four known keys, so reaching the next line means the key is
                // unknown and its object is to be skipped.
                topValueOfWrongType();
                return enterSkip();
            case Level::list:
                level_ = Level::record;
                // Each record starts with no member seen, so a member missing here cannot be
                // hidden by one from the record before.
                present_.reset();
                field_.reset();
                return true;
            case Level::record:
                if (field_) expected(currentName(), isText(*field_) ? "a string" : "an integer");
                return enterSkip();
        }
        return true;
    }
    bool end_object() override {
        if (skipping()) return leaveSkip();
        if (level_ == Level::record) {
            finishRecord();
            level_ = Level::list;
            return true;
        }
        // Records and skipped objects were handled above, so this bracket closes the manifest
        // itself. Without done_, take() would treat the text as cut short.
        level_ = Level::outside;
        done_ = true;
        return true;
    }
    bool start_array(std::size_t) override {
        if (skipping()) return enterSkip();
        switch (level_) {
            case Level::outside:
                throw DecodeError("Manifest: expected an object");
            case Level::top:
                if (topKey_ == "tracks") {
                    sawTracks_ = true;
                    // A repeated key replaces the earlier list instead of adding to it; partial
                    // and covers do the same.
                    manifest_.tracks.clear();
                    return enterList(Kind::track);
                }
                if (topKey_ == "partial") {
                    sawPartial_ = true;
                    manifest_.partial.clear();
                    return enterList(Kind::partial);
                }
                if (topKey_ == "covers") {
                    // Creates the list before any element is read, so an empty array gives a
                    // present but empty list, distinct from an absent one.
                    manifest_.covers.emplace();
                    return enterList(Kind::cover);
                }
                if (topKey_ == "folderCovers") expected(topKey_, "a boolean");
                return enterSkip();
            case Level::list:
                throw DecodeError(fmt::format("{}: expected an object", recordName(kind_)));
            case Level::record:
                if (field_) expected(currentName(), isText(*field_) ? "a string" : "an integer");
                return enterSkip();
        }
        return true;
    }
    bool end_array() override {
        if (skipping()) return leaveSkip();
        // Only the manifest's own lists get here, because arrays inside a record are either
        // refused or skipped.
        level_ = Level::top;
        return true;
    }
    bool key(string_t& name) override {
        if (skipping()) return true;
        if (level_ == Level::top) {
            topKey_ = std::move(name);
            return true;
        }
        // Reset before the search, so an unknown name leaves no field and its value is ignored,
        // not stored under the previous member.
        field_.reset();
        for (const FieldName& f : fieldsOf(kind_))
            if (f.name == name) field_ = f.field;
        return true;
    }
    // Throws instead of returning false, so a syntax error leaves the parser as a DecodeError like
    // the other faults.
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) override {
        throw DecodeError(fmt::format("not JSON ({})", e.what()));
    }

private:
    enum class Level { outside, top, list, record };

    bool skipping() const { return skipDepth_ > 0; }
    // Objects and arrays share one counter. For an unknown member holding [{"a":1}] it goes 1, 2,
    // 1, 0, and normal handling resumes after the last bracket.
    bool enterSkip() {
        ++skipDepth_;
        return true;
    }
    bool leaveSkip() {
        --skipDepth_;
        return true;
    }
    bool enterList(Kind kind) {
        kind_ = kind;
        level_ = Level::list;
        return true;
    }
    // A value where a record is wanted, or one no rule looks at.
    bool scalar() {
        if (level_ == Level::outside) throw DecodeError("Manifest: expected an object");
        if (level_ == Level::list) throw DecodeError(fmt::format("{}: expected an object", recordName(kind_)));
        return true;  // an unknown member of a record
    }
    bool topValueOfWrongType() {
        if (topKey_ == "tracks" || topKey_ == "partial" || topKey_ == "covers") expected(topKey_, "an array");
        if (topKey_ == "folderCovers") expected(topKey_, "a boolean");
        return true;  // an unknown member
    }

    // Common end of both integer callbacks. A repeated member overwrites the earlier number, so
    // the last one stands.
    bool integer(std::int64_t value) {
        if (skipping()) return true;
        if (level_ == Level::record && field_) {
            if (isText(*field_)) expected(currentName(), "a string");
            number(*field_) = value;
            present_.set(bit(*field_));
            return true;
        }
        if (level_ == Level::top) return topValueOfWrongType();
        return scalar();
    }

    // Requires field_ to be set, as it is dereferenced without a check.
    std::string_view currentName() const {
        for (const FieldName& f : fieldsOf(kind_))
            if (f.field == *field_) return f.name;
        return "";
    }
    // Tracks and partials share track_, because a partial has the same members plus received. The
    // default branch is meant for sha256 alone, so callers test isText() first.
    std::string& text(Field f) {
        switch (f) {
            case Field::pid: return track_.pid;
            case Field::path: return track_.path;
            case Field::key: return cover_.key;
            case Field::dir: return cover_.dir;
            default: return cover_.sha256;
        }
    }
    std::int64_t& number(Field f) {
        switch (f) {
            case Field::size: return track_.size;
            case Field::sourceModified: return track_.sourceModified;
            default: return received_;
        }
    }

    // Runs at a record's closing bracket: every member in the kind's table must have its bit set
    // before anything is stored, so an incomplete record never enters the manifest.
    void finishRecord() {
        for (const FieldName& f : fieldsOf(kind_))
            if (!present_.test(bit(f.field))) throw DecodeError(fmt::format("\"{}\" is missing", f.name));
        switch (kind_) {
            case Kind::track:
                manifest_.tracks.push_back(std::move(track_));
                break;
            case Kind::partial:
                manifest_.partial.push_back(
                    {std::move(track_.pid), std::move(track_.path), track_.size, track_.sourceModified, received_});
                break;
            case Kind::cover:
                manifest_.covers->push_back(std::move(cover_));
                break;
        }
        // The strings may just have been moved from, which leaves their contents unspecified;
        // fresh values give the next record a known start.
        track_ = {};
        cover_ = {};
        received_ = 0;
    }

    Manifest manifest_;
    Level level_ = Level::outside;
    std::size_t skipDepth_ = 0;  // inside a value no rule looks at
    std::string topKey_;
    Kind kind_ = Kind::track;
    std::optional<Field> field_;  // the member whose value comes next; none: unknown
    // Members of the current record whose latest value was accepted, indexed by bit().
    std::bitset<kFields> present_;
    Manifest::Track track_;  // the track or partial being read
    std::int64_t received_ = 0;
    Manifest::Cover cover_;
    bool sawTracks_ = false;
    bool sawPartial_ = false;
    bool done_ = false;
};

}  // namespace

Manifest json::readManifest(std::string_view text) {
    ManifestReader reader;
    // The returned flag can be ignored because the callbacks report faults by throwing and
    // otherwise return true. Parsing is strict by default, so extra text after the manifest object
    // is a syntax error too.
    Json::sax_parse(text.begin(), text.end(), &reader);
    return reader.take();
}

}  // namespace zorbits
