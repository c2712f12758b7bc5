#include "zorbits/core/outside_text.h"

#include "zorbits/core/utf8.h"

#include <fmt/format.h>

namespace zorbits {

namespace {

bool isContinuation(unsigned char c) { return (c & 0xC0) == 0x80; }

}  // namespace

std::string cutToBytes(std::string_view text, std::size_t maxBytes) {
    if (text.size() <= maxBytes) return std::string(text);
    std::size_t end = maxBytes;
    while (end > 0 && isContinuation(static_cast<unsigned char>(text[end]))) --end;
    return std::string(text.substr(0, end));
}

std::string escapedControls(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    while (!text.empty()) {
        const auto c = static_cast<unsigned char>(text[0]);
        const std::size_t length = utf8SequenceAt(text, 0);
        if (length == 0) {
            out += fmt::format("\\x{:02X}", c);
            text.remove_prefix(1);
        } else if (c < 0x20 || c == 0x7F) {
            out += fmt::format("\\x{:02X}", c);
            text.remove_prefix(1);
        } else if (c == 0xC2 && static_cast<unsigned char>(text[1]) < 0xA0) {
            out += fmt::format("\\u{:04X}", static_cast<unsigned char>(text[1]));  // U+0080 to U+009F
            text.remove_prefix(2);
        } else {
            out.append(text.substr(0, length));
            text.remove_prefix(length);
        }
    }
    return out;
}

}  // namespace zorbits
