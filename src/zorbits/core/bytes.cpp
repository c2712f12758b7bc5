/*
 * Turns bytes into text and back, and derives digests, keys and random values, with BoringSSL
 * doing everything but the hex coding. Malformed text comes back as an empty optional, while a
 * reported failure in encoding, HMAC, HKDF or random generation is thrown. The URL-safe Base64
 * pair adjusts alphabet and padding around the standard pair, and uuidV4 is built from randomBytes
 * and hex. No state is kept between calls.
 */
#include "zorbits/core/bytes.h"

#include <openssl/base64.h>
#include <openssl/digest.h>
#include <openssl/hkdf.h>
#include <openssl/hmac.h>
#include <openssl/mem.h>
#include <openssl/rand.h>
#include <openssl/sha.h>

#include <stdexcept>

namespace zorbits {
namespace {

// The high four bits come first, so 0xaf gives "af"; digits must hold 16 characters, as the index
// runs from 0 to 15.
std::string hexWith(std::span<const std::uint8_t> bytes, const char* digits) {
    std::string out;
    out.resize(bytes.size() * 2);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        out[2 * i] = digits[bytes[i] >> 4];
        out[2 * i + 1] = digits[bytes[i] & 0x0f];
    }
    return out;
}

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

std::string hex(std::span<const std::uint8_t> bytes) { return hexWith(bytes, "0123456789abcdef"); }
std::string hexUpper(std::span<const std::uint8_t> bytes) { return hexWith(bytes, "0123456789ABCDEF"); }

std::optional<Bytes> fromHex(std::string_view text) {
    if (text.size() % 2 != 0) return std::nullopt;
    Bytes out;
    out.reserve(text.size() / 2);
    // The even length checked above keeps text[i + 1] in range on the last step.
    for (std::size_t i = 0; i < text.size(); i += 2) {
        const int hi = hexValue(text[i]);
        const int lo = hexValue(text[i + 1]);
        if (hi < 0 || lo < 0) return std::nullopt;
        // For "2f", hi is 2 and lo is 15, giving 2 * 16 + 15 = 47.
        out.push_back(static_cast<std::uint8_t>(hi << 4 | lo));
    }
    return out;
}

bool constantTimeEqual(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b) {
    if (a.size() != b.size()) return false;
    volatile std::uint8_t acc = 0;
    // Differing bits pile up in acc and are never cleared, so the loop has no reason to stop
    // early; volatile keeps the compiler from adding such a stop.
    for (std::size_t i = 0; i < a.size(); ++i) acc = acc | (a[i] ^ b[i]);
    return acc == 0;
}

std::string base64(std::span<const std::uint8_t> bytes) {
    std::size_t length = 0;
    // The length includes the closing NUL that EVP_EncodeBlock writes: 3 bytes need 5, of which 4
    // are text, and the resize below drops the fifth.
    if (!EVP_EncodedLength(&length, bytes.size())) throw std::length_error("base64: input too large");
    std::string out(length, '\0');
    const std::size_t written = EVP_EncodeBlock(reinterpret_cast<std::uint8_t*>(out.data()), bytes.data(), bytes.size());
    out.resize(written);
    return out;
}

std::optional<Bytes> fromBase64(std::string_view text) {
    std::size_t length = 0;
    // The decoded length is an upper bound, 3 bytes for each 4 characters. "TQ==" reserves 3 but
    // writes 1, hence the later resize.
    if (text.size() % 4 != 0 || !EVP_DecodedLength(&length, text.size())) return std::nullopt;
    Bytes out(length);
    std::size_t written = 0;
    if (!EVP_DecodeBase64(out.data(), &written, out.size(), reinterpret_cast<const std::uint8_t*>(text.data()),
                          text.size()))
        return std::nullopt;
    out.resize(written);
    return out;
}

std::string base64UrlNoPad(std::span<const std::uint8_t> bytes) {
    std::string s = base64(bytes);
    while (!s.empty() && s.back() == '=') s.pop_back();
    for (char& c : s) {
        if (c == '+') c = '-';
        else if (c == '/') c = '_';
    }
    return s;
}

std::optional<Bytes> fromBase64UrlNoPad(std::string_view text) {
    std::string s(text);
    for (char& c : s) {
        // These belong to the standard form; let through, they would be accepted by fromBase64
        // below.
        if (c == '+' || c == '/' || c == '=') return std::nullopt;
        if (c == '-') c = '+';
        else if (c == '_') c = '/';
    }
    // One character left over carries 6 bits, too few for a byte. Two or three left over are
    // padded back to four.
    if (s.size() % 4 == 1) return std::nullopt;
    while (s.size() % 4 != 0) s.push_back('=');
    return fromBase64(s);
}

Bytes sha256(std::span<const std::uint8_t> data) {
    Bytes out(SHA256_DIGEST_LENGTH);
    SHA256(data.data(), data.size(), out.data());
    return out;
}

Bytes hmacSha256(std::span<const std::uint8_t> key, std::span<const std::uint8_t> data) {
    Bytes out(SHA256_DIGEST_LENGTH);
    unsigned int length = 0;
    if (!HMAC(EVP_sha256(), key.data(), key.size(), data.data(), data.size(), out.data(), &length) ||
        length != out.size())
        throw std::runtime_error("HMAC-SHA-256 failed");
    return out;
}

// HKDF with SHA-256 can give at most 255 * 32 = 8160 bytes; a longer request ends in the
// exception.
Bytes hkdfSha256(std::span<const std::uint8_t> ikm, std::span<const std::uint8_t> salt,
                 std::span<const std::uint8_t> info, std::size_t length) {
    Bytes out(length);
    if (!HKDF(out.data(), out.size(), EVP_sha256(), ikm.data(), ikm.size(), salt.data(), salt.size(), info.data(),
              info.size()))
        throw std::runtime_error("HKDF-SHA-256 failed");
    return out;
}

Bytes randomBytes(std::size_t count) {
    Bytes out(count);
    if (count > 0 && !RAND_bytes(out.data(), out.size())) throw std::runtime_error("random bytes unavailable");
    return out;
}

std::string uuidV4() {
    Bytes b = randomBytes(16);
    // The high half of byte 6 becomes the version, so 0xab turns into 0x4b.
    b[6] = static_cast<std::uint8_t>((b[6] & 0x0f) | 0x40);
    // The top two bits become binary 10, the UUID variant, so this byte's first hex digit is 8, 9,
    // a or b.
    b[8] = static_cast<std::uint8_t>((b[8] & 0x3f) | 0x80);
    const std::string h = hex(b);
    return h.substr(0, 8) + "-" + h.substr(8, 4) + "-" + h.substr(12, 4) + "-" + h.substr(16, 4) + "-" + h.substr(20);
}

}  // namespace zorbits
