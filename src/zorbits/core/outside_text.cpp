#include "zorbits/core/outside_text.h"

#include "zorbits/core/utf8.h"

#include <fmt/format.h>

namespace zorbits {

namespace {

bool isContinuation(unsigned char c) { return (c & 0xC0) == 0x80; }

// The marks and overrides that change the direction of the text after them (a name that
// shows another way round than it is), which a terminal obeys as it does controls.
bool isBidiControl(char32_t c) {
    return c == 0x061C || c == 0x200E || c == 0x200F || (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

// The scalar of a valid two- or three-byte sequence.
char32_t scalarOf(std::string_view sequence) {
    const auto b = [&](std::size_t i) { return static_cast<char32_t>(static_cast<unsigned char>(sequence[i])); };
    if (sequence.size() == 2) return ((b(0) & 0x1F) << 6) | (b(1) & 0x3F);
    return ((b(0) & 0x0F) << 12) | ((b(1) & 0x3F) << 6) | (b(2) & 0x3F);
}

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
        } else if ((length == 2 || length == 3) && isBidiControl(scalarOf(text.substr(0, length)))) {
            out += fmt::format("\\u{:04X}", static_cast<std::uint32_t>(scalarOf(text.substr(0, length))));
            text.remove_prefix(length);
        } else {
            out.append(text.substr(0, length));
            text.remove_prefix(length);
        }
    }
    return out;
}

}  // namespace zorbits
