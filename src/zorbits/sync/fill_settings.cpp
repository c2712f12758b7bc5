/*
 * Translates each phone's fill choices to JSON and back, and stores them in one file keyed by
 * phone id. Reads and edits go through the same decoder, which never throws for bad content but
 * returns an empty set marked as damaged. A lookup ignores that mark, while an edit hands it on
 * with the rewritten text. The store itself holds only the folder, so nothing has to be loaded
 * before an edit or saved after it.
 */
#include "zorbits/sync/fill_settings.h"

#include "zorbits/core/error.h"
#include "zorbits/core/side_file.h"

#include <stdexcept>

namespace zorbits {

namespace {

// 1,048,576 bytes, the one limit given to reads and changes alike.
constexpr std::size_t kMaxFile = 1 << 20;

struct Values {
    std::map<std::string, FillSettings> phones;
    // Tells content that could not be used from a file with no entries; both leave the map empty.
    bool damaged = false;
};

// Decoding is all or nothing: one entry that fails discards every phone's choices, not just its
// own.
Values decodeValues(const side_file::Text& file) {
    Values values;
    try {
        if (file.unreadable) throw std::runtime_error("unreadable");
        // No text without a read failure is an empty store, not damage, so the unreadable case is
        // tested first.
        if (!file.text) return values;
        const Json j = json::parse(*file.text);
        if (!j.is_object()) throw std::runtime_error("not an object");
        if (const auto phones = j.find("phones"); phones != j.end()) {
            if (!phones->is_object()) throw std::runtime_error("phones: not an object");
            for (const auto& [id, settings] : phones->items()) values.phones.emplace(id, fillSettingsFromJson(settings));
        }
    } catch (const std::exception&) {
        // Drops the entries decoded before the failure: with three phones and a bad third, the
        // result is none, not two.
        values = Values{};
        values.damaged = true;
    }
    return values;
}

Values readValues(const std::filesystem::path& file) { return decodeValues(side_file::read(file, kMaxFile)); }

}  // namespace

Json fillSettingsJson(const FillSettings& s) {
    Json j = {{"order", std::string(Fill::orderName(s.order))},
              {"leaveFree", s.leaveFree},
              {"wholeAlbums", s.wholeAlbums},
              {"minRating", s.minRating},
              {"playedOnly", s.playedOnly},
              {"leaveOutGenres", s.leaveOutGenres},
              {"leaveOutArtists", s.leaveOutArtists},
              {"seed", s.seed}};
    // Left out when unset, because a stored 0 would read back as a fixed size of zero bytes.
    if (s.upTo) j["upTo"] = *s.upTo;
    return j;
}

FillSettings fillSettingsFromJson(const Json& j) {
    if (!j.is_object()) throw std::runtime_error("fill: not an object");
    FillSettings s;
    if (const auto order = json::optionalString(j, "order")) {
        const auto parsed = Fill::parseOrder(*order);
        if (!parsed) throw std::runtime_error("fill: unknown order " + *order);
        s.order = *parsed;
    }
    s.upTo = json::optionalInt64(j, "upTo");
    // Zero passes; only sizes below it are refused.
    if (s.upTo && *s.upTo < 0) throw std::runtime_error("fill: negative size");
    s.leaveFree = json::optionalInt64(j, "leaveFree").value_or(0);
    if (s.leaveFree < 0) throw std::runtime_error("fill: negative margin");
    s.wholeAlbums = json::optionalBoolean(j, "wholeAlbums").value_or(false);
    s.minRating = json::optionalInt64(j, "minRating").value_or(0);
    s.playedOnly = json::optionalBoolean(j, "playedOnly").value_or(false);
    // A null counts as absent here and leaves the list empty.
    if (j.contains("leaveOutGenres") && !j["leaveOutGenres"].is_null()) s.leaveOutGenres = json::strings(j, "leaveOutGenres");
    if (j.contains("leaveOutArtists") && !j["leaveOutArtists"].is_null())
        s.leaveOutArtists = json::strings(j, "leaveOutArtists");
    // The seed spans the whole unsigned 64-bit range, so it is not read with the signed reader
    // used for the other numbers, which cannot hold 2^63 or more.
    if (const auto seed = j.find("seed"); seed != j.end() && !seed->is_null()) {
        if (!seed->is_number_unsigned() && !seed->is_number_integer()) throw std::runtime_error("fill: seed");
        s.seed = seed->get<std::uint64_t>();
    }
    return s;
}

FillSettingsStore::FillSettingsStore(std::filesystem::path directory) : directory_(std::move(directory)) {}

// Decodes the whole file for one phone, so a bad entry of another phone makes this one read as not
// filled too.
std::optional<FillSettings> FillSettingsStore::find(std::string_view phoneId) const {
    Values values = readValues(directory_ / kFileName);
    const auto it = values.phones.find(std::string(phoneId));
    if (it == values.phones.end()) return std::nullopt;
    return it->second;
}

std::map<std::string, FillSettings> FillSettingsStore::all() const { return readValues(directory_ / kFileName).phones; }

void FillSettingsStore::change(const std::string& phoneId,
                               const std::function<void(std::optional<FillSettings>&)>& edit) {
    try {
        side_file::change(directory_ / kFileName, directory_ / kLockFileName, kMaxFile,
                          [&](const side_file::Text& file) -> std::optional<side_file::Rewrite> {
                              // Decodes the text handed in rather than reading the file again, so
                              // the edit works on the content this change is about to replace.
                              Values values = decodeValues(file);
                              std::optional<FillSettings> current;
                              if (const auto it = values.phones.find(phoneId); it != values.phones.end())
                                  current = it->second;
                              // The edit gets an empty optional for a phone not listed, and
                              // leaving it empty removes the phone.
                              edit(current);
                              if (current)
                                  values.phones.insert_or_assign(phoneId, *current);
                              else
                                  values.phones.erase(phoneId);
                              // Starts as an object so that removing the last phone writes {} and
                              // not null, which decoding would reject.
                              Json phones = Json::object();
                              for (const auto& [id, settings] : values.phones) phones[id] = fillSettingsJson(settings);
                              // After a damaged file the map started out empty, so the new text
                              // holds at most the phone just edited.
                              return side_file::Rewrite{Json{{"phones", phones}}.dump(2) + "\n", values.damaged};
                          });
    } catch (const std::system_error& e) {
        throw ZorbitsError::storage(e.what());
    } catch (const Json::exception& e) {  // a text it cannot write (not UTF-8)
        throw ZorbitsError::storage(e.what());
    }
}

void FillSettingsStore::set(const std::string& phoneId, const std::optional<FillSettings>& settings) {
    change(phoneId, [&](std::optional<FillSettings>& current) { current = settings; });
}

}  // namespace zorbits
