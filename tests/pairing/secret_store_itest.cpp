// The SecretStore contract, run against both implementations: the keychain store on the
// real gnome-keyring of the keyring fixture, the file store on a private folder. Then the
// file store's own rules: permissions, and its refusal of phone ids that are not plain
// file names. The keychain's failures are in keychain_failures_itest.cpp.
#include "zorbits/core/error.h"
#include "zorbits/pairing/file_secret_store.h"
#include "zorbits/pairing/keychain_secret_store.h"

#include "support/temp_dir.h"
#include "support/test_env.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <sys/stat.h>

namespace zorbits {
namespace {

using namespace std::chrono;
using test::TempDir;

// Steps of 37 give neighbouring bytes different values, so a shifted or shortened token can't pass
// for the right one. The sum wraps at 256: with seed 1, byte 7 is 1 + 259 = 260, stored as 4.
// Different seeds give different tokens through the bytes between the two fixed ends.
Bytes tokenBytes(std::uint8_t seed) {
    Bytes token(32);
    for (std::size_t i = 0; i < token.size(); ++i) token[i] = static_cast<std::uint8_t>(seed + i * 37);
    token[0] = 0x00;  // raw bytes, not text: NUL and 0xff survive
    token[31] = 0xff;
    return token;
}

// GoogleTest finds PrintTo by the argument's type and shows the name in its messages; the function
// member has no readable form.
struct StoreFactory {
    std::string name;
    std::function<std::unique_ptr<SecretStore>(const TempDir&)> make;
    friend void PrintTo(const StoreFactory& f, std::ostream* out) { *out << f.name; }
};

class SecretStoreContract : public ::testing::TestWithParam<StoreFactory> {
protected:
    void SetUp() override {
        // The environment is set before the store is made, so that nothing is built against the
        // surroundings the test was started from.
        test::useTestEnv("keyring");
        store = GetParam().make(dir);
    }
    // Tests of several processes share one keyring: each uses ids of its own.
    std::string id(std::string_view name) const {
        // The name of a parameterised test contains a slash, as in "MissingTokenIsNothing/Files".
        // It becomes a hyphen because the file store refuses ids with a slash. The process id
        // keeps parallel runs apart.
        std::string test = ::testing::UnitTest::GetInstance()->current_test_info()->name();
        std::replace(test.begin(), test.end(), '/', '-');
        return std::string(name) + "-" + test + "-" + std::to_string(::getpid());
    }
    // Declared before the store, so it is destroyed after it and the folder lasts as long as the
    // store does.
    TempDir dir;
    std::unique_ptr<SecretStore> store;
};

TEST_P(SecretStoreContract, SavedTokenLoadsBackByteForByte) {
    store->save(tokenBytes(1), id("a"));
    EXPECT_EQ(store->load(id("a")), tokenBytes(1));
}

TEST_P(SecretStoreContract, SavingAgainReplacesTheToken) {
    store->save(tokenBytes(1), id("a"));
    store->save(tokenBytes(2), id("a"));
    EXPECT_EQ(store->load(id("a")), tokenBytes(2));
}

TEST_P(SecretStoreContract, MissingTokenIsNothing) { EXPECT_EQ(store->load(id("never-saved")), std::nullopt); }

TEST_P(SecretStoreContract, RemoveDeletesOnlyThatPhoneAndAMissingOneIsNoError) {
    store->save(tokenBytes(1), id("a"));
    store->save(tokenBytes(2), id("b"));
    store->remove(id("a"));
    EXPECT_EQ(store->load(id("a")), std::nullopt);
    EXPECT_EQ(store->load(id("b")), tokenBytes(2));
    // The second removal of the same id, and one of an id that was never stored, must both pass
    // without an error.
    store->remove(id("a"));
    store->remove(id("never-saved"));
    store->remove(id("b"));
}

INSTANTIATE_TEST_SUITE_P(
    Stores, SecretStoreContract,
    ::testing::Values(StoreFactory{"Keychain",
                                   [](const TempDir&) {
                                       // A service name of the tests' own, different from the
                                       // desktop app's, keeps these tokens apart from those of an
                                       // installed app.
                                       return std::make_unique<KeychainSecretStore>("app.zorbits.test.auth-token");
                                   }},
                      StoreFactory{"Files",
                                   [](const TempDir& d) { return std::make_unique<FileSecretStore>(d / "secrets"); }}),
    [](const auto& info) { return info.param.name; });

TEST(FileSecretStore, FolderIsOwnerOnlyAndTokenFilesAre0600EvenUnderAWideUmask) {
    TempDir dir;
    // With a umask of 0 nothing is masked, so the modes checked below are those the store asks for
    // itself. The umask belongs to the whole process and is put back before the assertions, which
    // may return early.
    const mode_t old = ::umask(0);
    FileSecretStore store(dir / "deep" / "secrets");
    store.save(tokenBytes(1), "p1");
    ::umask(old);
    struct stat folder{}, file{};
    ASSERT_EQ(::stat((dir / "deep" / "secrets").c_str(), &folder), 0);
    ASSERT_EQ(::stat((dir / "deep" / "secrets" / "p1").c_str(), &file), 0);
    // 07777 takes in the set-id and sticky bits as well, so these must be clear too.
    EXPECT_EQ(folder.st_mode & 07777, 0700u);
    EXPECT_EQ(file.st_mode & 07777, 0600u);
    // Exactly one entry: the token, with no temporary file left beside it.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir / "deep" / "secrets"), {}), 1);
}

TEST(FileSecretStore, PhoneIdThatIsNoPlainFileNameIsRefusedAndNothingIsWritten) {
    TempDir dir;
    FileSecretStore store(dir / "secrets");
    // The length is given because a string made from the bare literal would end at the NUL and be
    // "a", a valid name.
    const std::string nul("a\0b", 3);
    for (const std::string& bad : {std::string(""), std::string("."), std::string(".."), std::string("../escape"),
                                   std::string("a/b"), std::string("/abs"), nul, std::string(256, 'x')}) {
        try {
            store.save(tokenBytes(1), bad);
            ADD_FAILURE() << "no error for " << bad;
        } catch (const ZorbitsError& e) {
            EXPECT_TRUE(e.is<ZorbitsError::Storage>());
            EXPECT_NE(std::string(e.what()).find("can't name a token file"), std::string::npos) << e.what();
        }
        // A refused id is an error for save alone: load finds nothing and remove passes quietly,
        // since no such token can have been stored.
        EXPECT_EQ(store.load(bad), std::nullopt);
        store.remove(bad);
    }
    // The id is checked before the folder is made, so a refused save leaves no trace, inside the
    // folder or next to it.
    EXPECT_FALSE(std::filesystem::exists(dir / "secrets"));
    EXPECT_FALSE(std::filesystem::exists(dir / "escape"));

    // The longest name accepted, one character below the refused 256. Three dots are an ordinary
    // file name, unlike one or two.
    store.save(tokenBytes(1), std::string(255, 'x'));
    store.save(tokenBytes(2), "...");
    EXPECT_EQ(store.load("..."), tokenBytes(2));
}

TEST(FileSecretStore, UnreadableTokenIsNothing) {
    TempDir dir;
    FileSecretStore store(dir / "secrets");
    // A folder where the token file would be makes reading fail even for root, who could read a
    // file without permissions.
    std::filesystem::create_directories(dir / "secrets" / "folder-not-file");
    EXPECT_EQ(store.load("folder-not-file"), std::nullopt);
}

}  // namespace
}  // namespace zorbits
