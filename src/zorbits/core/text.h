// Text rules shared by the library, the planner and the views, on ICU:
//   - localizedStandardCompare: the order of a file manager (letter case ignored, digit
//     runs by numeric value, the current locale's collation; the C/POSIX locale is ICU's
//     root locale);
//   - nfc / pathCompare: code-point order of NFC-normalized texts, so canonically
//     equivalent texts compare equal;
//   - lowercased: full Unicode lower-casing;
//   - graphemes: the user-perceived characters of a text (extended grapheme clusters).
// All take and return UTF-8 and have a fast path for plain ASCII. Thread-safe.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

struct UStringSearch;  // ICU's string searcher

namespace zorbits {

// < 0, 0 or > 0.
int localizedStandardCompare(std::string_view a, std::string_view b);
inline bool localizedStandardLess(std::string_view a, std::string_view b) {
    return localizedStandardCompare(a, b) < 0;
}

// Case- and accent-insensitive containment ("Beyonce" finds "Beyoncé").
bool localizedContains(std::string_view text, std::string_view query);

// The same containment for one query against many texts (a list filtered as the user
// types): the searcher is made once and only the text changes between calls. Texts may be
// UTF-8 or UTF-16. One thread at a time.
class LocalizedSearch {
public:
    explicit LocalizedSearch(std::string_view query);
    ~LocalizedSearch();
    LocalizedSearch(const LocalizedSearch&) = delete;
    LocalizedSearch& operator=(const LocalizedSearch&) = delete;

    bool matches(std::u16string_view text);
    bool matches(std::string_view text);

private:
    std::u16string query_;
    ::UStringSearch* search_ = nullptr;
};

bool isAscii(std::string_view text);
std::string nfc(std::string_view text);
int pathCompare(std::string_view a, std::string_view b);

std::string lowercased(std::string_view text);

// Appends lowercased(text) to `out` when the text lower-cases a scalar at a time (it is
// well-formed UTF-8 without U+0130 or U+03A3, the two whose full mapping is not their
// own simple one), and tells whether it did; `out` is left as it was when not. The
// lower-cased form of texts that each do is theirs one after another.
bool appendLowercasedScalars(std::string& out, std::string_view text);

// A-Z to a-z in each of the eight bytes of a word; every other byte as it is. In each
// byte, its low seven bits plus a constant set the top bit from 'A' on, and another from
// past 'Z' on (no byte carries into the next); a capital, which is ASCII, gets 0x20.
constexpr std::uint64_t lowerAsciiWord(std::uint64_t word) {
    constexpr std::uint64_t ones = 0x0101010101010101ULL, high = 0x80 * ones;
    const std::uint64_t low7 = word & (0x7f * ones);
    const std::uint64_t fromA = low7 + (0x80 - 'A') * ones, pastZ = low7 + (0x80 - 'Z' - 1) * ones;
    return word | ((fromA & ~pastZ & ~word & high) >> 2);
}

// The text split into grapheme clusters, each a view into `text`.
std::vector<std::string_view> graphemes(std::string_view text);

// Whether every character of the text is a single scalar, CR LF aside: well-formed UTF-8
// of scalars that never join a neighbour, which graphemes() splits without ICU. False
// does not mean that some scalars join, only that the break iterator must decide.
bool scalarsAreCharacters(std::string_view text);

}  // namespace zorbits
