#include "zorbits/pairing/keychain_secret_store.h"

#include "zorbits/core/error.h"

#include <fmt/format.h>
#include <libsecret/secret.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

namespace zorbits {
namespace {

constexpr const char* kLabel = "Zorbits! pairing";

const SecretSchema* tokenSchema() {
    static const SecretSchema schema = [] {
        SecretSchema s{};
        s.name = "app.zorbits.desktop.AuthToken";
        // Items are found by service and account alone, whatever schema name wrote them.
        s.flags = SECRET_SCHEMA_DONT_MATCH_NAME;
        s.attributes[0] = {"service", SECRET_SCHEMA_ATTRIBUTE_STRING};
        s.attributes[1] = {"account", SECRET_SCHEMA_ATTRIBUTE_STRING};
        return s;
    }();
    return &schema;
}

// One operation's time limit: a cancellable that a timer thread cancels when the limit
// passes. libsecret and GDBus give up on a cancelled call at once, which is the only way
// out of a call on a stopped bus.
class Deadline {
public:
    explicit Deadline(std::chrono::milliseconds limit) : cancellable_(g_cancellable_new()) {
        timer_ = std::thread([this, limit] {
            std::unique_lock lock(mutex_);
            if (changed_.wait_for(lock, limit, [this] { return finished_; })) return;
            expired_ = true;
            lock.unlock();
            g_cancellable_cancel(cancellable_);
        });
    }
    ~Deadline() {
        {
            std::lock_guard lock(mutex_);
            finished_ = true;
        }
        changed_.notify_all();
        timer_.join();
        g_object_unref(cancellable_);
    }
    Deadline(const Deadline&) = delete;
    Deadline& operator=(const Deadline&) = delete;

    GCancellable* cancellable() const { return cancellable_; }
    bool expired() const {
        std::lock_guard lock(mutex_);
        return expired_;
    }

private:
    GCancellable* cancellable_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    bool finished_ = false;
    bool expired_ = false;
    std::thread timer_;
};

struct GErrorFree {
    void operator()(GError* e) const { g_error_free(e); }
};
using ErrorPtr = std::unique_ptr<GError, GErrorFree>;

class Call {
public:
    explicit Call(std::chrono::milliseconds limit) : limit_(limit), deadline_(limit) {}
    ~Call() {
        if (bus_) g_object_unref(bus_);
    }
    Call(const Call&) = delete;
    Call& operator=(const Call&) = delete;

    GCancellable* cancellable() const { return deadline_.cancellable(); }

    // GDBus ends the whole process (exit-on-close) when its shared session connection
    // closes, as it does when the bus or the keyring goes away. Switch that off on the
    // connection libsecret is about to share, and hold it while libsecret works.
    void connect() {
        GError* raw = nullptr;
        bus_ = g_bus_get_sync(G_BUS_TYPE_SESSION, cancellable(), &raw);
        if (!bus_) fail(raw);
        g_dbus_connection_set_exit_on_close(bus_, FALSE);
    }

    [[noreturn]] void fail(GError* raw) const {
        ErrorPtr error(raw);
        if (deadline_.expired() || (error && g_error_matches(error.get(), G_IO_ERROR, G_IO_ERROR_CANCELLED)))
            throw ZorbitsError::storage(fmt::format("Keychain error: no answer from the Secret Service within {} s",
                                                    static_cast<double>(limit_.count()) / 1000.0));
        if (!error) throw ZorbitsError::storage("Keychain error: the Secret Service failed without a reason");
        throw ZorbitsError::storage(fmt::format("Keychain error {}: {}", error->code, error->message));
    }

    // A locked collection hides its items from a lookup, which then looks like "no token";
    // it has to be asked. No default collection at all is not locked.
    void failIfLocked() const {
        GError* raw = nullptr;
        SecretService* service = secret_service_get_sync(SECRET_SERVICE_NONE, cancellable(), &raw);
        if (!service) fail(raw);
        SecretCollection* collection = secret_collection_for_alias_sync(service, SECRET_COLLECTION_DEFAULT,
                                                                        SECRET_COLLECTION_NONE, cancellable(), &raw);
        g_object_unref(service);
        if (!collection) {
            if (raw) fail(raw);
            return;
        }
        const bool locked = secret_collection_get_locked(collection);
        g_object_unref(collection);
        if (locked) throw ZorbitsError::storage("Keychain error: the keyring is locked");
    }

private:
    std::chrono::milliseconds limit_;
    Deadline deadline_;
    GDBusConnection* bus_ = nullptr;
};

// D-Bus strings are UTF-8 without NUL; libsecret asserts rather than fails on others.
bool isAttributeText(std::string_view text) {
    return text.find('\0') == std::string_view::npos &&
           g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr);
}

// Deletes the phone's items after making sure the keyring is open (a locked one would
// ask to be unlocked). Failures other than the lock and the time limit count only when
// `strict`.
void clearItem(const Call& call, const std::string& service, const std::string& account, bool strict) {
    call.failIfLocked();
    GError* raw = nullptr;
    secret_password_clear_sync(tokenSchema(), call.cancellable(), &raw, "service", service.c_str(), "account",
                               account.c_str(), nullptr);
    if (!raw) return;
    if (strict || g_error_matches(raw, G_IO_ERROR, G_IO_ERROR_CANCELLED)) call.fail(raw);
    g_error_free(raw);
}

}  // namespace

void KeychainSecretStore::save(std::span<const std::uint8_t> token, std::string_view phoneId) {
    if (!isAttributeText(phoneId)) throw ZorbitsError::storage("Keychain error: the phone's id is not valid text");
    const std::string account(phoneId);
    Call call(timeout_);
    call.connect();
    // Any earlier item goes first, so exactly one item per phone remains; only a time-out
    // of that step matters.
    clearItem(call, service_, account, false);
    GError* raw = nullptr;
    SecretValue* value = secret_value_new(reinterpret_cast<const gchar*>(token.data()),
                                          static_cast<gssize>(token.size()), "application/octet-stream");
    const gboolean stored =
        secret_password_store_binary_sync(tokenSchema(), SECRET_COLLECTION_DEFAULT, kLabel, value, call.cancellable(),
                                          &raw, "service", service_.c_str(), "account", account.c_str(), nullptr);
    secret_value_unref(value);
    if (!stored) call.fail(raw);
}

std::optional<Bytes> KeychainSecretStore::load(std::string_view phoneId) {
    if (!isAttributeText(phoneId)) return std::nullopt;
    const std::string account(phoneId);
    Call call(timeout_);
    call.connect();
    GError* raw = nullptr;
    SecretValue* value = secret_password_lookup_binary_sync(tokenSchema(), call.cancellable(), &raw, "service",
                                                            service_.c_str(), "account", account.c_str(), nullptr);
    if (raw) call.fail(raw);
    if (!value) {
        call.failIfLocked();
        return std::nullopt;
    }
    gsize length = 0;
    const gchar* data = secret_value_get(value, &length);
    Bytes token(reinterpret_cast<const std::uint8_t*>(data), reinterpret_cast<const std::uint8_t*>(data) + length);
    secret_value_unref(value);
    return token;
}

void KeychainSecretStore::remove(std::string_view phoneId) {
    if (!isAttributeText(phoneId)) return;
    Call call(timeout_);
    call.connect();
    clearItem(call, service_, std::string(phoneId), true);
}

}  // namespace zorbits
