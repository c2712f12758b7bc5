// KeychainSecretStore's failures, each on a gnome-keyring of the test's own
// (PrivateTestEnv): a locked keyring, no session bus, a stopped bus, a bus that goes
// away. GDBus and libsecret keep one session connection per process, so each case needs a
// process of its own, as ctest runs them (by hand: one --gtest_filter at a time).
#include "zorbits/core/error.h"
#include "zorbits/pairing/keychain_secret_store.h"
#include "zorbits/pairing/pairing_store.h"

#include "support/child_process.h"
#include "support/private_env.h"
#include "support/temp_dir.h"

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <csignal>
#include <functional>

namespace zorbits {
namespace {

using namespace std::chrono;
using test::ChildProcess;
using test::TempDir;

const Bytes kToken(32, 0xa5);

// A keyring of the test's own, for the failures that would spoil the shared one.
class PrivateKeyring : public test::PrivateTestEnv {
public:
    PrivateKeyring() : PrivateTestEnv("keyring"), address(vars().at("DBUS_SESSION_BUS_ADDRESS")) {
        use();
        ::unsetenv("DISPLAY");
    }
    void lockDefaultCollection() const {
        ChildProcess lock({"dbus-send", "--bus=" + address, "--print-reply", "--dest=org.freedesktop.secrets",
                           "/org/freedesktop/secrets", "org.freedesktop.Secret.Service.Lock",
                           "array:objpath:/org/freedesktop/secrets/collection/login"});
        ASSERT_EQ(lock.waitExit(seconds(10)), 0) << lock.output();
    }
    pid_t busPid() const { return pid("dbus.pid"); }

    const std::string address;
};

void expectStorage(const std::function<void()>& call, std::string_view text) {
    try {
        call();
        ADD_FAILURE() << "no error";
    } catch (const ZorbitsError& e) {
        ASSERT_TRUE(e.is<ZorbitsError::Storage>()) << e.what();
        EXPECT_NE(std::string(e.what()).find(text), std::string::npos) << e.what();
    }
}

TEST(KeychainSecretStore, LockedKeyringIsAFailureNotNothing) {
    PrivateKeyring keyring;
    KeychainSecretStore store("app.zorbits.test.auth-token");
    store.save(kToken, "locked-phone");
    keyring.lockDefaultCollection();

    expectStorage([&] { store.load("locked-phone"); }, "Keychain error: the keyring is locked");
    expectStorage([&] { store.load("other-phone"); }, "Keychain error: the keyring is locked");
    expectStorage([&] { store.save(kToken, "locked-phone"); }, "the keyring is locked");
    expectStorage([&] { store.remove("locked-phone"); }, "the keyring is locked");

    // The pairing store over it: a locked keyring is "could not ask", never "no token".
    TempDir dir;
    PairingStore pairing(dir.path(), std::make_unique<KeychainSecretStore>("app.zorbits.test.auth-token"));
    EXPECT_EQ(pairing.tokenState("locked-phone"), PairingStore::TokenState::unknown);
    EXPECT_EQ(pairing.tokenState("other-phone"), PairingStore::TokenState::unknown);
    EXPECT_FALSE(pairing.hasToken("locked-phone"));
}

TEST(KeychainSecretStore, NoSessionBusFailsAtOnce) {
    TempDir dir;
    ::setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + (dir / "no-bus").string()).c_str(), 1);
    ::unsetenv("DISPLAY");
    KeychainSecretStore store("app.zorbits.test.auth-token");
    const auto start = steady_clock::now();
    expectStorage([&] { store.load("p1"); }, "Keychain error ");
    expectStorage([&] { store.save(kToken, "p1"); }, "Keychain error ");
    EXPECT_LT(steady_clock::now() - start, seconds(2));
}

TEST(KeychainSecretStore, StoppedBusFailsWhenItsTimeLimitPasses) {
    PrivateKeyring keyring;
    // Connected while the bus answered, with the default time limit (a loaded machine may
    // take a while for the first call).
    KeychainSecretStore("app.zorbits.test.auth-token").save(kToken, "p1");
    KeychainSecretStore store("app.zorbits.test.auth-token", milliseconds(700));
    ASSERT_EQ(::kill(keyring.busPid(), SIGSTOP), 0);

    const auto start = steady_clock::now();
    expectStorage([&] { store.load("p1"); }, "no answer from the Secret Service within 0.7 s");
    const auto took = steady_clock::now() - start;
    EXPECT_GE(took, milliseconds(600));
    EXPECT_LT(took, seconds(3));
}

TEST(KeychainSecretStore, StoppedBusBeforeTheFirstCallFailsWhenItsTimeLimitPasses) {
    PrivateKeyring keyring;
    ASSERT_EQ(::kill(keyring.busPid(), SIGSTOP), 0);
    KeychainSecretStore store("app.zorbits.test.auth-token", milliseconds(700));
    const auto start = steady_clock::now();
    expectStorage([&] { store.save(kToken, "p1"); }, "no answer from the Secret Service");
    EXPECT_LT(steady_clock::now() - start, seconds(3));
}

TEST(KeychainSecretStore, ProcessOutlivesItsSessionBus) {
    auto keyring = std::make_unique<PrivateKeyring>();
    KeychainSecretStore store("app.zorbits.test.auth-token");
    store.save(kToken, "p1");
    keyring.reset();
    // GDBus reports the closed connection on the default main context, which a desktop
    // application runs (Qt's event loop is GLib's); with exit-on-close left on, this is
    // where the process would be ended.
    bool ran = false;
    g_timeout_add(
        500, [](gpointer flag) { return *static_cast<bool*>(flag) = true, G_SOURCE_REMOVE; }, &ran);
    while (!ran) g_main_context_iteration(nullptr, TRUE);
    expectStorage([&] { store.load("p1"); }, "Keychain error ");
}

}  // namespace
}  // namespace zorbits
