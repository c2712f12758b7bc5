// KeychainSecretStore: tokens in the desktop's Secret Service (GNOME Keyring, KWallet)
// through libsecret, one item per phone in the default collection: attributes service
// (the application identifier + ".auth-token") and account (the phone id), label
// "Zorbits! pairing", the raw 32-byte token as the secret.
//
// A missing item is "no token"; a locked keyring and every other failure of the service
// throw ZorbitsError::storage("Keychain error ..."). Every call is bounded: the Secret
// Service is reached over D-Bus, and a stopped bus or a wedged keyring daemon would
// otherwise block the caller for good; past `timeout` an operation throws storage.
// Safe for concurrent calls from any thread. Needs no display: with none the service
// never prompts, and a keyring that would need unlocking is reported as locked.
#pragma once

#include "zorbits/pairing/secret_store.h"

#include <chrono>
#include <string>

namespace zorbits {

// The application's reverse-domain identifier.
inline constexpr const char* kApplicationIdentifier = "app.zorbits.desktop";

class KeychainSecretStore final : public SecretStore {
public:
    static constexpr std::chrono::milliseconds kDefaultTimeout{5000};

    KeychainSecretStore() : KeychainSecretStore(std::string(kApplicationIdentifier) + ".auth-token") {}
    explicit KeychainSecretStore(std::string service, std::chrono::milliseconds timeout = kDefaultTimeout)
        : service_(std::move(service)), timeout_(timeout) {}

    const std::string& service() const { return service_; }

    void save(std::span<const std::uint8_t> token, std::string_view phoneId) override;
    std::optional<Bytes> load(std::string_view phoneId) override;
    void remove(std::string_view phoneId) override;

private:
    std::string service_;
    std::chrono::milliseconds timeout_;
};

}  // namespace zorbits
