// Addresses typed as HOST:PORT, and the addresses remembered per phone beside the
// pairing store's files: kept across readers, rewritten atomically and privately, and a
// damaged file or a hostile entry reads as nothing remembered.
#include "zorbits/app/addresses.h"
#include "support/forked.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <sys/stat.h>

namespace zorbits::app {
namespace {

TEST(Address, HostAndPortOnly) {
    using Parsed = std::optional<Transport::Address>;
    // The port must lie in 1 to 65535, so 0 and 65536 fail just outside either end, and a sign or
    // a trailing letter fails as well. In the host, a slash, an "@", brackets, a leading hyphen or
    // a non-ASCII byte rejects the whole text.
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
        // Parsing and printing must be inverses: an accepted address gives back exactly the text
        // it came from. A rejected one holds no value to print.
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

    // A second reader of the same folder can know these entries only through the file. For P1 it
    // must see the later address, since remembering a phone again replaces its entry.
    const RememberedAddresses again(dir.path());
    EXPECT_EQ(again.find("P1"), (Transport::Address{"10.0.0.8", 47265}));
    EXPECT_EQ(again.find("P2"), (Transport::Address{"phone.lan", 4000}));
    EXPECT_EQ(again.find("P3"), std::nullopt);

    struct stat st{};
    ASSERT_EQ(::stat((dir / RememberedAddresses::kFileName).c_str(), &st), 0);
    // The mask drops the file type bits, leaving read and write for the owner alone.
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // The change goes through one object and is checked through the other, built earlier, so a
    // reader must not answer from a copy loaded at construction.
    again.forget("P1");
    EXPECT_EQ(addresses.all().size(), 1u);
    EXPECT_EQ(addresses.find("P1"), std::nullopt);
}

TEST(RememberedAddresses, DamagedFilesAndHostileEntriesAreNotUsed) {
    // Each number is how many entries survive, judged one by one: "evil/x" costs only P2 and
    // leaves 1, while port 70000 and the quoted port "1" both drop out and leave 0.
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
        // No case uses the key "NEW", so exactly one entry is added: 0 becomes 1, and 1 becomes 2.
        EXPECT_EQ(addresses.all().size(), count + 1) << text;
    }
}

// A sync from the command line and the desktop app remember addresses from two
// processes: each change is read, made and written under the file's lock, so neither
// loses the other's.
TEST(RememberedAddresses, ProcessesRememberingOtherPhonesKeepEveryChange) {
    test::TempDir tmp;
    constexpr int kProcesses = 4, kEach = 15;
    // The process number is part of each key, so no two processes touch the same entry and a
    // missing one means a lost update.
    ASSERT_EQ(test::runForked(kProcesses,
                              [&](int c) {
                                  const RememberedAddresses mine(tmp.path());
                                  for (int i = 0; i < kEach; ++i)
                                      mine.remember("p" + std::to_string(c) + "-" + std::to_string(i),
                                                    {"10.0.0." + std::to_string(c), 1000 + i});
                                  mine.forget("p" + std::to_string(c) + "-0");
                              }),
              0);
    const auto all = RememberedAddresses(tmp.path()).all();
    // Each process adds 15 and forgets its number 0, so 4 * 14 = 56 remain.
    EXPECT_EQ(all.size(), std::size_t{kProcesses * (kEach - 1)});
    for (int c = 0; c < kProcesses; ++c)
        for (int i = 1; i < kEach; ++i) {
            const auto it = all.find("p" + std::to_string(c) + "-" + std::to_string(i));
            ASSERT_NE(it, all.end()) << c << "-" << i;
            EXPECT_EQ(it->second, (Transport::Address{"10.0.0." + std::to_string(c), 1000 + i}));
        }
    EXPECT_TRUE(std::filesystem::exists(tmp / "addresses.json.lock"));
}

}  // namespace
}  // namespace zorbits::app
