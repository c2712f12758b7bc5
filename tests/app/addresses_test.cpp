// Addresses typed as HOST:PORT, and the addresses remembered per phone beside the
// pairing store's files: kept across readers, rewritten atomically and privately, and a
// damaged file or a hostile entry reads as nothing remembered.
#include "zorbits/app/addresses.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sys/stat.h>

namespace zorbits::app {
namespace {

TEST(Address, HostAndPortOnly) {
    using Parsed = std::optional<Transport::Address>;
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
    for (const auto& [text, expected] : cases) {
        EXPECT_EQ(parseAddress(text), expected) << text;
        if (expected) {
            EXPECT_EQ(addressText(*expected), text);
        }
    }
}

TEST(RememberedAddresses, RememberedPerPhoneAndForgotten) {
    test::TempDir dir;
    const RememberedAddresses addresses(dir.path());
    EXPECT_TRUE(addresses.all().empty());
    addresses.remember("P1", {"10.0.0.7", 47265});
    addresses.remember("P2", {"phone.lan", 4000});
    addresses.remember("P1", {"10.0.0.8", 47265});

    const RememberedAddresses again(dir.path());
    EXPECT_EQ(again.find("P1"), (Transport::Address{"10.0.0.8", 47265}));
    EXPECT_EQ(again.find("P2"), (Transport::Address{"phone.lan", 4000}));
    EXPECT_EQ(again.find("P3"), std::nullopt);

    struct stat st{};
    ASSERT_EQ(::stat((dir / RememberedAddresses::kFileName).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    again.forget("P1");
    EXPECT_EQ(addresses.all().size(), 1u);
    EXPECT_EQ(addresses.find("P1"), std::nullopt);
}

TEST(RememberedAddresses, DamagedFilesAndHostileEntriesAreNotUsed) {
    const std::pair<const char*, std::size_t> cases[] = {
        {"not json", 0},
        {"[1, 2]", 0},
        {R"({"P1": {"host": "10.0.0.7", "port": 47265}, "P2": {"host": "evil/x", "port": 1}})", 1},
        {R"({"P1": {"host": "10.0.0.7", "port": 70000}, "P2": {"host": "ok", "port": "1"}})", 0},
        {R"({"P1": {"host": "h", "port": 1}, "P2": "h:1", "P3": {"port": 2}})", 1},
    };
    for (const auto& [text, count] : cases) {
        test::TempDir dir;
        std::ofstream(dir / RememberedAddresses::kFileName) << text;
        const RememberedAddresses addresses(dir.path());
        EXPECT_EQ(addresses.all().size(), count) << text;
        // A change rewrites the file whole, with what was valid in it.
        addresses.remember("NEW", {"10.0.0.9", 1});
        EXPECT_EQ(addresses.all().size(), count + 1) << text;
    }
}

}  // namespace
}  // namespace zorbits::app
