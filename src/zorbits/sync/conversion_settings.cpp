#include "zorbits/sync/conversion_settings.h"

#include "zorbits/core/error.h"
#include "zorbits/library/conversion.h"
#include "zorbits/model/json.h"
#include "zorbits/core/atomic_file.h"
#include "zorbits/core/file_lock.h"

#include <algorithm>
#include <optional>
#include <set>

namespace zorbits {

namespace {

constexpr std::size_t kMaxFile = 1 << 20;

}  // namespace

struct ConversionSettings::Values {
    std::set<std::string> phones;
    std::int64_t cacheLimit = ConversionCache::kDefaultLimit;
    bool damaged = false;
};

ConversionSettings::ConversionSettings(std::filesystem::path directory) : directory_(std::move(directory)) {}

ConversionSettings::Values ConversionSettings::read() const {
    Values values;
    try {
        const auto text = atomic_file::read(directory_ / kFileName, kMaxFile);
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
        values = Values{};
        values.damaged = true;
    }
    return values;
}

void ConversionSettings::write(const Values& values) const {
    const std::filesystem::path file = directory_ / kFileName;
    try {
        if (values.damaged) {
            std::filesystem::path aside = file;
            aside += ".damaged";
            std::filesystem::rename(file, aside);
        }
        const Json j = {{"phones", values.phones}, {"cacheLimit", values.cacheLimit}};
        atomic_file::write(file, j.dump(2) + "\n");
    } catch (const std::exception& e) {
        throw ZorbitsError::storage(e.what());
    }
}

void ConversionSettings::change(const std::function<void(Values&)>& edit) {
    std::optional<FileLock> held;
    try {
        std::filesystem::create_directories(directory_);
        held.emplace(FileLock::acquire(directory_ / kLockFileName));
    } catch (const std::exception& e) {
        throw ZorbitsError::storage(e.what());
    }
    Values values = read();
    edit(values);
    write(values);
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
    change([&](Values& values) { values.cacheLimit = std::max<std::int64_t>(bytes, 0); });
}

}  // namespace zorbits
