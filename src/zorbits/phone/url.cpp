/*
 * Tests bytes against RFC 3986 character classes, both to take a base URL apart and to write
 * request targets. parseBase refuses whatever it cannot read in full, whereas target escapes what
 * a path cannot hold and leaves out a bad query. Text made by segment passes through target
 * unchanged inside a path, because target keeps complete escapes.
 */
#include "zorbits/phone/url.h"

#include <charconv>

namespace zorbits::url {
namespace {

bool isUnreserved(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
           c == '_' || c == '~';
}
bool isSubDelim(unsigned char c) {
    return c == '!' || c == '$' || c == '&' || c == '\'' || c == '(' || c == ')' || c == '*' || c == '+' ||
           c == ',' || c == ';' || c == '=';
}
// RFC 3986 pchar without the percent escapes.
bool isPathChar(unsigned char c) { return isUnreserved(c) || isSubDelim(c) || c == ':' || c == '@'; }
bool isHexDigit(unsigned char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// An escape needs both hex digits: "a=%41" passes, "a=%4" fails. An empty query is valid.
bool isValidQuery(std::string_view query) {
    for (std::size_t i = 0; i < query.size(); ++i) {
        const auto c = static_cast<unsigned char>(query[i]);
        if (c == '%') {
            if (i + 2 >= query.size() || !isHexDigit(query[i + 1]) || !isHexDigit(query[i + 2])) return false;
            i += 2;
        } else if (!isPathChar(c) && c != '/' && c != '?') {
            return false;
        }
    }
    return true;
}

// Colons pass for IPv6 addresses such as "::1"; "/" and "@" do not, which refuses "host/path" and
// "user@host".
bool isValidHost(std::string_view host) {
    if (host.empty()) return false;
    for (const char ch : host) {
        const auto c = static_cast<unsigned char>(ch);
        if (!isUnreserved(c) && c != ':') return false;
    }
    return true;
}

// The byte must be unsigned to index the digits: 0xE9 gives 14 and 9, so "%E9".
void appendEscape(std::string& out, unsigned char c) {
    static constexpr char digits[] = "0123456789ABCDEF";
    out += '%';
    out += digits[c >> 4];
    out += digits[c & 0x0f];
}

}  // namespace

std::optional<BaseUrl> parseBase(std::string_view text) {
    constexpr std::string_view scheme = "https://";
    if (text.substr(0, scheme.size()) != scheme) return std::nullopt;
    std::string_view rest = text.substr(scheme.size());
    BaseUrl out;
    std::string_view portText;
    // "[::1]:8443" yields the host "::1" and leaves ":8443"; after the bracket only a colon may
    // follow.
    if (!rest.empty() && rest.front() == '[') {
        const auto close = rest.find(']');
        if (close == std::string_view::npos) return std::nullopt;
        out.host = std::string(rest.substr(1, close - 1));
        rest = rest.substr(close + 1);
        if (!rest.empty()) {
            if (rest.front() != ':') return std::nullopt;
            portText = rest.substr(1);
        }
    } else {
        const auto colon = rest.find(':');
        out.host = std::string(rest.substr(0, colon));
        if (colon != std::string_view::npos) portText = rest.substr(colon + 1);
        if (out.host.find(':') != std::string::npos) return std::nullopt;
    }
    if (!isValidHost(out.host)) return std::nullopt;
    // A null data pointer means no colon was found, so port 443 stays; "host:" gives an empty but
    // non-null view and is refused below.
    if (portText.data() != nullptr) {
        unsigned value = 0;
        const auto [end, error] = std::from_chars(portText.data(), portText.data() + portText.size(), value);
        // Parsing must reach the end of the text, so "8443/x" fails although from_chars reads
        // 8443.
        if (portText.empty() || error != std::errc{} || end != portText.data() + portText.size() || value == 0 ||
            value > 65535)
            return std::nullopt;
        out.port = static_cast<std::uint16_t>(value);
    }
    return out;
}

std::string target(std::string_view pathAndQuery) {
    const auto mark = pathAndQuery.find('?');
    const std::string_view path = pathAndQuery.substr(0, mark);
    const std::string_view query = mark == std::string_view::npos ? std::string_view{} : pathAndQuery.substr(mark + 1);
    std::string out;
    if (path.empty() || path.front() != '/') out += '/';
    for (std::size_t i = 0; i < path.size(); ++i) {
        const auto c = static_cast<unsigned char>(path[i]);
        // Keeps the "%" of "%2F" so it is not escaped twice; a stray one, as in "50%", becomes
        // "%25".
        const bool escape = c == '%' && i + 2 < path.size() && isHexDigit(path[i + 1]) && isHexDigit(path[i + 2]);
        if (isPathChar(c) || c == '/' || escape) {
            out += path[i];
        } else {
            appendEscape(out, c);
        }
    }
    // The "?" is written only together with a valid, non-empty query.
    if (!query.empty() && isValidQuery(query)) {
        out += '?';
        out += query;
    }
    return out;
}

std::string segment(std::string_view value) {
    std::string out;
    for (const char ch : value) {
        const auto c = static_cast<unsigned char>(ch);
        // The dot is unreserved but escaped all the same: "a.b/c" becomes "a%2Eb%2Fc".
        if (isUnreserved(c) && c != '.')
            out += ch;
        else
            appendEscape(out, c);
    }
    return out;
}

}  // namespace zorbits::url
