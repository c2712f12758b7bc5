// PairingKeys: what a finished SPAKE2 exchange yields, bound to a transcript of who pairs
// with whom over which TLS key: the transcript digest, the two key confirmations and the
// bearer token (32 bytes each). Both sides compute the same record. Immutable plain value;
// pure; any thread.
#pragma once

#include "zorbits/core/bytes.h"

#include <span>
#include <string_view>

namespace zorbits {

struct PairingKeys {
    Bytes transcript;    // SHA-256 of the transcript
    Bytes macConfirm;    // sent by the computer
    Bytes phoneConfirm;  // expected back from the phone
    Bytes authToken;     // the bearer token

    PairingKeys() = default;
    // Derives the four values from the 64-byte SPAKE2 key with HKDF-SHA-256 (salt: the
    // transcript digest) and HMAC-SHA-256. Cannot fail.
    PairingKeys(std::span<const std::uint8_t> spake2Key, std::string_view macId, std::string_view phoneId,
                std::span<const std::uint8_t> keyFingerprint, std::span<const std::uint8_t> macMessage,
                std::span<const std::uint8_t> phoneMessage);

    // SHA-256 over the transcript label, macId, phoneId, keyFingerprint, macMessage and
    // phoneMessage, each as a 32-bit big-endian length and its bytes.
    static Bytes transcriptOf(std::string_view macId, std::string_view phoneId,
                              std::span<const std::uint8_t> keyFingerprint, std::span<const std::uint8_t> macMessage,
                              std::span<const std::uint8_t> phoneMessage);

    bool operator==(const PairingKeys&) const = default;
};

}  // namespace zorbits
