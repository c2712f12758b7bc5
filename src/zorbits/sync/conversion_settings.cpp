/*
 * Keeps the converting phones and the cache limit in one small JSON file, with nothing held in
 * memory between calls. Each query goes through read and each setter through change, and both turn
 * the text into Values with decode, so they agree on defaults and on what counts as damaged.
 */
#include "zorbits/sync/conversion_settings.h"

#include "zorbits/core/error.h"
#include "zorbits/library/conversion.h"
#include "zorbits/model/json.h"
#include "zorbits/core/side_file.h"

#include <algorithm>
#include <optional>
#include <set>

namespace zorbits {

namespace {

constexpr std::size_t kMaxFile = 1 << 20;

}  // namespace

// The defaults here are what a missing file, or a missing key, reads as. damaged is never written
// to the JSON.
struct ConversionSettings::Values {
    std::set<std::string> phones;
    std::int64_t cacheLimit = ConversionCache::kDefaultLimit;
    bool damaged = false;
};

ConversionSettings::ConversionSettings(std::filesystem::path directory) : directory_(std::move(directory)) {}

ConversionSettings::Values ConversionSettings::decode(const std::optional<std::string>& text, bool unreadable) {
    Values values;
    try {
        if (unreadable) throw std::runtime_error("unreadable");
        // Tested after unreadable, so a file that exists but cannot be read counts as damaged,
        // while a missing one is simply the defaults.
        if (!text) return values;
        const Json j = json::parse(*text);
        if (!j.is_object()) throw std::runtime_error("not an object");
        if (const auto phones = j.find("phones"); phones != j.end())
            for (const Json& id : *phones) values.phones.insert(id.get<std::string>());
        if (const auto limit = j.find("cacheLimit"); limit != j.end()) {
            values.cacheLimit = limit->get<std::int64_t>();
            if (values.cacheLimit < 0) throw std::runtime_error("negative limit");
        }
    } catch (const std::exception&) {
        // Drops what was decoded before the failure: a file with the phone "a1b2c3" and a
        // cacheLimit of -1 reads as no phones and the default limit.
        values = Values{};
        values.damaged = true;
    }
    return values;
}

ConversionSettings::Values ConversionSettings::read() const {
    const side_file::Text file = side_file::read(directory_ / kFileName, kMaxFile);
    return decode(file.text, file.unreadable);
}

void ConversionSettings::change(const std::function<void(Values&)>& edit) {
    try {
        side_file::change(directory_ / kFileName, directory_ / kLockFileName, kMaxFile,
                          [&](const side_file::Text& file) -> std::optional<side_file::Rewrite> {
                              // Decoded from the text handed over under the lock, not from an
                              // earlier read, so the edit builds on the latest change.
                              Values values = decode(file.text, file.unreadable);
                              edit(values);
                              // Built from Values alone: a key that decode does not take in is
                              // gone after the next change, so a new setting needs a place in
                              // both.
                              const Json j = {{"phones", values.phones}, {"cacheLimit", values.cacheLimit}};
                              return side_file::Rewrite{j.dump(2) + "\n", values.damaged};
                          });
    } catch (const std::system_error& e) {
        throw ZorbitsError::storage(e.what());
    } catch (const Json::exception& e) {  // a text it cannot write (not UTF-8)
        throw ZorbitsError::storage(e.what());
    }
}

bool ConversionSettings::converts(std::string_view phoneId) const { return read().phones.contains(std::string(phoneId)); }

std::set<std::string> ConversionSettings::convertingPhones() const { return read().phones; }

std::int64_t ConversionSettings::cacheLimit() const { return read().cacheLimit; }

void ConversionSettings::setConverts(std::string_view phoneId, bool on) {
    change([&](Values& values) {
        if (on)
            values.phones.insert(std::string(phoneId));
        else
            values.phones.erase(std::string(phoneId));
    });
}

void ConversionSettings::setCacheLimit(std::int64_t bytes) {
    // A negative limit is stored as 0, because decode would take it for damage and lose the phones
    // with it.
    change([&](Values& values) { values.cacheLimit = std::max<std::int64_t>(bytes, 0); });
}

}  // namespace zorbits
