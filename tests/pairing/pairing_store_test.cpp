/*
 * Checks the pairing store's rules on real files: what is written to phones.json and mac.json, how
 * damaged files, failing secrets and concurrent writers are handled, and which folder and secret
 * store the environment selects. The fixture joins a store on a fresh temporary folder with an
 * in-memory secret store whose failures can be switched on. A test drives the store's public calls
 * and then looks at the files or the token map behind them. The dates and the display name are
 * tested as plain functions, with the environment passed in as a lookup function instead of the
 * process's own variables.
 */
#include "zorbits/core/error.h"
#include "zorbits/pairing/file_secret_store.h"
#include "zorbits/pairing/keychain_secret_store.h"
#include "zorbits/pairing/mac_name.h"
#include "zorbits/pairing/pairing_store.h"

#include "support/forked.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <fstream>
#include <map>
#include <sstream>
#include <sys/stat.h>
#include <thread>

namespace zorbits {
namespace {

using namespace std::chrono;
using test::TempDir;

// Binary mode keeps the comparison exact to the byte. A file that can't be opened gives an empty
// string and no error, so a missing file shows up as a failed comparison.
std::string readText(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The temporary stream closes at the end of the statement, so the text is in the file when this
// returns. The parent folder must exist already: a failed open is silent here.
void writeText(const std::filesystem::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

// sys_days turns the calendar date into days since 1970 and the time of day is added to that.
// Nothing checks the date, so callers pass real ones.
sys_seconds at(int y, unsigned m, unsigned d, int h, int mi, int s) {
    return sys_days{year{y} / month{m} / day{d}} + hours{h} + minutes{mi} + seconds{s};
}

// A record with its optional fields unset, so a test can tell what the store added by itself. The
// date is fixed, so two calls with the same arguments compare equal. The 64 hex digits have the
// length of a 32-byte fingerprint.
PairedPhone record(std::string id, std::string name = "Pixel") {
    PairedPhone p;
    p.phoneId = std::move(id);
    p.name = std::move(name);
    p.keyFingerprintHex = std::string(64, 'a');
    p.pairedAt = at(2025, 3, 1, 18, 4, 5);
    return p;
}

const Bytes kToken(32, 0x5a);

// Secrets kept in memory, for the store's own rules; the real stores have their own suite.
// Safe for concurrent calls, as every secret store must be (tests read `tokens` when no
// other thread runs).
class MemorySecrets final : public SecretStore {
public:
    void save(std::span<const std::uint8_t> token, std::string_view id) override {
        // Thrown before the map is touched, so a failed save leaves an earlier token in place.
        if (failSave) throw ZorbitsError::storage("Keychain error -1");
        std::lock_guard lock(mutex_);
        tokens[std::string(id)] = Bytes(token.begin(), token.end());
    }
    std::optional<Bytes> load(std::string_view id) override {
        // A failure throws while a missing token returns nothing. The store's tokenState has to
        // keep these two apart.
        if (failLoad) throw ZorbitsError::storage("Keychain error -2");
        std::lock_guard lock(mutex_);
        auto it = tokens.find(std::string(id));
        if (it == tokens.end()) return std::nullopt;
        return it->second;
    }
    void remove(std::string_view id) override {
        if (failRemove) throw ZorbitsError::storage("Keychain error -3");
        std::lock_guard lock(mutex_);
        tokens.erase(std::string(id));
    }
    std::map<std::string, Bytes> tokens;
    // Plain flags read outside the lock: set them only while no other thread is calling.
    bool failSave = false, failLoad = false, failRemove = false;

private:
    std::mutex mutex_;
};

struct StoreTest : ::testing::Test {
    TempDir dir;
    // The store owns this object; the raw pointer is kept as a way to its flags and tokens and
    // must not be deleted here. Members are initialised in the order of declaration, so this has
    // to stay above the store that takes it over, and the folder above both.
    MemorySecrets* secrets = new MemorySecrets;
    PairingStore store{dir.path() / "store", std::unique_ptr<SecretStore>(secrets)};
    std::filesystem::path phonesFile() const { return dir.path() / "store" / "phones.json"; }
};

TEST_F(StoreTest, EmptyFolderHasNoPhonesAndMakesOneMacIdOnFirstUse) {
    EXPECT_TRUE(store.phones().empty());
    EXPECT_FALSE(store.phone("p1"));
    // Looking for phones must leave the disk untouched; the folder first appears when macId() has
    // an id to write.
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "store"));

    const std::string id = store.macId();
    ASSERT_EQ(id.size(), 36u);
    EXPECT_EQ(readText(dir.path() / "store" / "mac.json"), "{\"macId\":\"" + id + "\"}");
    EXPECT_EQ(store.macId(), id);
    // perms::all covers the nine read, write and execute bits, so this demands exactly 0600: one
    // bit for group or others would fail it.
    EXPECT_EQ(std::filesystem::status(dir.path() / "store" / "mac.json").permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
}

TEST_F(StoreTest, DamagedMacFileGetsANewIdAndIsKeptAside) {
    std::filesystem::create_directories(dir.path() / "store");
    // Three kinds of damage: JSON that is cut off, good JSON whose id is no UUID, and the wrong
    // outer type. The passes share one folder, so the later ones also show that an older .damaged
    // file gives way to the newer text.
    for (const std::string damaged : {"{\"macId\":", "{\"macId\":\"NOT-A-UUID\"}", "[]"}) {
        writeText(dir.path() / "store" / "mac.json", damaged);
        const std::string id = store.macId();
        EXPECT_EQ(id.size(), 36u) << damaged;
        EXPECT_EQ(readText(dir.path() / "store" / "mac.json.damaged"), damaged);
        // The same id on a second call shows that the replacement was written down and is not made
        // up afresh per call.
        EXPECT_EQ(store.macId(), id);
    }
}

TEST_F(StoreTest, PhonesFileIsPrettySortedWithZuluDatesAndNoAbsentKeys) {
    PairedPhone full = record("p1");
    full.sync = SyncSettings{true, {"PL1"}, {"Ada"}};
    full.lastSync = at(2025, 3, 2, 7, 0, 9);
    full.statsWrittenThrough = 42;
    full.usbSerial = "R58M";
    store.save(full, kToken);
    store.save(record("p2", "Bare"), kToken);

    const std::string text = readText(phonesFile());
    // The four spaces before the keys and the two before the closing brace come from a two-space
    // indent inside the outer array. The object is matched as one block, so an added key, a null
    // for an unset field or another key order would break the match.
    const std::string bare = R"({
    "keyFingerprintHex": "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa",
    "name": "Bare",
    "pairedAt": "2025-03-01T18:04:05Z",
    "phoneId": "p2"
  })";
    EXPECT_NE(text.find(bare), std::string::npos) << text;
    EXPECT_NE(text.find("\"lastSync\": \"2025-03-02T07:00:09Z\""), std::string::npos);
    EXPECT_NE(text.find("\"statsWrittenThrough\": 42"), std::string::npos);
    EXPECT_LT(text.find("\"lastSync\""), text.find("\"usbSerial\""));
    EXPECT_EQ(store.phones(), (std::vector<PairedPhone>{full, record("p2", "Bare")}));
    EXPECT_EQ(std::filesystem::status(phonesFile()).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
}

TEST_F(StoreTest, RecordWithoutOptionalKeysReadsAsAbsentAndIsWrittenBackWithout) {
    std::filesystem::create_directories(phonesFile().parent_path());
    // Two ways to be absent in one record: sync is an explicit null, while the other optional keys
    // are missing altogether.
    writeText(phonesFile(), R"([{"phoneId":"p1","name":"Old","keyFingerprintHex":"00ff","pairedAt":"2024-12-31T23:59:59Z","sync":null}])");
    const auto p = store.phone("p1");
    ASSERT_TRUE(p);
    EXPECT_FALSE(p->sync);
    EXPECT_FALSE(p->lastSync);
    EXPECT_FALSE(p->statsWrittenThrough);
    EXPECT_FALSE(p->usbSerial);
    // syncSettings() can be asked even when no selection is stored; it then answers with one that
    // is not the entire library.
    EXPECT_FALSE(p->syncSettings().entireLibrary);
    EXPECT_EQ(p->keyFingerprint(), (Bytes{0x00, 0xff}));
    EXPECT_EQ(p->pairedAt, at(2024, 12, 31, 23, 59, 59));

    // An update rewrites the file from the parsed records, which is what drops the explicit null
    // that was read.
    store.update("p1", [](PairedPhone& phone) { phone.name = "New"; });
    const std::string text = readText(phonesFile());
    for (const char* key : {"sync", "lastSync", "statsWrittenThrough", "usbSerial", "null"})
        EXPECT_EQ(text.find(key), std::string::npos) << key;
    EXPECT_EQ(store.phone("p1")->name, "New");
}

TEST_F(StoreTest, DamagedPhonesFileReadsEmptyAndIsKeptAsideWhenReplaced) {
    std::filesystem::create_directories(phonesFile().parent_path());
    // Cut-off JSON, an object where a list belongs, and a record whose date has a space for the T
    // and no Z. The last shows that one bad record makes the whole list read as empty.
    for (const std::string damaged :
         {"[{\"phoneId\":", "{}", "[{\"phoneId\":\"p0\",\"name\":\"x\",\"keyFingerprintHex\":\"\",\"pairedAt\":\"2025-03-01 18:04:05\"}]"}) {
        writeText(phonesFile(), damaged);
        EXPECT_TRUE(store.phones().empty()) << damaged;
        // The new list starts from nothing, without p0 from the damaged text. That text must
        // survive under the .damaged name, or the save would destroy what a user could still
        // recover by hand.
        store.save(record("p1"), kToken);
        EXPECT_EQ(store.phones(), std::vector<PairedPhone>{record("p1")});
        EXPECT_EQ(readText(phonesFile().string() + ".damaged"), damaged);
    }
}

TEST_F(StoreTest, PairingAgainKeepsTheSelectionButNotTheCursorOrSerialAndMovesToTheEnd) {
    PairedPhone first = record("p1");
    first.sync = SyncSettings{false, {"PL1"}, {}};
    first.lastSync = at(2025, 3, 2, 0, 0, 0);
    first.statsWrittenThrough = 7;
    first.usbSerial = "R58M";
    store.save(first, kToken);
    store.save(record("p2"), kToken);

    // The new record has no selection, so the stored one and its lastSync carry over, while the
    // statistics cursor 7 and the serial are dropped. The order turns from p1, p2 into p2, p1,
    // since a phone that pairs again goes to the end.
    store.save(record("p1", "Renamed"), Bytes(32, 1));
    auto phones = store.phones();
    ASSERT_EQ(phones.size(), 2u);
    EXPECT_EQ(phones[0].phoneId, "p2");
    EXPECT_EQ(phones[1].name, "Renamed");
    EXPECT_EQ(phones[1].sync, first.sync);
    EXPECT_EQ(phones[1].lastSync, first.lastSync);
    EXPECT_FALSE(phones[1].statsWrittenThrough);
    EXPECT_FALSE(phones[1].usbSerial);
    EXPECT_EQ(secrets->tokens["p1"], Bytes(32, 1));

    // A record that brings its own selection keeps it, and then the stored lastSync is not carried
    // over either.
    PairedPhone chosen = record("p1");
    chosen.sync = SyncSettings{true, {}, {}};
    store.save(chosen, kToken);
    EXPECT_EQ(store.phone("p1")->sync, chosen.sync);
    EXPECT_FALSE(store.phone("p1")->lastSync);
}

TEST_F(StoreTest, UpdateOfAnUnknownPhoneWritesNothingAndKnownFieldsStayFixed) {
    store.update("nobody", [](PairedPhone& p) { p.name = "x"; });
    EXPECT_FALSE(std::filesystem::exists(phonesFile()));

    store.save(record("p1"), kToken);
    // The callback gets a record it can change freely, but the store puts back the id, the
    // fingerprint and the pairing date. Of these four changes just the cursor 99 survives.
    store.update("p1", [](PairedPhone& p) {
        p.phoneId = "other";
        p.keyFingerprintHex = "00";
        p.pairedAt = {};
        p.statsWrittenThrough = 99;
    });
    PairedPhone expected = record("p1");
    expected.statsWrittenThrough = 99;
    EXPECT_EQ(store.phones(), std::vector<PairedPhone>{expected});
}

TEST_F(StoreTest, RemoveDeletesTokenThenRecordAndRewritesEvenWhenAbsent) {
    // Removing an unknown phone still writes the list, which here creates the file with an empty
    // array.
    store.remove("nobody");
    EXPECT_EQ(readText(phonesFile()), "[]");

    store.save(record("p1"), kToken);
    store.save(record("p2"), kToken);
    // The token goes first. When that fails the phone stays listed and the removal can be tried
    // again; in the reverse order a token could be left behind that no listed phone leads to.
    secrets->failRemove = true;
    EXPECT_THROW(store.remove("p1"), ZorbitsError);
    EXPECT_TRUE(store.phone("p1"));
    secrets->failRemove = false;
    store.remove("p1");
    EXPECT_FALSE(store.phone("p1"));
    EXPECT_FALSE(secrets->tokens.count("p1"));
    EXPECT_TRUE(store.phone("p2"));
}

TEST_F(StoreTest, TokenFailuresLeaveTheListAndCountAsNoToken) {
    store.save(record("p1"), kToken);
    secrets->failSave = true;
    // The token is stored before the list changes, so a failure here must not leave a listed phone
    // without a token.
    EXPECT_THROW(store.save(record("p2"), kToken), ZorbitsError);
    EXPECT_EQ(store.phones().size(), 1u);

    EXPECT_TRUE(store.hasToken("p1"));
    EXPECT_FALSE(store.hasToken("p2"));
    EXPECT_EQ(store.tokenState("p1"), PairingStore::TokenState::stored);
    EXPECT_EQ(store.tokenState("p2"), PairingStore::TokenState::missing);
    secrets->failLoad = true;
    // One failing load seen three ways: hasToken folds it into false, tokenState reports unknown,
    // and token lets the error through.
    EXPECT_FALSE(store.hasToken("p1"));
    // Could not ask is not "no token".
    EXPECT_EQ(store.tokenState("p1"), PairingStore::TokenState::unknown);
    EXPECT_EQ(store.tokenState("p2"), PairingStore::TokenState::unknown);
    EXPECT_THROW(store.token("p1"), ZorbitsError);
}

TEST_F(StoreTest, WriteFailureIsAStorageErrorWithThePlatformsWords) {
    writeText(dir.path() / "file", "not a folder");
    // The folder's path leads through a regular file, so creating it fails with "Not a directory".
    // Unlike a folder without write permission, this also fails for root.
    PairingStore blocked(dir.path() / "file" / "store", std::make_unique<MemorySecrets>());
    try {
        blocked.save(record("p1"), kToken);
        FAIL() << "no error";
    } catch (const ZorbitsError& e) {
        ASSERT_TRUE(e.is<ZorbitsError::Storage>());
        // rfind with position 0 can match at the start alone, so a result of 0 means the message
        // begins with this text.
        EXPECT_EQ(std::string(e.what()).rfind("Couldn't save pairing data: ", 0), 0u) << e.what();
        EXPECT_NE(std::string(e.what()).find("Not a directory"), std::string::npos) << e.what();
    }
    EXPECT_THROW(blocked.macId(), ZorbitsError);
}

TEST_F(StoreTest, ConcurrentUpdatesLoseNothingAndReadersNeverSeeAPartialFile) {
    store.save(record("p1"), kToken);
    constexpr int kThreads = 6, kEach = 20;
    std::atomic<bool> done{false};
    std::atomic<int> partial{0};
    std::thread reader([&] {
        while (!done) {
            // A second store on the same folder reads the file as another process would.
            PairingStore other(dir.path() / "store", std::make_unique<MemorySecrets>());
            // A damaged file reads as an empty list, and p1 is in the list from before the reader
            // starts. An empty result therefore means that the file was caught half written or
            // missing.
            if (other.phones().empty()) ++partial;
        }
    });
    std::vector<std::thread> writers;
    for (int t = 0; t < kThreads; ++t) {
        writers.emplace_back([&, t] {
            for (int i = 0; i < kEach; ++i) {
                // The read and the write of the counter must happen under one lock. If two threads
                // both read 5 and both wrote 6, the final sum would fall short of 6 * 20 = 120.
                store.update("p1", [](PairedPhone& p) { p.statsWrittenThrough = p.statsWrittenThrough.value_or(0) + 1; });
                // Runs for i = 0, 5, 10 and 15. The four saves of a thread use one id and replace
                // each other, so each thread adds a single record and the list ends with 1 + 6 =
                // 7.
                if (i % 5 == 0) store.save(record("extra" + std::to_string(t)), kToken);
            }
        });
    }
    // The writers are joined before the flag is set, so the reader keeps reading for as long as
    // they write.
    for (auto& w : writers) w.join();
    done = true;
    reader.join();
    EXPECT_EQ(store.phone("p1")->statsWrittenThrough, kThreads * kEach);
    EXPECT_EQ(store.phones().size(), 1u + kThreads);
    EXPECT_EQ(partial, 0);
    for (auto& entry : std::filesystem::directory_iterator(dir.path() / "store"))
        EXPECT_EQ(entry.path().filename().string().find(".zorbits-tmp"), std::string::npos) << entry.path();
}

TEST_F(StoreTest, ProcessesSideBySideLoseNoUpdateOfEachOther) {
    store.save(record("p1"), kToken);
    constexpr int kProcesses = 4, kEach = 25;
    // A mutex inside one process can't order these writers, so the updates must be guarded across
    // processes too: 4 * 25 = 100 counts and 1 + 4 records. The children's tokens stay in their
    // own memory, which is why the parent checks the list alone.
    ASSERT_EQ(test::runForked(kProcesses,
                              [&](int c) {
                                  // Each process has a store of its own on the folder, as two programs would.
                                  PairingStore mine(dir.path() / "store", std::make_unique<MemorySecrets>());
                                  for (int i = 0; i < kEach; ++i)
                                      mine.update("p1", [](PairedPhone& p) {
                                          p.statsWrittenThrough = p.statsWrittenThrough.value_or(0) + 1;
                                      });
                                  mine.save(record("child" + std::to_string(c)), kToken);
                              }),
              0);
    EXPECT_EQ(store.phone("p1")->statsWrittenThrough, kProcesses * kEach);
    EXPECT_EQ(store.phones().size(), 1u + kProcesses);
}

TEST(IsoDateTime, WritesAndReadsOnlyTheWholeSecondZuluForm) {
    EXPECT_EQ(isoDateTime(at(2025, 3, 1, 18, 4, 5)), "2025-03-01T18:04:05Z");
    EXPECT_EQ(isoDateTime(sys_seconds{}), "1970-01-01T00:00:00Z");
    EXPECT_EQ(parseIsoDateTime("2024-02-29T23:59:59Z"), at(2024, 2, 29, 23, 59, 59));
    // Some of these are traps for lenient number parsing: "+025" has the right width but a sign in
    // place of a digit, and 2025 has no 29 February while 2024 above does.
    for (const char* bad : {"2025-03-01T18:04:05", "2025-03-01T18:04:05.5Z", "2025-03-01T18:04:05+00:00",
                            "2025-02-29T00:00:00Z", "2025-13-01T00:00:00Z", "2025-03-01T24:00:00Z",
                            "2025-03-01t18:04:05Z", " 2025-03-01T18:04:05Z", "+025-03-01T18:04:05Z", ""})
        EXPECT_FALSE(parseIsoDateTime(bad)) << bad;
}

struct EnvCase {
    std::map<std::string, std::string> env;
    std::string directory;
    bool fileSecrets;
};

// The function returned refers to the caller's map, so the map must outlive it, and later changes
// to the map are seen. An absent name gives null and an empty value gives "", two cases the tests
// below tell apart.
PairingStore::GetEnv envOf(const std::map<std::string, std::string>& values) {
    return [&values](const char* name) -> const char* {
        auto it = values.find(name);
        return it == values.end() ? nullptr : it->second.c_str();
    };
}

TEST(StandardStore, FolderAndSecretStoreFollowTheEnvironment) {
    // ZORBITS_HOME is taken as it stands, while the other two get a Zorbits folder of their own
    // below them. A relative XDG_DATA_HOME and an empty ZORBITS_HOME count as unset. File secrets
    // need the exact value "1"; even "1 " with a space leaves the keychain in use.
    const std::vector<EnvCase> cases = {
        {{{"HOME", "/h"}}, "/h/.local/share/Zorbits", false},
        {{{"HOME", "/h"}, {"XDG_DATA_HOME", "/x"}}, "/x/Zorbits", false},
        {{{"HOME", "/h"}, {"XDG_DATA_HOME", "relative"}}, "/h/.local/share/Zorbits", false},
        {{{"HOME", "/h"}, {"ZORBITS_HOME", "/z"}}, "/z", false},
        {{{"HOME", "/h"}, {"ZORBITS_HOME", ""}}, "/h/.local/share/Zorbits", false},
        {{{"ZORBITS_HOME", "/z"}, {"ZORBITS_INSECURE_FILE_SECRETS", "1"}}, "/z", true},
        {{{"ZORBITS_HOME", "/z"}, {"ZORBITS_INSECURE_FILE_SECRETS", "1 "}}, "/z", false},
        {{{"ZORBITS_HOME", "/z"}, {"ZORBITS_INSECURE_FILE_SECRETS", "true"}}, "/z", false},
        {{{"ZORBITS_HOME", "/z"}, {"ZORBITS_INSECURE_FILE_SECRETS", "0"}}, "/z", false},
        {{{"ZORBITS_HOME", "/z"}, {"ZORBITS_INSECURE_FILE_SECRETS", ""}}, "/z", false},
    };
    for (const auto& c : cases) {
        auto store = PairingStore::standard(envOf(c.env));
        EXPECT_EQ(store->directory(), c.directory);
        // The store hands out the base type, so the cast tells which kind was chosen: the one that
        // doesn't fit gives null.
        auto* file = dynamic_cast<FileSecretStore*>(&store->secrets());
        auto* keychain = dynamic_cast<KeychainSecretStore*>(&store->secrets());
        if (c.fileSecrets) {
            ASSERT_TRUE(file) << c.directory;
            EXPECT_EQ(file->directory(), std::filesystem::path(c.directory) / "insecure-secrets");
        } else {
            ASSERT_TRUE(keychain) << c.directory;
            EXPECT_EQ(keychain->service(), "app.zorbits.desktop.auth-token");
        }
    }
}

TEST(CommandLineStore, HasItsOwnFolderAndAlwaysFileSecrets) {
    // With the value "0" the standard store would pick the keychain, so getting files here shows
    // that the command line store doesn't consult the variable.
    const std::map<std::string, std::string> plain = {{"HOME", "/h"}, {"ZORBITS_INSECURE_FILE_SECRETS", "0"}};
    auto store = PairingStore::commandLine(envOf(plain));
    EXPECT_EQ(store->directory(), "/h/.local/share/Zorbits/command-line");
    auto* file = dynamic_cast<FileSecretStore*>(&store->secrets());
    ASSERT_TRUE(file);
    EXPECT_EQ(file->directory(), "/h/.local/share/Zorbits/command-line/tokens");

    const std::map<std::string, std::string> home = {{"ZORBITS_HOME", "/z"}};
    // ZORBITS_HOME replaces the whole path, so no command-line folder is added below it.
    EXPECT_EQ(PairingStore::commandLine(envOf(home))->directory(), "/z");
}

TEST(MacDisplayName, PrefersTheVariableThenThePrettyNameThenTheHostName) {
    TempDir dir;
    const auto info = dir / "machine-info";
    std::map<std::string, std::string> env;
    // Builds the sources anew on each call, so the changes made to the map and the file between
    // the checks take effect.
    auto name = [&](std::optional<std::string> host) {
        return macDisplayName({envOf(env), info, [host] { return host; }});
    };
    EXPECT_EQ(name(std::nullopt), "Computer");
    EXPECT_EQ(name("desk"), "desk");
    // The comment line and the other key are passed over, and the escaped quotes inside the quoted
    // value come out as plain ones.
    writeText(info, "# comment\nICON_NAME=computer\nPRETTY_HOSTNAME=\"Ada's \\\"Desk\\\"\"\n");
    EXPECT_EQ(name("desk"), "Ada's \"Desk\"");
    writeText(info, "PRETTY_HOSTNAME='Studio Mac'\n");
    EXPECT_EQ(name("desk"), "Studio Mac");
    // An empty pretty name counts as none and the host name is next; the empty variable below is
    // treated the same way.
    writeText(info, "PRETTY_HOSTNAME=\n");
    EXPECT_EQ(name("desk"), "desk");
    env["ZORBITS_MAC_NAME"] = "";
    EXPECT_EQ(name("desk"), "desk");
    env["ZORBITS_MAC_NAME"] = "Test Mac";
    EXPECT_EQ(name("desk"), "Test Mac");
}

}  // namespace
}  // namespace zorbits
