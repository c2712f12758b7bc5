// The small pieces of URL handling the phone client needs: the phone's base URL
// ("https://" host ":" port, no path) and the request target built from a path that may
// carry a query. Pure; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zorbits::url {

struct BaseUrl {
    std::string host;  // without brackets for IPv6
    std::uint16_t port = 443;
    bool operator==(const BaseUrl&) const = default;
};

// Nothing unless the text is "https://" + host [":" port] with no path, query or user.
std::optional<BaseUrl> parseBase(std::string_view text);

// The request target for a path as callers give it: split at the first "?", the path
// percent-encoded where a URL path cannot hold a character ("/" and percent escapes
// already made kept), the query kept as it is when it is a valid URL query and dropped
// otherwise.
std::string target(std::string_view pathAndQuery);

// One path segment from a value: every byte but letters, digits, "-", "_" and "~"
// percent-encoded ("/", "?", "%" and "." included), so the value can never become
// another segment, a query or a dot-segment.
std::string segment(std::string_view value);

}  // namespace zorbits::url
