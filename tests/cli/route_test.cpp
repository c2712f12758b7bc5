#include "cli/route.h"

#include <gtest/gtest.h>

namespace zorbits::cli {
namespace {

TEST(Route, AddressesAreHostAndPortOnly) {
    using Parsed = std::optional<std::pair<std::string, int>>;
    const std::pair<const char*, Parsed> cases[] = {
        {"127.0.0.1:47265", Parsed{{"127.0.0.1", 47265}}},
        {"pixel-8.lan:1", Parsed{{"pixel-8.lan", 1}}},
        {"10.0.0.7:65535", Parsed{{"10.0.0.7", 65535}}},
        {"10.0.0.7", std::nullopt},
        {":47265", std::nullopt},
        {"host:", std::nullopt},
        {"host:0", std::nullopt},
        {"host:65536", std::nullopt},
        {"host:12a", std::nullopt},
        {"host:+1", std::nullopt},
        {"evil.com/x:1", std::nullopt},
        {"user@host:1", std::nullopt},
        {"[::1]:1", std::nullopt},
        {"-host:1", std::nullopt},
        {"h\xc3\xa9:1", std::nullopt},
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(parseAddress(text), expected) << text;
}

}  // namespace
}  // namespace zorbits::cli
