// SecretStore: where the bearer token of each paired phone is kept, apart from the list of
// phones. Two implementations: KeychainSecretStore (the desktop's Secret Service) and
// FileSecretStore (private files). The pairing store owns one. Implementations are safe
// for concurrent calls from any thread and never log, print or keep a token elsewhere.
#pragma once

#include "zorbits/core/bytes.h"

#include <optional>
#include <span>
#include <string_view>

namespace zorbits {

class SecretStore {
public:
    virtual ~SecretStore() = default;

    // Stores or replaces the token of the phone.
    virtual void save(std::span<const std::uint8_t> token, std::string_view phoneId) = 0;
    // Nothing when no token is stored for the phone.
    virtual std::optional<Bytes> load(std::string_view phoneId) = 0;
    // Removing a token that does not exist is not an error.
    virtual void remove(std::string_view phoneId) = 0;
};

}  // namespace zorbits
