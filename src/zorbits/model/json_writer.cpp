/*
 * Writes JSON text straight into the caller's string, keeping just enough nesting state to know
 * where commas go. Each key, value and opening bracket calls separate() before it appends
 * anything. open() pushes a flag for the new level and close() pops it, while key() marks that the
 * next item follows a colon. Calls must nest like the text itself: each close after its own open,
 * and one value after each key. Strings are checked and escaped on the way in, so a throw for bad
 * UTF-8 leaves what was already appended in the output.
 */
#include "zorbits/model/json_writer.h"

#include <fmt/format.h>

#include <array>

namespace zorbits {
namespace {

// The length of the UTF-8 sequence that starts at text[i] when it is well formed (no
// overlong forms, no surrogates, nothing above U+10FFFF); 0 when it is not.
std::size_t sequenceLength(std::string_view text, std::size_t i) {
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned char b = byte(i);
    // The size test comes first, so a sequence cut off by the end of the text gives false instead
    // of reading past it.
    const auto continuation = [&](std::size_t k, unsigned char low = 0x80, unsigned char high = 0xBF) {
        return k < text.size() && byte(k) >= low && byte(k) <= high;
    };
    if (b >= 0xC2 && b <= 0xDF) return continuation(i + 1) ? 2 : 0;
    if (b >= 0xE0 && b <= 0xEF) {
        // Only the second byte has a narrower range: E0 80 80 would be an overlong form, and ED A0
        // 80 would be the surrogate U+D800.
        const unsigned char low = b == 0xE0 ? 0xA0 : 0x80, high = b == 0xED ? 0x9F : 0xBF;
        return continuation(i + 1, low, high) && continuation(i + 2) ? 3 : 0;
    }
    if (b >= 0xF0 && b <= 0xF4) {
        const unsigned char low = b == 0xF0 ? 0x90 : 0x80, high = b == 0xF4 ? 0x8F : 0xBF;
        return continuation(i + 1, low, high) && continuation(i + 2) && continuation(i + 3) ? 4 : 0;
    }
    return 0;
}

[[noreturn]] void invalidUtf8(std::string_view text, std::size_t i) {
    throw Json::type_error::create(
        316, fmt::format("invalid UTF-8 byte at index {}: 0x{:02X}", i, static_cast<unsigned char>(text[i])),
        static_cast<const Json*>(nullptr));
}

// Bytes that are copied as they are: printable ASCII other than the quote and backslash.
constexpr auto kPlain = [] {
    std::array<bool, 256> plain{};
    for (int c = 0x20; c < 0x80; ++c) plain[static_cast<std::size_t>(c)] = c != '"' && c != '\\';
    return plain;
}();

}  // namespace

// Bytes needing no escape are gathered into runs and appended in one go. For a"b the run a is
// flushed, the escaped quote follows, and plain moves to index 2, so b is copied after the loop.
void JsonWriter::appendString(std::string& out, std::string_view text) {
    out.push_back('"');
    std::size_t plain = 0;  // start of the bytes not yet copied
    for (std::size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (kPlain[c]) {
            ++i;
            continue;
        }
        if (c >= 0x80) {
            const std::size_t n = sequenceLength(text, i);
            if (n == 0) invalidUtf8(text, i);
            i += n;
            continue;
        }
        out.append(text.substr(plain, i - plain));
        switch (c) {
            case '"': out.append("\\\""); break;
            case '\\': out.append("\\\\"); break;
            case '\b': out.append("\\b"); break;
            case '\f': out.append("\\f"); break;
            case '\n': out.append("\\n"); break;
            case '\r': out.append("\\r"); break;
            case '\t': out.append("\\t"); break;
            default: fmt::format_to(std::back_inserter(out), "\\u{:04x}", c); break;
        }
        plain = ++i;
    }
    out.append(text.substr(plain));
    out.push_back('"');
}

// For [1,2] the first value finds the flag true and clears it, and the second finds it false and
// writes the comma. A value after a key returns early, because key() has already placed any comma.
void JsonWriter::separate() {
    if (afterKey_) {
        afterKey_ = false;
        return;
    }
    if (first_.empty()) return;
    if (first_.back()) {
        first_.back() = false;
    } else {
        out_.push_back(',');
    }
}

void JsonWriter::open(char bracket) {
    separate();
    out_.push_back(bracket);
    // Pushed only after separate() has run, so the comma before the bracket is decided by the
    // enclosing level's flag.
    first_.push_back(true);
}

void JsonWriter::close(char bracket) {
    first_.pop_back();
    out_.push_back(bracket);
}

void JsonWriter::key(std::string_view name) {
    separate();
    appendString(out_, name);
    out_.push_back(':');
    afterKey_ = true;
}

void JsonWriter::value(std::string_view text) {
    separate();
    appendString(out_, text);
}

void JsonWriter::value(std::int64_t number) {
    separate();
    const fmt::format_int digits(number);
    out_.append(digits.data(), digits.size());
}

void JsonWriter::value(bool flag) {
    separate();
    out_.append(flag ? "true" : "false");
}

void JsonWriter::null() {
    separate();
    out_.append("null");
}

void JsonWriter::member(std::string_view name, const std::vector<std::string>& texts) {
    key(name);
    beginArray();
    for (const std::string& t : texts) value(std::string_view(t));
    endArray();
}

}  // namespace zorbits
