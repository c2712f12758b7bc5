// KeyFingerprint: the fingerprint by which a phone is known, SHA-256 over its TLS leaf
// certificate's public key as the 65-byte uncompressed P-256 point (0x04, X, Y). Any other
// key (RSA, another curve, a compressed point) has none. Pure; any thread.
#pragma once

#include "zorbits/core/bytes.h"

#include <optional>
#include <span>

typedef struct x509_st X509;

namespace zorbits::KeyFingerprint {

// The certificate is only read; the caller keeps ownership.
std::optional<Bytes> of(const X509* leaf);
// The same for a DER-encoded certificate; bytes that do not parse give nothing.
std::optional<Bytes> of(std::span<const std::uint8_t> leafDer);

}  // namespace zorbits::KeyFingerprint
