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

// The text split into grapheme clusters, each a view into `text`.
std::vector<std::string_view> graphemes(std::string_view text);

// Whether every character of the text is a single scalar, CR LF aside: well-formed UTF-8
// of scalars that never join a neighbour, which graphemes() splits without ICU. False
// does not mean that some scalars join, only that the break iterator must decide.
bool scalarsAreCharacters(std::string_view text);

}  // namespace zorbits
