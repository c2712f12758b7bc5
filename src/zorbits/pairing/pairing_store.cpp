/*
 * Keeps the list of paired phones and this computer's identifier as JSON files in one folder, and
 * the tokens in a separate SecretStore. Readers decode phones.json afresh on each call; writers go
 * through changeList, which hands the decoded list to an edit and rewrites the file when the edit
 * returns true. lock_ orders the threads using one store and is taken before the lock file, which
 * orders processes. Secret store calls come before lock_ is taken, so a slow keyring doesn't hold
 * up access to the list.
 */
#include "zorbits/pairing/pairing_store.h"

#include "zorbits/core/atomic_file.h"
#include "zorbits/core/environment.h"
#include "zorbits/core/error.h"
#include "zorbits/core/side_file.h"
#include "zorbits/pairing/file_secret_store.h"
#include "zorbits/pairing/keychain_secret_store.h"

#include <fmt/format.h>

#include <algorithm>
#include <system_error>

namespace zorbits {
namespace {

using namespace std::chrono;

constexpr const char* kPhonesFile = "phones.json";
constexpr const char* kMacFile = "mac.json";
constexpr const char* kLockFile = "phones.json.lock";
constexpr std::size_t kMaxPhonesFile = 64 * 1024 * 1024;
constexpr std::size_t kMaxMacFile = 64 * 1024;

// Checks the form only: 36 characters, hyphens at 8, 13, 18 and 23, lower-case hex digits
// elsewhere. Capitals fail, so macId() replaces an identifier written with them.
bool isLowerUuid(std::string_view text) {
    if (text.size() != 36) return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (i == 8 || i == 13 || i == 18 || i == 23) {
            if (c != '-') return false;
        } else if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) {
            return false;
        }
    }
    return true;
}

// Being noreturn lets callers such as lockFiles end in a catch block without a return value.
[[noreturn]] void storageFailure(const std::exception& error) { throw ZorbitsError::storage(error.what()); }

void makeFolder(const std::filesystem::path& directory) {
    try {
        std::filesystem::create_directories(directory);
    } catch (const std::filesystem::filesystem_error& e) {
        storageFailure(e);
    }
}

// A file that exists but does not decode is kept beside the new one rather than lost.
void setAside(const std::filesystem::path& file) {
    // "mac.json" becomes "mac.json.damaged" in the same folder. rename replaces an older file of
    // that name, so only the latest damaged one is kept.
    std::filesystem::path aside = file;
    aside += ".damaged";
    ::rename(file.c_str(), aside.c_str());
}

// Bytes that are not UTF-8 are replaced instead of making dump throw; that exception is no
// std::system_error and would slip past the handler in changeList.
std::string pretty(const Json& value) { return value.dump(2, ' ', false, Json::error_handler_t::replace); }

}  // namespace

std::string isoDateTime(sys_seconds time) {
    // floor rounds towards the past, so times before 1970 work too: one second before the epoch
    // falls on day -1 with the clock at 23:59:59, giving 1969-12-31T23:59:59Z.
    const auto day = floor<days>(time);
    const year_month_day date{day};
    const hh_mm_ss<seconds> clock{time - day};
    return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}Z", static_cast<int>(date.year()),
                       static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()), clock.hours().count(),
                       clock.minutes().count(), clock.seconds().count());
}

std::optional<sys_seconds> parseIsoDateTime(std::string_view text) {
    // YYYY-MM-DDTHH:MM:SSZ, nothing more and nothing less.
    if (text.size() != 20) return std::nullopt;
    // Accepts digits only, so a sign or a space fails. It does no bounds check of its own: the
    // length test above keeps each position used below inside the text.
    auto number = [&](std::size_t at, std::size_t count) -> std::optional<int> {
        int value = 0;
        for (std::size_t i = at; i < at + count; ++i) {
            if (text[i] < '0' || text[i] > '9') return std::nullopt;
            value = value * 10 + (text[i] - '0');
        }
        return value;
    };
    if (text[4] != '-' || text[7] != '-' || text[10] != 'T' || text[13] != ':' || text[16] != ':' || text[19] != 'Z')
        return std::nullopt;
    const auto y = number(0, 4), mo = number(5, 2), d = number(8, 2), h = number(11, 2), mi = number(14, 2),
               s = number(17, 2);
    if (!y || !mo || !d || !h || !mi || !s) return std::nullopt;
    const year_month_day date{year{*y}, month{static_cast<unsigned>(*mo)}, day{static_cast<unsigned>(*d)}};
    // date.ok() knows month lengths and leap years: 2024-02-29 passes and 2025-02-29 fails. A leap
    // second, written as 60, is refused.
    if (!date.ok() || *h > 23 || *mi > 59 || *s > 59) return std::nullopt;
    return sys_days{date} + hours{*h} + minutes{*mi} + seconds{*s};
}

void to_json(Json& j, const PairedPhone& v) {
    j = Json::object();
    j["phoneId"] = v.phoneId;
    j["name"] = v.name;
    j["keyFingerprintHex"] = v.keyFingerprintHex;
    j["pairedAt"] = isoDateTime(v.pairedAt);
    // Optional values that are not set are left out rather than written as null.
    if (v.sync) j["sync"] = *v.sync;
    if (v.lastSync) j["lastSync"] = isoDateTime(*v.lastSync);
    if (v.statsWrittenThrough) j["statsWrittenThrough"] = *v.statsWrittenThrough;
    if (v.usbSerial) j["usbSerial"] = *v.usbSerial;
}

// Fields are assigned as they decode, so a throw leaves v partly filled; decodeList then drops the
// whole list rather than use such a record.
void from_json(const Json& j, PairedPhone& v) {
    json::object(j, "PairedPhone");
    auto date = [&](std::string_view key, const std::string& text) {
        auto time = parseIsoDateTime(text);
        if (!time) throw json::DecodeError(fmt::format("\"{}\": expected an ISO 8601 date like 2025-03-01T18:04:05Z", key));
        return *time;
    };
    v.phoneId = json::string(j, "phoneId");
    v.name = json::string(j, "name");
    v.keyFingerprintHex = json::string(j, "keyFingerprintHex");
    v.pairedAt = date("pairedAt", json::string(j, "pairedAt"));
    const Json& sync = json::member(j, "sync");
    v.sync = sync.is_null() ? std::nullopt : std::optional<SyncSettings>(sync.get<SyncSettings>());
    const auto lastSync = json::optionalString(j, "lastSync");
    v.lastSync = lastSync ? std::optional<sys_seconds>(date("lastSync", *lastSync)) : std::nullopt;
    v.statsWrittenThrough = json::optionalInt64(j, "statsWrittenThrough");
    v.usbSerial = json::optionalString(j, "usbSerial");
}

PairingStore::PairingStore(std::filesystem::path directory, std::unique_ptr<SecretStore> secrets)
    : directory_(std::move(directory)), secrets_(std::move(secrets)) {}

std::shared_ptr<PairingStore> PairingStore::standard() { return standard(environment::process()); }

std::shared_ptr<PairingStore> PairingStore::standard(const GetEnv& getenv) {
    const auto home = environment::nonEmpty(getenv, "ZORBITS_HOME");
    // ZORBITS_HOME is taken as the folder itself, while "Zorbits" is added to the data home.
    std::filesystem::path directory = home ? std::filesystem::path(*home) : environment::dataHome(getenv) / "Zorbits";
    const char* insecure = getenv("ZORBITS_INSECURE_FILE_SECRETS");
    std::unique_ptr<SecretStore> secrets;
    // Only the exact text "1" chooses files; unset, "0" or "true" all keep the keychain.
    if (insecure && std::string_view(insecure) == "1")
        secrets = std::make_unique<FileSecretStore>(directory / "insecure-secrets");
    else
        secrets = std::make_unique<KeychainSecretStore>();
    // The move comes last because the secrets path above is built from directory.
    return std::make_shared<PairingStore>(std::move(directory), std::move(secrets));
}

std::shared_ptr<PairingStore> PairingStore::commandLine() { return commandLine(environment::process()); }

// Without ZORBITS_HOME the command line has a folder of its own, and so its own phone list and
// identifier; with it, standard() and this use the same folder. Tokens are files here whatever
// ZORBITS_INSECURE_FILE_SECRETS says, so no keyring is needed.
std::shared_ptr<PairingStore> PairingStore::commandLine(const GetEnv& getenv) {
    const auto home = environment::nonEmpty(getenv, "ZORBITS_HOME");
    std::filesystem::path directory =
        home ? std::filesystem::path(*home) : environment::dataHome(getenv) / "Zorbits" / "command-line";
    auto secrets = std::make_unique<FileSecretStore>(directory / "tokens");
    return std::make_shared<PairingStore>(std::move(directory), std::move(secrets));
}

FileLock PairingStore::lockFiles() const {
    // The lock file lives in this folder, so the folder has to exist first.
    makeFolder(directory_);
    try {
        return FileLock::acquire(directory_ / kLockFile);
    } catch (const std::system_error& e) {
        storageFailure(e);
    }
}

// Each phone has its own lock file, so syncs with different phones don't exclude each other. The
// name is 42 characters however long the id is: 5 for "sync-", 32 hex digits and 5 for ".lock".
std::optional<FileLock> PairingStore::trySyncLock(std::string_view phoneId) {
    makeFolder(directory_);
    // Named by a digest: the id comes from the phone and is no file name to trust.
    const std::string name = "sync-" + hex(sha256(phoneId)).substr(0, 32) + ".lock";
    try {
        return FileLock::tryAcquire(directory_ / name);
    } catch (const std::system_error& e) {
        storageFailure(e);
    }
}

std::string PairingStore::macId() {
    std::lock_guard guard(lock_);
    const auto file = directory_ / kMacFile;
    // Nothing when there is no usable identifier; `exists` tells whether a file is there.
    bool exists = false;
    const auto stored = [&]() -> std::optional<std::string> {
        try {
            if (auto text = atomic_file::read(file, kMaxMacFile)) {
                exists = true;
                const Json j = json::parse(*text);
                std::string id = json::string(json::object(j, "mac.json"), "macId");
                // An id of the wrong form falls through with exists already set, so such a file is
                // set aside just like one that does not parse.
                if (isLowerUuid(id)) return id;
            }
        } catch (const std::exception&) {
            exists = true;  // unreadable or undecodable: replaced below
        }
        return std::nullopt;
    };
    // Once an identifier is stored, calls end here without touching the lock file.
    if (auto id = stored()) return *id;
    // Looked at again under the file lock: two processes making the first identifier at
    // once agree on one.
    const FileLock files = lockFiles();
    // stored() only ever sets the flag, and the first look may have seen a file that another
    // process has since moved away.
    exists = false;
    if (auto id = stored()) return *id;
    const std::string id = uuidV4();
    // Has to happen before the write, which puts the new file under the same name.
    if (exists) setAside(file);
    try {
        atomic_file::write(file, json::compact(Json{{"macId", id}}));
    } catch (const std::system_error& e) {
        storageFailure(e);
    }
    return id;
}

// A file that is not there gives an empty, undamaged list; one that can't be read or decoded gives
// an empty list marked damaged. It is all or nothing: if the second of three phones fails to
// decode, none of the three is returned.
PairingStore::List PairingStore::decodeList(const side_file::Text& file) {
    try {
        if (file.unreadable) return {{}, true};
        if (!file.text) return {};
        const Json j = json::parse(*file.text);
        if (!j.is_array()) return {{}, true};
        List list;
        for (const Json& element : j) list.phones.push_back(element.get<PairedPhone>());
        return list;
    } catch (const std::exception&) {
        return {{}, true};
    }
}

PairingStore::List PairingStore::readList() const {
    return decodeList(side_file::read(directory_ / kPhonesFile, kMaxPhonesFile));
}

// The edit works on the list decoded inside side_file::change, not on an earlier read, so it
// starts from the text that call supplies. When the edit returns false no rewrite is requested.
// The damaged flag goes along with the new text, so the rewrite knows that the old content did not
// decode.
void PairingStore::changeList(const std::function<bool(List&)>& edit) {
    try {
        side_file::change(directory_ / kPhonesFile, directory_ / kLockFile, kMaxPhonesFile,
                          [&](const side_file::Text& file) -> std::optional<side_file::Rewrite> {
                              List list = decodeList(file);
                              if (!edit(list)) return std::nullopt;
                              return side_file::Rewrite{pretty(Json(list.phones)), list.damaged};
                          });
    } catch (const std::system_error& e) {
        storageFailure(e);
    }
}

std::vector<PairedPhone> PairingStore::phones() {
    std::lock_guard guard(lock_);
    return readList().phones;
}

std::optional<PairedPhone> PairingStore::phone(std::string_view phoneId) {
    std::lock_guard guard(lock_);
    // Binding the loop to a member of the returned List keeps that whole temporary alive until the
    // loop ends; the match is copied out.
    for (auto& p : readList().phones)
        if (p.phoneId == phoneId) return p;
    return std::nullopt;
}

std::optional<Bytes> PairingStore::token(std::string_view phoneId) { return secrets_->load(phoneId); }

// False also covers TokenState::unknown, so a caller that must tell a locked keyring from a
// missing token needs tokenState.
bool PairingStore::hasToken(std::string_view phoneId) { return tokenState(phoneId) == TokenState::stored; }

// "missing" means the store returned nothing, "unknown" that it threw, as KeychainSecretStore does
// for a locked keyring. FileSecretStore::load turns file system errors into nothing, so they
// appear here as missing.
PairingStore::TokenState PairingStore::tokenState(std::string_view phoneId) {
    try {
        return secrets_->load(phoneId) ? TokenState::stored : TokenState::missing;
    } catch (const std::exception&) {
        return TokenState::unknown;
    }
}

void PairingStore::save(const PairedPhone& phone, std::span<const std::uint8_t> token) {
    // The token goes first: if the secret store throws, the list stays as it was and no new phone
    // is listed without a token.
    secrets_->save(token, phone.phoneId);
    std::lock_guard guard(lock_);
    changeList([&](List& list) {
        PairedPhone record = phone;
        // Pairing again without sync settings keeps the old ones, together with the last sync
        // time. A record that brings its own settings is stored as given, its lastSync included.
        if (!record.sync) {
            const auto old = std::find_if(list.phones.begin(), list.phones.end(),
                                          [&](const PairedPhone& p) { return p.phoneId == phone.phoneId; });
            if (old != list.phones.end()) {
                record.sync = old->sync;
                record.lastSync = old->lastSync;
            }
        }
        // Erasing every entry with this id before appending leaves exactly one, and moves a phone
        // that was paired again to the end of the list.
        std::erase_if(list.phones, [&](const PairedPhone& p) { return p.phoneId == phone.phoneId; });
        list.phones.push_back(std::move(record));
        return true;
    });
}

void PairingStore::update(std::string_view phoneId, const std::function<void(PairedPhone&)>& change) {
    std::lock_guard guard(lock_);
    // No folder, no phone: nothing to change, and nothing made for it.
    std::error_code ec;
    if (!std::filesystem::exists(directory_ / kPhonesFile, ec)) return;
    changeList([&](List& list) {
        for (auto& p : list.phones) {
            if (p.phoneId != phoneId) continue;
            // The callback gets a copy, so if it throws, the entry is not half changed. Id, key
            // fingerprint and pairing time are put back from the original afterwards, so whatever
            // the callback does to them is dropped. It runs with lock_ held.
            PairedPhone changed = p;
            change(changed);
            changed.phoneId = p.phoneId;
            changed.keyFingerprintHex = p.keyFingerprintHex;
            changed.pairedAt = p.pairedAt;
            p = std::move(changed);
            return true;
        }
        // An unknown id, or a damaged list, which decodes as empty, ends here and asks for no
        // rewrite.
        return false;
    });
}

void PairingStore::remove(std::string_view phoneId) {
    // The token goes first: if the secret store throws, the phone stays listed and the removal can
    // be tried again.
    secrets_->remove(phoneId);
    std::lock_guard guard(lock_);
    changeList([&](List& list) {
        std::erase_if(list.phones, [&](const PairedPhone& p) { return p.phoneId == phoneId; });
        // Returned even when no entry matched, so the list is written again in either case.
        return true;
    });
}

}  // namespace zorbits
