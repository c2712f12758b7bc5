// The computer's memory of its phones: PairedPhone records in "phones.json", the
// computer's own identifier in "mac.json" (both in one folder), and each phone's bearer
// token in a SecretStore.
//
// One PairingStore serves the whole application (the facade owns it, shared by
// reference); the command line has its own with its own folder. It keeps no copy of
// either file: every operation reads afresh and every change rewrites the file whole,
// atomically (0600, fsync'd). Safe for concurrent calls from any thread and any process:
// each read-modify-write of "phones.json", and the creation of "mac.json", holds the
// store's non-recursive mutex and then an advisory lock on "phones.json.lock" beside
// them, so no change made by one store (in this process or another) is lost to another's.
// Neither lock is held while the secret store works; readers take none (the atomic
// rename means they never see a half-written file).
#pragma once

#include "zorbits/core/bytes.h"
#include "zorbits/core/environment.h"
#include "zorbits/core/file_lock.h"
#include "zorbits/core/side_file.h"
#include "zorbits/model/json.h"
#include "zorbits/model/sync.h"
#include "zorbits/pairing/secret_store.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zorbits {

struct PairedPhone {
    std::string phoneId;                               // as the phone reports it
    std::string name;                                  // mutable
    std::string keyFingerprintHex;                     // 64 lower-case hex digits
    std::chrono::sys_seconds pairedAt{};
    std::optional<SyncSettings> sync;                  // mutable; absent until the user chooses
    std::optional<std::chrono::sys_seconds> lastSync;  // mutable
    std::optional<std::int64_t> statsWrittenThrough;   // mutable; the statistics cursor
    std::optional<std::string> usbSerial;              // mutable; last seen under it

    // `sync`, or an empty selection.
    SyncSettings syncSettings() const { return sync.value_or(SyncSettings{}); }
    // keyFingerprintHex as bytes; empty when it is not valid hex.
    Bytes keyFingerprint() const { return fromHex(keyFingerprintHex).value_or(Bytes{}); }

    bool operator==(const PairedPhone&) const = default;
};

class PairingStore {
public:
    using GetEnv = zorbits::GetEnv;

    // Touches no file.
    PairingStore(std::filesystem::path directory, std::unique_ptr<SecretStore> secrets);
    PairingStore(const PairingStore&) = delete;
    PairingStore& operator=(const PairingStore&) = delete;

    // The application's store: $ZORBITS_HOME, else the XDG data folder + "Zorbits"; the
    // keychain, or file secrets in "insecure-secrets" when ZORBITS_INSECURE_FILE_SECRETS
    // is exactly "1".
    static std::shared_ptr<PairingStore> standard();
    static std::shared_ptr<PairingStore> standard(const GetEnv& getenv);
    // The command line's store: $ZORBITS_HOME, else the XDG data folder +
    // "Zorbits/command-line"; always file secrets in "tokens".
    static std::shared_ptr<PairingStore> commandLine();
    static std::shared_ptr<PairingStore> commandLine(const GetEnv& getenv);

    const std::filesystem::path& directory() const { return directory_; }
    SecretStore& secrets() const { return *secrets_; }

    // The computer's identifier (a lower-case UUID), made and written on first use.
    // Throws ZorbitsError::storage when it cannot be written.
    std::string macId();
    // All paired phones in the order of pairing. Never fails: a missing, unreadable or
    // undecodable file reads as no phones.
    std::vector<PairedPhone> phones();
    // The first record with that id.
    std::optional<PairedPhone> phone(std::string_view phoneId);

    // The secret store's answer, failures included.
    std::optional<Bytes> token(std::string_view phoneId);
    // True only when the secret store returns a token; a failure counts as false.
    bool hasToken(std::string_view phoneId);
    // Whether the phone's token is stored, told apart from the secret store not answering
    // (a locked keyring, a keyring daemon that does not answer in time, no session bus):
    // `unknown` is no "missing", and a caller asks again later.
    enum class TokenState { stored, missing, unknown };
    TokenState tokenState(std::string_view phoneId);

    // Stores the token, then puts the record at the end of the list (replacing any with
    // the same id). A record without `sync` keeps the old record's `sync` and `lastSync`.
    // A failure to store the token leaves the list untouched.
    void save(const PairedPhone& phone, std::span<const std::uint8_t> token);
    // Applies `change` to the stored record under the lock and rewrites the file; nothing
    // when the phone is not stored. `change` must not call back into the store; phoneId,
    // keyFingerprintHex and pairedAt stay as they were.
    void update(std::string_view phoneId, const std::function<void(PairedPhone&)>& change);
    // Deletes the token, then the record (the file is rewritten even when nothing was
    // removed). A failure to delete the token keeps the record.
    void remove(std::string_view phoneId);

    // The lock of one phone's syncs: a lock file in the store's folder named after the
    // phone's id, held by at most one sync at a time across processes. Nothing when
    // another holder has it. Throws ZorbitsError::storage when it cannot be made.
    std::optional<FileLock> trySyncLock(std::string_view phoneId);

private:
    struct List {
        std::vector<PairedPhone> phones;
        bool damaged = false;  // a file exists that does not decode
    };
    // A file that cannot be read or does not decode reads as no phones, damaged (set aside
    // at the next write).
    static List decodeList(const side_file::Text& file);
    List readList() const;
    // Reads the list afresh under the files' lock and writes what `edit` changed (it says
    // whether it did). Throws ZorbitsError::storage when it cannot be written.
    void changeList(const std::function<bool(List&)>& edit);
    // The folder made, then the lock of the store's files across processes taken.
    FileLock lockFiles() const;

    const std::filesystem::path directory_;
    const std::unique_ptr<SecretStore> secrets_;
    std::mutex lock_;
};

// The record's form in "phones.json": the field names as keys, absent optional values
// left out, dates as below. Decoding is strict (json::DecodeError).
void to_json(Json& j, const PairedPhone& v);
void from_json(const Json& j, PairedPhone& v);

// ISO 8601 in UTC with whole seconds and "Z", e.g. "2025-03-01T18:04:05Z".
std::string isoDateTime(std::chrono::sys_seconds time);
// The reverse, for exactly that form; nothing for anything else.
std::optional<std::chrono::sys_seconds> parseIsoDateTime(std::string_view text);

}  // namespace zorbits
