/*
 * Exercises the parts of pairing that need no real phone: cleaning a typed code, refusing a bad
 * one, turning an address into an endpoint, and waiting for a phone's first hello. The pairing and
 * address tests build a Zorbits over a store in a temporary directory, so what was written can be
 * checked on disk. The hello tests pass a scripted phone to a static function; its answers depend
 * on the number of the call, and the count and the elapsed time show how the wait behaved.
 */
#include "zorbits/core/error.h"
#include "zorbits/pairing/file_secret_store.h"
#include "zorbits/pairing/zorbits.h"

#include "support/phone_api_stub.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <functional>

namespace zorbits {
namespace {

using namespace std::chrono;

// Length counts after the whitespace is gone: " 12 34 56 " has ten characters and passes, while
// "12-345" has six and fails for its hyphen. A byte that is not valid UTF-8 gives no code rather
// than an exception.
TEST(PairingCode, WhitespaceAnywhereIsDroppedAndTheRestMustBeSixAsciiDigits) {
    const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
        {"123456", "123456"},
        {" 12 34 56 ", "123456"},
        {"\t12\n34\r\n56", "123456"},
        {"12\xC2\xA0" "34\xE3\x80\x80" "56", "123456"},  // no-break and ideographic spaces
        {"12345", std::nullopt},
        {"1234567", std::nullopt},
        {"12345a", std::nullopt},
        {"12-345", std::nullopt},
        {"\xEF\xBC\x91\xEF\xBC\x92\xEF\xBC\x93\xEF\xBC\x94\xEF\xBC\x95\xEF\xBC\x96", std::nullopt},  // full width
        {"\xD9\xA1\xD9\xA2\xD9\xA3\xD9\xA4\xD9\xA5\xD9\xA6", std::nullopt},  // Arabic-Indic digits
        {"", std::nullopt},
        {"12345\xFF", std::nullopt},
    };
    for (const auto& [typed, digits] : cases) EXPECT_EQ(Zorbits::normalizedCode(typed), digits) << typed;
}

TEST(Pairing, BadCodeFailsBeforeAnythingIsSentOrStored) {
    test::TempDir dir;
    auto store = std::make_shared<PairingStore>(dir / "store", std::make_unique<FileSecretStore>(dir / "tokens"));
    const Zorbits zorbits(store);
    // Nothing listens on port 1: any request would fail with a transport error instead.
    const PhoneEndpoint endpoint{"https://127.0.0.1:1", "USB (test)", {}, std::nullopt};
    for (const char* code : {"12345", "1234567", "12345x", "\xEF\xBC\x91\xEF\xBC\x92\xEF\xBC\x93\xEF\xBC\x94\xEF\xBC\x95\xEF\xBC\x96"}) {
        // An exception of another type, such as a transport error, leaves the loop and fails the
        // test.
        try {
            zorbits.pair(endpoint, code);
            ADD_FAILURE() << "paired with " << code;
        } catch (const ZorbitsError& e) {
            EXPECT_EQ(e, ZorbitsError::badCode()) << e.what();
        }
    }
    EXPECT_FALSE(std::filesystem::exists(dir / "store"));  // not even the computer's id was made
}

TEST(AddressRoute, OpensStraightToTheHostAndPortAndRefusesWhatMakesNoUrl) {
    test::TempDir dir;
    const Zorbits zorbits(std::make_shared<PairingStore>(dir / "store", std::make_unique<FileSecretStore>(dir / "t")));
    const PhoneEndpoint endpoint = zorbits.open(Transport::address("192.168.1.20", 47265));
    EXPECT_EQ(endpoint.baseURL, "https://192.168.1.20:47265");
    EXPECT_EQ(endpoint.description, "the network at 192.168.1.20:47265");
    EXPECT_FALSE(endpoint.usbSerial);
    endpoint.close();
    EXPECT_EQ(zorbits.open(Transport::address("phone.local", 1)).baseURL, "https://phone.local:1");
    // "a/b" would start a path, "evil@host" would read as user and host, and "h:1" would carry a
    // second port. 0 and 65536 lie just outside the valid ports 1 to 65535.
    for (const auto& [host, port] : std::vector<std::pair<std::string, int>>{
             {"", 47265}, {"a/b", 47265}, {"evil@host", 47265}, {"h:1", 47265}, {"-x", 47265}, {"h", 0}, {"h", 65536}})
        EXPECT_THROW(zorbits.open(Transport::address(host, port)), std::invalid_argument) << host << ":" << port;
}

// A phone API whose hello answers from a script of outcomes; nothing else is used.
class ScriptedHello final : public test::PhoneApiStub {
public:
    explicit ScriptedHello(std::function<Hello(int)> answer) : answer_(std::move(answer)) {}
    // Counted before the script runs, so a call that throws counts too and the first one is number
    // 1.
    Hello hello(std::stop_token) override { return answer_(++calls); }
    int calls = 0;

private:
    std::function<Hello(int)> answer_;
};

TEST(HelloOnceUp, KeepsAskingUntilThePhoneAnswers) {
    ScriptedHello phone([](int call) {
        if (call < 3) throw std::runtime_error("connection refused");
        return Hello{1, "p1", "Pixel", false};
    });
    const auto start = steady_clock::now();
    EXPECT_EQ(Zorbits::helloOnceUp(phone, 10).phoneId, "p1");
    EXPECT_EQ(phone.calls, 3);
    EXPECT_GE(steady_clock::now() - start, milliseconds(800));  // two pauses of 0.4 s
}

TEST(HelloOnceUp, GivesUpWithTheLastErrorOnceTheTimeIsUp) {
    // The status differs by call, 501 and then 502, so the comparison below can tell the last
    // error from an earlier one.
    ScriptedHello phone([](int call) -> Hello { throw ZorbitsError::http(500 + call, "busy"); });
    try {
        Zorbits::helloOnceUp(phone, 0.5);
        FAIL() << "answered";
    } catch (const ZorbitsError& e) {
        EXPECT_EQ(e, ZorbitsError::http(500 + phone.calls, "busy"));
    }
    // With pauses of 0.4 s, the second ask falls inside the 0.5 s and at most one more may follow.
    EXPECT_GE(phone.calls, 2);
    EXPECT_LE(phone.calls, 3);
}

TEST(HelloOnceUp, StopEndsTheWaitWithCancelled) {
    std::stop_source stop;
    ScriptedHello phone([&](int) -> Hello {
        // Requested during the ask, so the stop is already set when the failure would lead to a
        // pause.
        stop.request_stop();
        throw std::runtime_error("down");
    });
    // An hour to wait, one ask: returning at all shows that the stop ended the pause.
    EXPECT_THROW(Zorbits::helloOnceUp(phone, 3600, stop.get_token()), Cancelled);
    EXPECT_EQ(phone.calls, 1);
}

}  // namespace
}  // namespace zorbits
