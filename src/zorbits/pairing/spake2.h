// Spake2: one SPAKE2 exchange (BoringSSL's, through the cspake2 adapter) in the mac or the
// phone role. The computer always takes `mac`; `phone` is for the counterpart (the
// simulated phone, tests). Owns its context; not copyable; one object serves one attempt
// (one generateMessage, at most one processMessage) and must not be used from two threads
// at once.
#pragma once

#include "zorbits/core/bytes.h"

#include <optional>
#include <span>
#include <string_view>

struct zorbits_spake2;

namespace zorbits {

class Spake2 {
public:
    enum class Role { mac, phone };

    // Throws ZorbitsError::crypto("SPAKE2_CTX_new failed").
    explicit Spake2(Role role);
    ~Spake2();
    Spake2(const Spake2&) = delete;
    Spake2& operator=(const Spake2&) = delete;

    // This side's 32-byte message for the password's UTF-8 bytes.
    // Throws ZorbitsError::crypto("SPAKE2_generate_msg failed").
    Bytes generateMessage(std::string_view password);
    // The 64-byte shared key, or nothing when the peer's message is rejected.
    std::optional<Bytes> processMessage(std::span<const std::uint8_t> peerMessage);

private:
    zorbits_spake2* ctx_;
};

}  // namespace zorbits
