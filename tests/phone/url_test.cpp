/*
 * Checks how a server address is taken apart and how request targets are put together, with
 * literal inputs and no network. parseBase yields a host and port, or nothing for any other form.
 * segment encodes one value for use inside a path, and target then encodes the whole path, so the
 * two must agree on escapes already made.
 */
#include "zorbits/phone/url.h"

#include <gtest/gtest.h>

namespace zorbits::url {
namespace {

TEST(Url, BaseUrlIsSchemeHostAndPortOnly) {
    EXPECT_EQ(parseBase("https://127.0.0.1:47265"), (BaseUrl{"127.0.0.1", 47265}));
    EXPECT_EQ(parseBase("https://[fe80::1]:8443"), (BaseUrl{"fe80::1", 8443}));
    EXPECT_EQ(parseBase("https://pixel.local"), (BaseUrl{"pixel.local", 443}));
    // Ports 0 and 65536 lie just outside the valid range. An IPv6 address without brackets is
    // refused because its last colon could also start a port.
    for (const char* bad : {"http://127.0.0.1:1", "https://", "https://:5", "https://h:0", "https://h:65536",
                            "https://h:", "https://h:12/v1", "https://h/", "https://u@h:1", "https://h:1?x",
                            "https://[::1", "https://fe80::1:5", "HTTPS://h:1"}) {
        EXPECT_FALSE(parseBase(bad)) << bad;
    }
}

TEST(Url, TargetEncodesThePathAndKeepsAValidQuery) {
    const std::pair<const char*, const char*> cases[] = {
        {"/v1/stats?since=0", "/v1/stats?since=0"},
        {"/v1/stats?since=-12", "/v1/stats?since=-12"},
        {"/v1/tracks/00000000000000AB", "/v1/tracks/00000000000000AB"},
        {"/v1/tracks/a b#c%", "/v1/tracks/a%20b%23c%25"},
        {"/v1/tracks/a%2Fb%zz", "/v1/tracks/a%2Fb%25zz"},  // escapes already made are kept
        {"/v1/covers/\xc3\xa9", "/v1/covers/%C3%A9"},
        {"/v1/covers/k?x=1?y", "/v1/covers/k?x=1?y"},    // split at the first "?" only
        {"/v1/covers/k?bad query", "/v1/covers/k"},      // a query that is no URL query is dropped
        {"/v1/covers/k?%zz", "/v1/covers/k"},
        {"/v1/covers/k?", "/v1/covers/k"},
    };
    for (const auto& [path, expected] : cases) EXPECT_EQ(target(path), expected) << path;
}

TEST(Url, SegmentEncodesEverythingThatCouldLeaveTheSegment) {
    // Dots are encoded as well, though a URL allows them, so that ".." cannot act as a step up.
    const std::pair<const char*, const char*> cases[] = {
        {"00000000000000AB", "00000000000000AB"},
        {"../../v1/pairing", "%2E%2E%2F%2E%2E%2Fv1%2Fpairing"},
        {"k?x=1", "k%3Fx%3D1"},
        {"50%", "50%25"},
        {"a b\xc3\xa9", "a%20b%C3%A9"},
        {"..", "%2E%2E"},
    };
    for (const auto& [value, expected] : cases) {
        EXPECT_EQ(segment(value), expected) << value;
        // What the client sends: the segment survives the target unchanged.
        EXPECT_EQ(target("/v1/tracks/" + segment(value)), "/v1/tracks/" + std::string(expected)) << value;
    }
}

}  // namespace
}  // namespace zorbits::url
