#include "zorbits/core/key_fingerprint.h"

#include <openssl/bytestring.h>
#include <openssl/ec.h>
#include <openssl/ec_key.h>
#include <openssl/evp.h>
#include <openssl/nid.h>
#include <openssl/x509.h>

namespace zorbits::KeyFingerprint {
namespace {

constexpr std::size_t kUncompressedPointLength = 65;
constexpr std::uint8_t kUncompressedTag = 0x04;

bool isP256(const X509* leaf) {
    // X509_get_pubkey takes a non-const certificate but only reads (and caches) the key.
    bssl::UniquePtr<EVP_PKEY> key(X509_get_pubkey(const_cast<X509*>(leaf)));
    if (!key || EVP_PKEY_id(key.get()) != EVP_PKEY_EC) return false;
    const EC_KEY* ec = EVP_PKEY_get0_EC_KEY(key.get());
    return ec != nullptr && EC_GROUP_get_curve_name(EC_KEY_get0_group(ec)) == NID_X9_62_prime256v1;
}

}  // namespace

std::optional<Bytes> of(const X509* leaf) {
    if (leaf == nullptr || !isP256(leaf)) return std::nullopt;
    // The point exactly as the certificate carries it: a parsed key would re-encode a
    // compressed point as an uncompressed one.
    const ASN1_BIT_STRING* bits = X509_get0_pubkey_bitstr(leaf);
    if (bits == nullptr) return std::nullopt;
    const int length = ASN1_STRING_length(bits);
    const unsigned char* data = ASN1_STRING_get0_data(bits);
    if (length != static_cast<int>(kUncompressedPointLength) || data[0] != kUncompressedTag) return std::nullopt;
    return sha256(std::span<const std::uint8_t>(data, kUncompressedPointLength));
}

std::optional<Bytes> of(std::span<const std::uint8_t> leafDer) {
    const std::uint8_t* cursor = leafDer.data();
    bssl::UniquePtr<X509> leaf(d2i_X509(nullptr, &cursor, static_cast<long>(leafDer.size())));
    if (!leaf || cursor != leafDer.data() + leafDer.size()) return std::nullopt;
    return of(leaf.get());
}

}  // namespace zorbits::KeyFingerprint
