#include "zorbits/core/utf8.h"

#include <cstdint>
#include <cstring>

namespace zorbits {

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD

// What a first byte asks of the bytes after it: how many bytes the sequence has, and the
// range of the second one (the narrow ranges leave out overlong forms, surrogates and
// values past U+10FFFF). length 0: the byte begins no sequence.
struct Lead {
    unsigned char length;
    unsigned char low;
    unsigned char high;
};

Lead leadOf(unsigned char c) {
    if (c < 0x80) return {1, 0, 0};
    if (c >= 0xC2 && c <= 0xDF) return {2, 0x80, 0xBF};
    if (c == 0xE0) return {3, 0xA0, 0xBF};
    if (c == 0xED) return {3, 0x80, 0x9F};
    if (c >= 0xE1 && c <= 0xEF) return {3, 0x80, 0xBF};
    if (c == 0xF0) return {4, 0x90, 0xBF};
    if (c >= 0xF1 && c <= 0xF3) return {4, 0x80, 0xBF};
    if (c == 0xF4) return {4, 0x80, 0x8F};
    return {0, 0, 0};
}

// How many bytes from `at` belong to the sequence they begin: its whole length when it is
// well-formed (complete set), else the bytes that could still begin one (at least 1).
std::size_t sequencePart(std::string_view text, std::size_t at, bool& complete, char32_t* scalar) {
    const auto c = static_cast<unsigned char>(text[at]);
    const Lead lead = leadOf(c);
    complete = false;
    if (lead.length == 0) return 1;
    char32_t value = lead.length == 1 ? c : c & (0x7F >> lead.length);
    for (std::size_t k = 1; k < lead.length; ++k) {
        if (at + k >= text.size()) return k;
        const auto next = static_cast<unsigned char>(text[at + k]);
        const unsigned char low = k == 1 ? lead.low : 0x80;
        const unsigned char high = k == 1 ? lead.high : 0xBF;
        if (next < low || next > high) return k;
        value = (value << 6) | (next & 0x3F);
    }
    complete = true;
    if (scalar) *scalar = value;
    return lead.length;
}

// The length of the leading run of ASCII bytes, eight at a time.
std::size_t asciiPrefix(std::string_view text) {
    std::size_t i = 0;
    for (; i + 8 <= text.size(); i += 8) {
        std::uint64_t word = 0;
        std::memcpy(&word, text.data() + i, 8);
        if (word & 0x8080808080808080ull) break;
    }
    while (i < text.size() && static_cast<unsigned char>(text[i]) < 0x80) ++i;
    return i;
}

// The length of the leading part of the text that is valid UTF-8.
std::size_t validPrefix(std::string_view text) {
    std::size_t i = asciiPrefix(text);
    while (i < text.size()) {
        bool complete = false;
        const std::size_t length = sequencePart(text, i, complete, nullptr);
        if (!complete) return i;
        i += length;
        if (length == 1) i += asciiPrefix(text.substr(i));
    }
    return i;
}

}  // namespace

std::size_t utf8SequenceAt(std::string_view text, std::size_t at, char32_t* scalar) {
    if (at >= text.size()) return 0;
    bool complete = false;
    const std::size_t length = sequencePart(text, at, complete, scalar);
    return complete ? length : 0;
}

void appendUtf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

bool isValidUtf8(std::string_view text) { return validPrefix(text) == text.size(); }

std::string validUtf8(std::string_view text) {
    std::size_t i = validPrefix(text);
    if (i == text.size()) return std::string(text);
    std::string out(text.substr(0, i));
    out.reserve(text.size() + 8);
    while (i < text.size()) {
        bool complete = false;
        const std::size_t length = sequencePart(text, i, complete, nullptr);
        if (complete) out.append(text.substr(i, length));
        else out += kReplacement;
        i += length;
    }
    return out;
}

void makeValidUtf8(std::string& text) {
    if (!isValidUtf8(text)) text = validUtf8(text);
}

std::string latin1ToUtf8(std::string_view text) {
    std::string out;
    out.reserve(text.size() * 2);
    for (char ch : text) appendUtf8(out, static_cast<unsigned char>(ch));
    return out;
}

std::string fileNameText(std::string_view name) {
    return isValidUtf8(name) ? std::string(name) : latin1ToUtf8(name);
}

std::string pathText(const std::filesystem::path& path) {
    const std::string_view bytes = path.native();
    if (isValidUtf8(bytes)) return std::string(bytes);
    std::string out;
    out.reserve(bytes.size() * 2);
    std::size_t at = 0;
    for (;;) {
        const std::size_t slash = bytes.find('/', at);
        out += fileNameText(bytes.substr(at, slash == std::string_view::npos ? std::string_view::npos : slash - at));
        if (slash == std::string_view::npos) break;
        out += '/';
        at = slash + 1;
    }
    return out;
}

}  // namespace zorbits
