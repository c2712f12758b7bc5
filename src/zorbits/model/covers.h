// The two pure helpers of covers: the key of a phone folder and the digest text of a
// cover image. (Re-encoding artwork into a cover JPEG lives in artwork/.) Any thread.
#pragma once

#include "zorbits/core/bytes.h"

#include <span>
#include <string>
#include <string_view>

namespace zorbits::Covers {

// The first 8 bytes of SHA-256 over the fully lower-cased folder text, as 16 upper-case
// hex digits: folder texts that differ only in letter case share a key.
std::string key(std::string_view dir);

// True for a text of key's form: exactly 16 upper-case hex digits.
bool isKey(std::string_view text);

// SHA-256 of the bytes as 64 lower-case hex digits.
std::string sha256Hex(std::span<const std::uint8_t> data);

}  // namespace zorbits::Covers
