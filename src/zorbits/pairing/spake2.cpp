/*
 * Runs one side of a SPAKE2 exchange on a C context that the object owns and frees.
 * generateMessage comes before processMessage, because both advance the same context.
 */
#include "zorbits/pairing/spake2.h"

#include "cspake2/zorbits_spake2.h"
#include "zorbits/core/error.h"

namespace zorbits {

Spake2::Spake2(Role role) : ctx_(zorbits_spake2_new(role == Role::mac ? 1 : 0)) {
    if (ctx_ == nullptr) throw ZorbitsError::crypto("SPAKE2_CTX_new failed");
}

Spake2::~Spake2() { zorbits_spake2_free(ctx_); }

Bytes Spake2::generateMessage(std::string_view password) {
    Bytes message(32, 0);
    const auto bytes = asBytes(password);
    if (zorbits_spake2_generate(ctx_, bytes.data(), bytes.size(), message.data()) != 1) {
        throw ZorbitsError::crypto("SPAKE2_generate_msg failed");
    }
    return message;
}

std::optional<Bytes> Spake2::processMessage(std::span<const std::uint8_t> peerMessage) {
    // The adapter is told no output size, so the buffer must already have its 64 bytes.
    Bytes key(64, 0);
    if (zorbits_spake2_process(ctx_, peerMessage.data(), peerMessage.size(), key.data()) != 1) return std::nullopt;
    return key;
}

}  // namespace zorbits
