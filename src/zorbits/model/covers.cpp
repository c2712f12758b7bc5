/*
 * Names covers with SHA-256: key shortens the digest of a folder's text, while sha256Hex keeps the
 * whole digest of an image's bytes.
 */
#include "zorbits/model/covers.h"

#include "zorbits/core/text.h"
#include "zorbits/model/library.h"

namespace zorbits::Covers {

std::string key(std::string_view dir) {
    const Bytes digest = sha256(lowercased(dir));
    return hexUpper(std::span(digest).first(8));
}

bool isKey(std::string_view text) { return isPid(text); }  // the same 16-digit form

std::string sha256Hex(std::span<const std::uint8_t> data) { return hex(sha256(data)); }

}  // namespace zorbits::Covers
