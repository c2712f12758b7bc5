// TrustDelegate: the TLS trust hook of one PhoneClient. Certificate authorities and host
// names play no part: a phone is known by its key fingerprint (KeyFingerprint). In pinned
// mode only the expected key passes; in recording mode the first key met passes and is
// recorded, then only that key for the rest of the client's life. A refused key sets the
// mismatch flag, which is never cleared. Owned by its client's HttpsSession; decide() runs
// inside TLS handshakes, possibly several at once; every member is safe from any thread.
#pragma once

#include "zorbits/core/bytes.h"
#include "zorbits/core/locked.h"

#include <optional>

namespace zorbits {

class TrustDelegate {
public:
    // The trust mode: pinned(fingerprint) or recording.
    class Trust {
    public:
        static Trust pinned(Bytes fingerprint) { return Trust(std::move(fingerprint)); }
        static Trust recording() { return Trust(std::nullopt); }
        bool isRecording() const { return !expected_; }
        // The pinned fingerprint; absent when recording.
        const std::optional<Bytes>& expected() const { return expected_; }
        bool operator==(const Trust&) const = default;

    private:
        explicit Trust(std::optional<Bytes> expected) : expected_(std::move(expected)) {}
        std::optional<Bytes> expected_;
    };

    enum class Decision {
        accept,
        refuse,  // a key, but not the one this client trusts: the mismatch flag is set
        cancel,  // no usable key (none, RSA, not an uncompressed P-256 point)
    };

    explicit TrustDelegate(Trust trust) : trust_(std::move(trust)) {}
    TrustDelegate(const TrustDelegate&) = delete;
    TrustDelegate& operator=(const TrustDelegate&) = delete;

    // Decides one handshake given the fingerprint of its leaf key (absent: no usable key).
    Decision decide(const std::optional<Bytes>& fingerprint);

    const Trust& trust() const { return trust_; }
    // The fingerprint of the last accepted key; absent before the first accepted handshake.
    std::optional<Bytes> seenFingerprint() const;
    // True once any handshake of this client met a key it refused.
    bool mismatch() const;

private:
    struct State {
        std::optional<Bytes> seen;
        bool mismatch = false;
    };

    const Trust trust_;
    Locked<State> state_;
};

}  // namespace zorbits
