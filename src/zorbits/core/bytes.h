// Byte strings and the small crypto helpers shared by every layer: lower-case hex text,
// standard and URL-safe Base64, SHA-256, HMAC-SHA-256, HKDF-SHA-256, secure random
// bytes and a constant-time comparison. All on BoringSSL; pure; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zorbits {

using Bytes = std::vector<std::uint8_t>;

inline std::span<const std::uint8_t> asBytes(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}
inline Bytes toBytes(std::string_view text) { return {text.begin(), text.end()}; }

// Every byte as two lower-case hex digits ("%02x"), no separator.
std::string hex(std::span<const std::uint8_t> bytes);
// The reverse; upper- and lower-case digits; odd length or a non-hex pair gives nothing.
std::optional<Bytes> fromHex(std::string_view text);
// Upper-case hex ("%02X") of the given bytes.
std::string hexUpper(std::span<const std::uint8_t> bytes);

// False at once for different lengths; otherwise the time does not depend on the content.
bool constantTimeEqual(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b);

// RFC 4648 section 4, with padding.
std::string base64(std::span<const std::uint8_t> bytes);
// Strict standard Base64 with padding; anything else gives nothing.
std::optional<Bytes> fromBase64(std::string_view text);
// RFC 4648 section 5 without padding (the bearer token's form).
std::string base64UrlNoPad(std::span<const std::uint8_t> bytes);
std::optional<Bytes> fromBase64UrlNoPad(std::string_view text);

Bytes sha256(std::span<const std::uint8_t> data);
inline Bytes sha256(std::string_view text) { return sha256(asBytes(text)); }
Bytes hmacSha256(std::span<const std::uint8_t> key, std::span<const std::uint8_t> data);
Bytes hkdfSha256(std::span<const std::uint8_t> ikm, std::span<const std::uint8_t> salt,
                 std::span<const std::uint8_t> info, std::size_t length);
Bytes randomBytes(std::size_t count);

// A random version-4 UUID in lower case.
std::string uuidV4();

}  // namespace zorbits
