#include "zorbits/core/text.h"

#include "zorbits/core/utf8.h"

#include <unicode/brkiter.h>
#include <unicode/bytestream.h>
#include <unicode/casemap.h>
#include <unicode/normalizer2.h>
#include <unicode/ubrk.h>
#include <unicode/uchar.h>
#include <unicode/ucol.h>
#include <unicode/uloc.h>
#include <unicode/usearch.h>
#include <unicode/ustring.h>
#include <unicode/utext.h>

#include <array>
#include <bit>
#include <cctype>
#include <cstdint>
#include <cstring>
#include <memory>
#include <stdexcept>

namespace zorbits {
namespace {

// The collation locale: the process's default, except that the C/POSIX locale (which ICU
// reports as en_US_POSIX and which sorts "alpha" after "Beta") becomes the root locale.
std::string collationLocale() {
    std::string locale = uloc_getDefault();
    std::string lower;
    for (char c : locale) lower.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
    if (lower.empty() || lower == "c" || lower == "posix" || lower.rfind("en_us_posix", 0) == 0 ||
        lower.rfind("c.", 0) == 0 || lower == "root")
        return "";
    return locale;
}

struct CollatorDeleter {
    void operator()(UCollator* c) const { ucol_close(c); }
};
using CollatorPtr = std::unique_ptr<UCollator, CollatorDeleter>;

CollatorPtr openCollator(UColAttributeValue strength, bool numeric) {
    UErrorCode status = U_ZERO_ERROR;
    CollatorPtr collator(ucol_open(collationLocale().c_str(), &status));
    if (U_FAILURE(status)) {
        status = U_ZERO_ERROR;
        collator.reset(ucol_open("", &status));
    }
    if (U_FAILURE(status) || !collator) throw std::runtime_error("ICU collator unavailable");
    // String search does not support numeric collation; only the sort uses it.
    if (numeric) ucol_setAttribute(collator.get(), UCOL_NUMERIC_COLLATION, UCOL_ON, &status);
    ucol_setStrength(collator.get(), strength);
    return collator;
}

// Collators are cheap to use but not to open; one per thread keeps them lock-free.
UCollator* standardCollator() {
    thread_local CollatorPtr collator = openCollator(UCOL_SECONDARY, true);
    return collator.get();
}

UCollator* primaryCollator() {
    thread_local CollatorPtr collator = openCollator(UCOL_PRIMARY, false);
    return collator.get();
}

std::u16string toUtf16(std::string_view text) {
    std::u16string out;
    out.resize(text.size() + 1);
    int32_t length = 0;
    UErrorCode status = U_ZERO_ERROR;
    u_strFromUTF8WithSub(reinterpret_cast<UChar*>(out.data()), static_cast<int32_t>(out.size()), &length, text.data(),
                         static_cast<int32_t>(text.size()), 0xFFFD, nullptr, &status);
    if (U_FAILURE(status)) return {};
    out.resize(static_cast<std::size_t>(length));
    return out;
}

const icu::Normalizer2& nfcNormalizer() {
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* n = icu::Normalizer2::getNFCInstance(status);
    if (U_FAILURE(status) || !n) throw std::runtime_error("ICU NFC normalizer unavailable");
    return *n;
}

// Scalars that always stand alone as a character: no combining marks, joiners, controls
// or the scripts with clustering rules (Hangul, Indic, emoji). Texts made only of these
// (and ASCII) split into characters without the break iterator.
bool standsAlone(char32_t c) {
    if (c < 0x80) return true;
    if (c < 0x300) return c > 0x9f && c != 0xad;  // C1 controls and the soft hyphen are controls
    return (c >= 0x370 && c <= 0x482) || (c >= 0x2010 && c <= 0x2027) || (c >= 0x2030 && c <= 0x205e) ||
           (c >= 0x4e00 && c <= 0x9fff);
}

// The length of the UTF-8 sequence at `i` when it is well-formed and its scalar stands
// alone; 0 otherwise.
std::size_t simpleScalarAt(std::string_view text, std::size_t i) {
    char32_t c = 0;
    const std::size_t length = utf8SequenceAt(text, i, &c);
    return length != 0 && standsAlone(c) ? length : 0;
}

constexpr std::uint64_t kHighBits = 0x8080808080808080ULL;

std::uint64_t loadWord(const char* p) {
    std::uint64_t w;
    std::memcpy(&w, p, 8);
    return w;
}

// Where the run of ASCII bytes from `at` ends, eight bytes at a time.
std::size_t asciiRunEnd(std::string_view text, std::size_t at) {
    for (; at + 8 <= text.size(); at += 8) {
        const std::uint64_t high = loadWord(text.data() + at) & kHighBits;
        if (high == 0) continue;
        const int bit = std::endian::native == std::endian::little ? std::countr_zero(high) : std::countl_zero(high);
        return at + static_cast<std::size_t>(bit / 8);
    }
    while (at < text.size() && static_cast<unsigned char>(text[at]) < 0x80) ++at;
    return at;
}

// A-Z to a-z in place, eight bytes at a time.
void lowerAsciiInPlace(char* text, std::size_t size) {
    std::size_t i = 0;
    for (; i + 8 <= size; i += 8) {
        const std::uint64_t lower = lowerAsciiWord(loadWord(text + i));
        std::memcpy(text + i, &lower, 8);
    }
    for (; i < size; ++i)
        if (text[i] >= 'A' && text[i] <= 'Z') text[i] = static_cast<char>(text[i] - 'A' + 'a');
}

// The simple lower-case mapping of every scalar written with two UTF-8 bytes (U+0080 to
// U+07FF: the Latin, Greek and Cyrillic letters of most non-ASCII names), as u_tolower
// gives it, asked of ICU once.
const std::array<char32_t, 0x780>& twoByteLower() {
    static const std::array<char32_t, 0x780> table = [] {
        std::array<char32_t, 0x780> t{};
        for (char32_t c = 0x80; c < 0x800; ++c) t[c - 0x80] = static_cast<char32_t>(u_tolower(static_cast<UChar32>(c)));
        return t;
    }();
    return table;
}

std::string icuLowercased(std::string_view text) {
    std::string out;
    icu::StringByteSink<std::string> sink(&out);
    UErrorCode status = U_ZERO_ERROR;
    icu::CaseMap::utf8ToLower("", 0, icu::StringPiece(text.data(), static_cast<int32_t>(text.size())), sink, nullptr,
                              status);
    if (U_FAILURE(status)) return std::string(text);
    return out;
}

}  // namespace

bool isAscii(std::string_view text) {
    // No early exit: the loop vectorizes, which is faster for the short texts it is used on.
    unsigned char bits = 0;
    for (const unsigned char c : text) bits |= c;
    return bits < 0x80;
}

int localizedStandardCompare(std::string_view a, std::string_view b) {
    UErrorCode status = U_ZERO_ERROR;
    const UCollationResult r = ucol_strcollUTF8(standardCollator(), a.data(), static_cast<int32_t>(a.size()), b.data(),
                                                static_cast<int32_t>(b.size()), &status);
    if (U_FAILURE(status)) return a.compare(b);
    return r == UCOL_LESS ? -1 : r == UCOL_GREATER ? 1 : 0;
}

bool localizedContains(std::string_view text, std::string_view query) {
    if (query.empty()) return true;
    const std::u16string t = toUtf16(text);
    const std::u16string q = toUtf16(query);
    if (t.empty() || q.empty()) return false;
    UErrorCode status = U_ZERO_ERROR;
    UStringSearch* search = usearch_openFromCollator(reinterpret_cast<const UChar*>(q.data()), static_cast<int32_t>(q.size()),
                                                     reinterpret_cast<const UChar*>(t.data()), static_cast<int32_t>(t.size()),
                                                     primaryCollator(), nullptr, &status);
    if (U_FAILURE(status)) return false;
    const int32_t at = usearch_first(search, &status);
    usearch_close(search);
    return U_SUCCESS(status) && at != USEARCH_DONE;
}

LocalizedSearch::LocalizedSearch(std::string_view query) : query_(toUtf16(query)) {}

LocalizedSearch::~LocalizedSearch() {
    if (search_) usearch_close(search_);
}

bool LocalizedSearch::matches(std::u16string_view text) {
    if (query_.empty()) return true;
    if (text.empty()) return false;
    UErrorCode status = U_ZERO_ERROR;
    const auto* chars = reinterpret_cast<const UChar*>(text.data());
    const auto length = static_cast<int32_t>(text.size());
    if (!search_) {
        search_ = usearch_openFromCollator(reinterpret_cast<const UChar*>(query_.data()), static_cast<int32_t>(query_.size()),
                                           chars, length, primaryCollator(), nullptr, &status);
        if (U_FAILURE(status)) {
            search_ = nullptr;
            return false;
        }
    } else {
        usearch_setText(search_, chars, length, &status);
        if (U_FAILURE(status)) return false;
    }
    const int32_t at = usearch_first(search_, &status);
    return U_SUCCESS(status) && at != USEARCH_DONE;
}

bool LocalizedSearch::matches(std::string_view text) { return matches(std::u16string_view(toUtf16(text))); }

std::string nfc(std::string_view text) {
    if (isAscii(text)) return std::string(text);
    const icu::Normalizer2& n = nfcNormalizer();
    UErrorCode status = U_ZERO_ERROR;
    const icu::StringPiece piece(text.data(), static_cast<int32_t>(text.size()));
    if (n.isNormalizedUTF8(piece, status) && U_SUCCESS(status)) return std::string(text);
    status = U_ZERO_ERROR;
    std::string out;
    icu::StringByteSink<std::string> sink(&out);
    n.normalizeUTF8(0, piece, sink, nullptr, status);
    if (U_FAILURE(status)) return std::string(text);
    return out;
}

int pathCompare(std::string_view a, std::string_view b) {
    // UTF-8 byte order is code-point order.
    if (isAscii(a) && isAscii(b)) return a.compare(b);
    return nfc(a).compare(nfc(b));
}

std::string lowercased(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    if (!appendLowercasedScalars(out, text)) return icuLowercased(text);
    return out;
}

bool appendLowercasedScalars(std::string& out, std::string_view text) {
    // Full lower-casing in the root locale maps every scalar on its own as the simple
    // mapping does, except U+0130 (which expands) and U+03A3 (final sigma, which depends
    // on its neighbours); those and ill-formed text are left to ICU's full case mapping.
    // ASCII goes a run at a time; a scalar of two bytes is read here and mapped by table.
    const std::size_t start = out.size();
    const std::array<char32_t, 0x780>& twoByte = twoByteLower();
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t end = asciiRunEnd(text, i);
        if (end != i) {
            const std::size_t at = out.size();
            out.append(text.data() + i, end - i);
            lowerAsciiInPlace(out.data() + at, end - i);
            i = end;
            continue;
        }
        const auto lead = static_cast<unsigned char>(text[i]);
        char32_t c = 0;
        std::size_t length = 0;
        if (lead >= 0xC2 && lead <= 0xDF && i + 1 < text.size() && (static_cast<unsigned char>(text[i + 1]) & 0xC0) == 0x80) {
            c = static_cast<char32_t>((lead & 0x1F) << 6 | (static_cast<unsigned char>(text[i + 1]) & 0x3F));
            length = 2;
        } else {
            length = utf8SequenceAt(text, i, &c);
        }
        if (length == 0 || c == 0x130 || c == 0x3a3) {
            out.resize(start);
            return false;
        }
        appendUtf8(out, c < 0x800 ? twoByte[c - 0x80] : static_cast<char32_t>(u_tolower(static_cast<UChar32>(c))));
        i += length;
    }
    return true;
}

bool scalarsAreCharacters(std::string_view text) {
    if (isAscii(text)) return true;
    for (std::size_t i = 0; i < text.size();) {
        if (static_cast<unsigned char>(text[i]) < 0x80) {
            ++i;
            continue;
        }
        const std::size_t length = simpleScalarAt(text, i);
        if (length == 0) return false;
        i += length;
    }
    return true;
}

std::vector<std::string_view> graphemes(std::string_view text) {
    std::vector<std::string_view> out;
    out.reserve(text.size());
    // Fast path: every scalar stands alone, except that CR LF is one character.
    bool simple = true;
    for (std::size_t i = 0; i < text.size();) {
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
            out.push_back(text.substr(i, 2));
            i += 2;
            continue;
        }
        const std::size_t length = simpleScalarAt(text, i);
        if (length == 0) {
            simple = false;
            break;
        }
        out.push_back(text.substr(i, length));
        i += length;
    }
    if (simple) return out;
    out.clear();
    UErrorCode status = U_ZERO_ERROR;
    thread_local std::unique_ptr<icu::BreakIterator> iterator(
        icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    if (!iterator) throw std::runtime_error("ICU break iterator unavailable");
    UText* ut = utext_openUTF8(nullptr, text.data(), static_cast<int64_t>(text.size()), &status);
    if (U_FAILURE(status)) throw std::runtime_error("ICU could not read the text");
    iterator->setText(ut, status);
    int32_t start = iterator->first();
    for (int32_t end = iterator->next(); end != icu::BreakIterator::DONE; start = end, end = iterator->next())
        out.push_back(text.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(end - start)));
    utext_close(ut);
    return out;
}

}  // namespace zorbits
