/*
 * Compares the key of each handshake with the pinned one or, when recording, with the one already
 * accepted, and keeps the outcome in one locked state that the getters copy out.
 */
#include "zorbits/phone/trust_delegate.h"

namespace zorbits {

TrustDelegate::Decision TrustDelegate::decide(const std::optional<Bytes>& fingerprint) {
    if (!fingerprint) return Decision::cancel;
    return state_.withLock([&](State& state) {
        // Comparing and recording share one lock, so two simultaneous first handshakes cannot each
        // record a different key.
        const std::optional<Bytes>& expected = trust_.isRecording() ? state.seen : trust_.expected();
        if (expected && !constantTimeEqual(*expected, *fingerprint)) {
            state.mismatch = true;
            return Decision::refuse;
        }
        state.seen = *fingerprint;
        return Decision::accept;
    });
}

std::optional<Bytes> TrustDelegate::seenFingerprint() const {
    return state_.withLock([](const State& state) { return state.seen; });
}

bool TrustDelegate::mismatch() const {
    return state_.withLock([](const State& state) { return state.mismatch; });
}

}  // namespace zorbits
