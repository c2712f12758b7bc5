/*
 * Keeps two things per phone in one JSON file: whether it syncs by itself, and the last sync time
 * at which it was held back. Queries decode the whole file on each call. setEnabled, hold and
 * release go through change, which applies an edit to the freshly decoded values and rewrites the
 * file only if the edit returns true. The two sets are independent, so switching a phone off
 * leaves its hold in place.
 */
#include "zorbits/app/auto_sync.h"

#include "zorbits/core/side_file.h"
#include "zorbits/model/json.h"

#include <cstdint>
#include <functional>
#include <map>
#include <set>

namespace zorbits::app {

namespace {

constexpr std::size_t kMaxFile = 1 << 20;

struct Values {
    std::set<std::string> phones;
    std::map<std::string, std::int64_t> held;
};

// All or nothing: a missing "phones" or one value of the wrong type throws and gives empty values,
// dropping what was already read. Only "held" may be absent.
Values decode(const side_file::Text& file) {
    try {
        if (!file.text) return {};  // none, or unreadable
        const Json j = json::parse(*file.text);
        Values values;
        for (const Json& id : j.at("phones")) values.phones.insert(id.get<std::string>());
        if (const auto held = j.find("held"); held != j.end())
            for (const auto& [id, at] : held->items()) values.held[id] = at.get<std::int64_t>();
        return values;
    } catch (const std::exception&) {
        return {};
    }
}

Values readFile(const std::filesystem::path& file) { return decode(side_file::read(file, kMaxFile)); }

// Seconds since 1970, with 0 standing for a phone never synced. hold and held must both use this
// form, as they compare by equality.
std::int64_t seconds(std::optional<std::chrono::sys_seconds> at) { return at ? at->time_since_epoch().count() : 0; }

void change(const std::filesystem::path& file, const std::function<bool(Values&)>& edit) {
    side_file::change(file, file.parent_path() / AutoSyncSettings::kLockFileName, kMaxFile,
                      [&](const side_file::Text& text) -> std::optional<side_file::Rewrite> {
                          Values values = decode(text);
                          if (!edit(values)) return std::nullopt;
                          const Json j = {{"phones", values.phones}, {"held", values.held}};
                          return side_file::Rewrite{j.dump(2) + "\n"};
                      });
}

}  // namespace

AutoSyncSettings::AutoSyncSettings(std::filesystem::path directory) : file_(std::move(directory) / kFileName) {}

bool AutoSyncSettings::enabled(std::string_view phoneId) const { return readFile(file_).phones.contains(std::string(phoneId)); }

bool AutoSyncSettings::held(std::string_view phoneId, std::optional<std::chrono::sys_seconds> lastSync) const {
    const Values values = readFile(file_);
    const auto it = values.held.find(std::string(phoneId));
    // The hold lasts only while the time is unchanged: held at 1798639500, a phone whose last sync
    // is now 1798640100 is free again, though its entry stays in the file.
    return it != values.held.end() && it->second == seconds(lastSync);
}

void AutoSyncSettings::setEnabled(std::string_view phoneId, bool on) const {
    change(file_, [&](Values& values) {
        // Both branches tell whether the set really changed, so setting the same state twice
        // writes nothing.
        return on ? values.phones.insert(std::string(phoneId)).second : values.phones.erase(std::string(phoneId)) > 0;
    });
}

void AutoSyncSettings::hold(std::string_view phoneId, std::optional<std::chrono::sys_seconds> lastSync) const {
    change(file_, [&](Values& values) {
        // Replaces an earlier hold, so the newest refusal counts.
        values.held[std::string(phoneId)] = seconds(lastSync);
        return true;
    });
}

void AutoSyncSettings::release(std::string_view phoneId) const {
    // Without a file there is no hold to lift, so no lock is taken.
    if (!std::filesystem::exists(file_)) return;
    change(file_, [&](Values& values) { return values.held.erase(std::string(phoneId)) > 0; });
}

}  // namespace zorbits::app
