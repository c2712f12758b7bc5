// The phone client over real TLS on loopback: requests as they reach the server, the
// mapping of answers to errors, 404 tolerances, bounded answers, connection reuse,
// time-outs and cancellation.
#include "phone/support/test_server.h"
#include "zorbits/phone/phone_client.h"

#include <boost/beast/core/error.hpp>
#include <boost/system/system_error.hpp>
#include <gtest/gtest.h>

#include <functional>
#include <future>
#include <latch>
#include <vector>

namespace zorbits {

// GoogleTest finds this by argument-dependent lookup, so it has to stand in the namespace of
// ZorbitsError itself and not in the unnamed one below. A failed comparison then prints the
// error's text.
void PrintTo(const ZorbitsError& e, std::ostream* os) { *os << e.what(); }

namespace {

using test::TestServer;
using Reply = TestServer::Reply;

// A complete answer to hello; tests that need a missing or wrong field write their own body.
const char* const kHello = R"({"protocol":1,"phoneId":"p-1","phoneName":"Pixel","pairingOpen":true})";

// value() throws if the fingerprint is not valid hex, so a broken fixture fails here and not later
// as a refused connection.
PhoneClient::Trust pinned() { return PhoneClient::Trust::pinned(fromHex(TestServer::fingerprintHex("p256")).value()); }

// Hands the error back by value, so a test can compare it whole or look into its case. Exceptions
// of other types pass through, and a call that succeeds ends in the runtime_error; either way the
// test fails.
template <class F>
ZorbitsError zorbitsErrorOf(F&& call) {
    try {
        call();
    } catch (const ZorbitsError& e) {
        return e;
    }
    throw std::runtime_error("no ZorbitsError");
}

// Two clients talk to one server, whose log keeps the requests in order of arrival: 0 is the
// acknowledgement, 1 the unpairing, 2 the hello without a token.
TEST(PhoneClient, RequestsCarryTheTokenAndJsonOnlyWhereTheyShould) {
    TestServer server([](const TestServer::Request&) { return Reply::json(200, "{}"); });
    // Standard Base64 of these bytes has "+" and "/" and ends in "=".
    const Bytes token = {0xfb, 0xff, 0xbf, 0xfb, 0xef, 0xbe, 0xfb, 0xff, 0xbf, 0xfb, 0xef, 0xbe, 0xfb, 0xff, 0xbf, 0xfb,
                         0xef, 0xbe, 0xfb, 0xff, 0xbf, 0xfb, 0xef, 0xbe, 0xfb, 0xff, 0xbf, 0xfb, 0xef, 0xbe, 0xfb, 0xff};
    // Guards the test's own data: with a token whose standard Base64 held no "+", the search for
    // "+/=" below would prove less about the alphabet used.
    ASSERT_NE(base64(token).find('+'), std::string::npos);
    PhoneClient paired(server.baseURL(), pinned(), token);
    paired.ackStats(42);
    paired.unpair();
    PhoneClient unpaired(server.baseURL(), pinned(), std::nullopt);
    EXPECT_THROW(unpaired.hello(), ZorbitsError);  // "{}" is no Hello; the request is what counts here

    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 3u);
    const std::string bearer = requests[0].header("authorization");
    EXPECT_EQ(bearer, "Bearer " + base64UrlNoPad(token));
    // "Bearer " is 7 characters. The token's 32 bytes are 256 bits, which at 6 bits a character
    // take 43 characters once the padding is left off.
    EXPECT_EQ(bearer.size(), 7u + 43u);
    EXPECT_EQ(bearer.find_first_of("+/="), std::string::npos);
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(requests[0].target, "/v1/stats/ack");
    EXPECT_EQ(requests[0].header("content-type"), "application/json");
    EXPECT_EQ(requests[0].body, R"({"cursor":42})");

    EXPECT_EQ(requests[1].method, "DELETE");
    EXPECT_EQ(requests[1].target, "/v1/pairing");
    // A request without a body announces neither a type nor a length, not even a length of 0.
    EXPECT_FALSE(requests[1].has("content-type"));
    EXPECT_FALSE(requests[1].has("content-length"));
    EXPECT_TRUE(requests[1].body.empty());

    EXPECT_EQ(requests[2].target, "/v1/hello");
    // Without a token the header is absent, not sent with an empty value.
    EXPECT_FALSE(requests[2].has("authorization"));
}

TEST(PhoneClient, PathsKeepTheQueryAndEncodeWhatAPathCannotHold) {
    // "null" is a valid answer to stats and the deletes need no body, so the six calls succeed and
    // only their targets matter.
    TestServer server([](const TestServer::Request& r) {
        if (r.target.starts_with("/v1/stats")) return Reply::json(200, "null");
        return Reply::json(204, "");
    });
    PhoneClient client(server.baseURL(), pinned(), std::nullopt);
    client.stats(0);
    // The cursor is signed and goes out as given: a negative one is not raised to 0, and the
    // largest 64-bit value below keeps all its digits.
    client.stats(-5);
    client.stats(9223372036854775807);
    client.deleteTrack("A B/\xc3\xbc%");
    client.deleteCover("K?x=1");
    // Left as it is, this id would climb from /v1/tracks/ to /v1/pairing, where a DELETE is what
    // unpair() sends.
    client.deleteTrack("../../v1/pairing");
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 6u);
    EXPECT_EQ(requests[0].target, "/v1/stats?since=0");
    EXPECT_EQ(requests[1].target, "/v1/stats?since=-5");
    EXPECT_EQ(requests[2].target, "/v1/stats?since=9223372036854775807");
    // Each id is one segment, whatever it holds.
    EXPECT_EQ(requests[3].target, "/v1/tracks/A%20B%2F%C3%BC%25");
    // An unencoded "?" would end the path and turn the rest of the id into a query.
    EXPECT_EQ(requests[4].target, "/v1/covers/K%3Fx%3D1");
    // The dots are encoded along with the slashes, so no ".." segment is left for either side to
    // resolve.
    EXPECT_EQ(requests[5].target, "/v1/tracks/%2E%2E%2F%2E%2E%2Fv1%2Fpairing");
}

// One row of the table: the status and body the server answers with, and the error the client must
// make of them. The name becomes part of the test's name, so it must be unique and hold only
// letters, digits or underscores.
struct Mapping {
    const char* name;
    int status;
    const char* body;
    ZorbitsError expected;
};

// Prints the row's name where GoogleTest would otherwise show the bytes of the struct. It sits
// beside Mapping in the unnamed namespace, where the lookup by argument type finds it.
void PrintTo(const Mapping& m, std::ostream* os) { *os << m.name; }

class AnswerMapping : public ::testing::TestWithParam<Mapping> {};

TEST_P(AnswerMapping, ErrorAnswerBecomesItsCase) {
    const Mapping& m = GetParam();
    TestServer server([&](const TestServer::Request&) { return Reply::json(m.status, m.body); });
    PhoneClient client(server.baseURL(), pinned(), std::nullopt);
    // info() tolerates no error status, 404 included, so one call serves the whole table.
    EXPECT_EQ(zorbitsErrorOf([&] { client.info(); }), m.expected);
}

// The status picks the case and the body refines it: a 401 is a wrong code only if its error says
// so, and a 409 means pairing is not open only with "not_pairing". Absent numbers count as 0, so a
// 416 without a body gives rangeMismatch(0). An absent message leaves "bad path " with its
// trailing space. A body that is not JSON, or has no error field, gives the code "unknown".
INSTANTIATE_TEST_SUITE_P(
    Table, AnswerMapping,
    ::testing::Values(
        Mapping{"BadPath", 400, R"({"error":"bad_path","message":"too deep"})", ZorbitsError::phoneRefused("bad path too deep")},
        Mapping{"BadPathWithoutMessage", 400, R"({"error":"bad_path"})", ZorbitsError::phoneRefused("bad path ")},
        Mapping{"Other400", 400, R"({"error":"nope"})", ZorbitsError::http(400, "nope")},
        Mapping{"WrongCode", 401, R"({"error":"wrong_code","attemptsLeft":2})", ZorbitsError::wrongCode(2)},
        Mapping{"WrongCodeWithoutAttempts", 401, R"({"error":"wrong_code"})", ZorbitsError::wrongCode(0)},
        Mapping{"Unauthorized", 401, R"({"error":"bad_token"})", ZorbitsError::unauthorized()},
        Mapping{"UnauthorizedWithoutBody", 401, "", ZorbitsError::unauthorized()},
        Mapping{"NotPairing", 409, R"({"error":"not_pairing"})", ZorbitsError::pairingNotOpen()},
        Mapping{"Other409", 409, R"({"error":"busy"})", ZorbitsError::http(409, "busy")},
        Mapping{"Expired", 410, "", ZorbitsError::codeExpired()},
        Mapping{"RangeWithReceived", 416, R"({"error":"range","received":7})", ZorbitsError::rangeMismatch(7)},
        Mapping{"RangeWithoutBody", 416, "", ZorbitsError::rangeMismatch(0)},
        Mapping{"Full", 507, R"({"error":"full"})", ZorbitsError::notEnoughSpace(0, 0)},
        Mapping{"ServerError", 500, R"({"error":"boom","message":"x"})", ZorbitsError::http(500, "boom")},
        Mapping{"HtmlBody", 503, "<html>busy</html>", ZorbitsError::http(503, "unknown")},
        Mapping{"BodyWithoutError", 502, R"({"message":"no code"})", ZorbitsError::http(502, "unknown")},
        Mapping{"NotFound", 404, R"({"error":"gone"})", ZorbitsError::http(404, "gone")}),
    [](const auto& info) { return std::string(info.param.name); });

// The handler reads body and status by reference at each request. They are changed only between
// calls, when the client has its answer and no request is running.
TEST(PhoneClient, SuccessAnswersDecodeStrictly) {
    std::string body;
    int status = 200;
    TestServer server([&](const TestServer::Request&) { return Reply::json(status, body); });
    PhoneClient client(server.baseURL(), pinned(), std::nullopt);

    body = kHello;
    EXPECT_EQ(client.hello(), (Hello{1, "p-1", "Pixel", true}));
    // phoneName is left out. The error has to start with the request's path and name the field, so
    // that the text alone tells which answer was at fault.
    body = R"({"protocol":1,"phoneId":"p-1","pairingOpen":true})";
    const auto missing = zorbitsErrorOf([&] { client.hello(); });
    ASSERT_TRUE(missing.is<ZorbitsError::BadResponse>());
    EXPECT_TRUE(missing.get<ZorbitsError::BadResponse>()->text.starts_with("/v1/hello: ")) << missing.what();
    EXPECT_NE(missing.get<ZorbitsError::BadResponse>()->text.find("phoneName"), std::string::npos);

    body = "not json";
    EXPECT_TRUE(zorbitsErrorOf([&] { client.manifest(); }).get<ZorbitsError::BadResponse>()->text.starts_with("/v1/manifest: "));
    // Valid JSON with a string where a number belongs: it is refused, not converted or taken as 0.
    body = R"({"written":"three"})";
    EXPECT_TRUE(zorbitsErrorOf([&] { client.putPlaylists({}); }).get<ZorbitsError::BadResponse>()->text.starts_with("/v1/playlists: "));
    // Only stats() gives "null" a meaning, that of no page; for info() it is a bad answer.
    body = "null";
    EXPECT_TRUE(zorbitsErrorOf([&] { client.info(); }).get<ZorbitsError::BadResponse>()->text.starts_with("/v1/info: "));

    // unpair() wants no body, so an empty one is not decoded and cannot fail as bad JSON.
    status = 204;
    body = "";
    EXPECT_NO_THROW(client.unpair());
}

// Ids from a manifest can later end up in request paths, so their form is checked on arrival: 16
// hexadecimal digits in upper case. The refused ones are a path, a lower-case id, one of 17 digits
// and one holding a "?".
TEST(PhoneClient, AManifestWithIdsThisSideNeverWritesIsRefused) {
    std::string body;
    TestServer server([&](const TestServer::Request&) { return Reply::json(200, body); });
    PhoneClient client(server.baseURL(), pinned(), std::nullopt);
    const auto track = [](const std::string& pid) {
        return Json{{"pid", pid}, {"path", "A/b.mp3"}, {"size", 1}, {"sourceModified", 1}};
    };
    // The extra braces around the cover make an array with one object in it; with one pair fewer
    // the library would build a plain object.
    const Json good = Json{{"tracks", {track("00000000000000AB")}}, {"partial", Json::array()},
                           {"covers", {{{"key", "0123456789ABCDEF"}, {"dir", "A"}, {"sha256", "00"}}}}};
    // The unchanged manifest must pass first; otherwise the refusals below could come from
    // something else in it.
    body = good.dump();
    EXPECT_EQ(client.manifest().tracks.size(), 1u);

    // Works on a fresh copy of the good manifest and replaces the one value the JSON pointer
    // names, so changes do not add up from case to case.
    const auto with = [&](const char* pointer, const std::string& value) {
        Json j = good;
        j[Json::json_pointer(pointer)] = value;
        return j.dump();
    };
    for (const std::string& hostile :
         {with("/tracks/0/pid", "../../v1/pairing"), with("/tracks/0/pid", "00000000000000ab"),
          with("/tracks/0/pid", "00000000000000AB0"), with("/covers/0/key", "../pairing"),
          Json{{"tracks", Json::array()}, {"partial", {track("ABC?x")}}}.dump()}) {
        body = hostile;
        const auto e = zorbitsErrorOf([&] { client.manifest(); });
        ASSERT_TRUE(e.is<ZorbitsError::BadResponse>()) << hostile;
        EXPECT_TRUE(e.get<ZorbitsError::BadResponse>()->text.starts_with("/v1/manifest: ")) << e.what();
    }
}

TEST(PhoneClient, ADeeplyNestedAnswerFailsBeforeItsTreeIsBuilt) {
    // 4 MB of nested arrays: well within the answer limit, far beyond any real answer's depth.
    const std::size_t depth = 2'000'000;
    // Built by length and not in a loop: two million opening brackets and as many closing ones.
    const std::string nested = std::string(depth, '[') + std::string(depth, ']');
    std::string body;
    TestServer server([&](const TestServer::Request&) { return Reply::json(200, body); });
    PhoneClient client(server.baseURL(), pinned(), std::nullopt);
    // The second case sits close to the limit: the object and 65 arrays make 66 levels where 64
    // are allowed. It also shows that depth is counted inside a field's value and not only from
    // the top.
    for (const std::string& hostile : {nested, "{\"protocol\":" + std::string(65, '[') + std::string(65, ']') + "}"}) {
        body = hostile;
        const auto e = zorbitsErrorOf([&] { client.hello(); });
        ASSERT_TRUE(e.is<ZorbitsError::BadResponse>()) << e.what();
        // The text is compared because this body lacks the fields of a Hello as well; BadResponse
        // alone would not show that the depth was the reason.
        EXPECT_NE(e.get<ZorbitsError::BadResponse>()->text.find("nested deeper than 64 levels"), std::string::npos)
            << e.what();
    }
    // Values packed denser than any real answer's are refused as well.
    std::string packed = "[0";
    // 100,001 numbers in about 200 KB, only one level deep: neither the depth limit nor the size
    // limit would stop this, so the number of values needs a limit of its own.
    for (int i = 0; i < 100'000; ++i) packed += ",0";
    body = packed + "]";
    EXPECT_NE(zorbitsErrorOf([&] { client.hello(); }).get<ZorbitsError::BadResponse>()->text.find("more values"),
              std::string::npos);
}

TEST(PhoneClient, APhonesNameIsCutTo255BytesOnACharacterBoundary) {
    // Nearly the 64 MiB an answer may have, all of it one name of two-byte characters
    // (doubled up to its length: two bytes at a time would take seconds under the sanitizers).
    std::string name = "\xC3\xA9";
    // 64 MiB less 128 bytes. The JSON around the name takes 64 of those, so the whole body ends 64
    // bytes below the limit.
    const std::size_t length = 2 * ((32u << 20) - 64);
    while (name.size() < length) name += name;
    // The doubling ends at 64 MiB exactly. The cut back to an even length leaves the last two-byte
    // character whole, so the name stays valid UTF-8.
    name.resize(length);
    const std::string body = R"({"protocol":1,"phoneId":"p-1","pairingOpen":true,"phoneName":")" + name + "\"}";
    name = {};
    TestServer server([&](const TestServer::Request&) { return Reply::json(200, body); });
    PhoneClient client(server.baseURL(), pinned(), std::nullopt);
    const Hello hello = client.hello();
    std::string expected;
    // 127 characters of two bytes are 254 bytes. A 128th would end at 256, and a cut at byte 255
    // would split it.
    for (int i = 0; i < 127; ++i) expected += "\xC3\xA9";
    EXPECT_EQ(hello.phoneName, expected);
}

// stats() has two ways of saying there is no page, the answer "null" and a 404 whatever its error
// code. Both give an empty optional, while other errors still throw.
TEST(PhoneClient, StatisticsPagesNullAnd404) {
    int status = 200;
    std::string body;
    TestServer server([&](const TestServer::Request&) { return Reply::json(status, body); });
    PhoneClient client(server.baseURL(), pinned(), std::nullopt);
    body = R"({"events":[{"id":5,"pid":"00000000000000AB","kind":"rating","at":100,"value":80}],"more":true})";
    const auto page = client.stats(0);
    ASSERT_TRUE(page);
    EXPECT_TRUE(page->more);
    ASSERT_EQ(page->events.size(), 1u);
    EXPECT_EQ(page->events[0].value, 80);
    body = "null";
    EXPECT_FALSE(client.stats(5));
    status = 404;
    body = R"({"error":"whatever"})";
    EXPECT_FALSE(client.stats(5));
    // Only the 404 is tolerated: a refused token must not pass for a phone without statistics.
    status = 401;
    body = "";
    EXPECT_EQ(zorbitsErrorOf([&] { client.stats(5); }), ZorbitsError::unauthorized());
}

// A delete has reached its goal if the track or cover is already gone, so its 404 is no error, and
// putLibrary() accepts one too. putPlaylists() and unpair() report it.
TEST(PhoneClient, NotFoundCountsAsSuccessOnlyWhereTolerated) {
    int status = 404;
    TestServer server([&](const TestServer::Request&) { return Reply::json(status, R"({"error":"no_such"})"); });
    PhoneClient client(server.baseURL(), pinned(), std::nullopt);
    EXPECT_NO_THROW(client.deleteTrack("00000000000000AB"));
    EXPECT_NO_THROW(client.deleteCover("00000000000000CD"));
    EXPECT_NO_THROW(client.putLibrary({}));
    EXPECT_EQ(zorbitsErrorOf([&] { client.putPlaylists({}); }), ZorbitsError::http(404, "no_such"));
    EXPECT_EQ(zorbitsErrorOf([&] { client.unpair(); }), ZorbitsError::http(404, "no_such"));
    // The same tolerant calls with another status, to show that the exception is made for 404 and
    // not for errors in general.
    status = 500;
    EXPECT_EQ(zorbitsErrorOf([&] { client.deleteTrack("00000000000000AB"); }), ZorbitsError::http(500, "no_such"));
    EXPECT_EQ(zorbitsErrorOf([&] { client.putLibrary({}); }), ZorbitsError::http(500, "no_such"));
}

// Bytes in JSON bodies are standard Base64 with padding, unlike the token in the header: "AAEC" is
// 0, 1, 2 and "/w==" is 0xff, which in the URL alphabet would start with "_".
TEST(PhoneClient, PairingRequestsGoThroughSend) {
    TestServer server([](const TestServer::Request& r) {
        if (r.target == "/v1/pair/start") {
            return Reply::json(200, R"({"sessionId":"s1","phoneId":"p-1","phoneName":"Pixel","spake2":"AAEC"})");
        }
        return Reply::json(200, R"({"confirm":"/w=="})");
    });
    PhoneClient client(server.baseURL(), PhoneClient::Trust::recording(), std::nullopt);
    const auto start = client.send<PairStartResponse>("POST", "/v1/pair/start",
                                                      PairStartRequest{1, "mac-1", "Mac", Bytes{1, 2}});
    EXPECT_EQ(start.spake2, (Bytes{0, 1, 2}));
    EXPECT_EQ(client.send<PairFinishResponse>("POST", "/v1/pair/finish", PairFinishRequest{"s1", Bytes{9}}).confirm,
              Bytes{0xff});
    // The keys arrive in alphabetical order, not in the order of the struct's members, because the
    // JSON library sorts an object's keys. Bytes 1 and 2 become "AQI=".
    EXPECT_EQ(server.requests()[0].body, R"({"macId":"mac-1","macName":"Mac","protocol":1,"spake2":"AQI="})");
}

// A phone on the LAN, even one only asked for hello, cannot make the client read without end.
TEST(PhoneClient, HostileAnswersAreBoundedAndFailAsBadResponse) {
    // Shared with the handler by reference. Each case below starts from a fresh Reply, or a field
    // set for the case before would still apply.
    Reply reply;
    TestServer server([&](const TestServer::Request&) { return reply; });
    HttpsSession::Options small;
    small.maxAnswerBytes = 256 * 1024;
    PhoneClient client(server.baseURL(), PhoneClient::Trust::recording(), std::nullopt, small);
    // Another ZorbitsError comes back marked "other: ", so a mismatch shows what was thrown
    // instead; exceptions of other types go through and fail the test.
    const auto badText = [&] {
        const auto e = zorbitsErrorOf([&] { client.hello(); });
        return e.is<ZorbitsError::BadResponse>() ? e.get<ZorbitsError::BadResponse>()->text : std::string("other: ") + e.what();
    };

    reply = Reply{};
    // 1 TiB, announced only: the length in the header is enough for the refusal, with no need to
    // read up to the limit.
    reply.declaredLength = 1ull << 40;
    EXPECT_EQ(badText(), "/v1/hello: answer body larger than 262144 bytes");
    reply = Reply{};
    // No length is announced here, so the limit has to be kept by counting what arrives. The text
    // is the same as for an announced length.
    reply.endlessChunkedBody = true;
    EXPECT_EQ(badText(), "/v1/hello: answer body larger than 262144 bytes");
    reply = Reply{};
    // The header has a limit of its own: 100,000 bytes would fit into the 262,144 allowed for the
    // body but exceed the 65,536 for the header.
    reply.raw = "HTTP/1.1 200 OK\r\nX-Pad: " + std::string(100'000, 'a') + "\r\n\r\n";
    EXPECT_EQ(badText(), "/v1/hello: answer header larger than 65536 bytes");
    reply = Reply{};
    reply.raw = "SSH-2.0-OpenSSH_9.2\r\n\r\n";
    EXPECT_EQ(badText(), "/v1/hello: not HTTP");

    // An answer whose body is not wanted is not read at all, whatever it announces.
    reply = Reply{};
    reply.declaredLength = 1ull << 40;
    EXPECT_NO_THROW(client.unpair());
}

TEST(PhoneClient, DefaultLimitRefusesAnAnnounced65MiBBody) {
    Reply reply;
    // 65 MiB is 68,157,440 bytes, just over the default of 64 MiB or 67,108,864. The client is
    // built without options, so this pins the default itself.
    reply.declaredLength = 65ull << 20;
    TestServer server([&](const TestServer::Request&) { return reply; });
    PhoneClient client(server.baseURL(), PhoneClient::Trust::recording(), std::nullopt);
    EXPECT_EQ(zorbitsErrorOf([&] { client.manifest(); }),
              ZorbitsError::badResponse("/v1/manifest: answer body larger than 67108864 bytes"));
}

TEST(PhoneClient, SequentialRequestsShareOneConnection) {
    TestServer server([](const TestServer::Request&) { return Reply::json(200, kHello); });
    PhoneClient client(server.baseURL(), pinned(), std::nullopt);
    for (int i = 0; i < 20; ++i) client.hello();
    // A call that decodes no answer uses the same connection as the hellos before it.
    client.deleteTrack("00000000000000AB");
    EXPECT_EQ(server.connections(), 1);
}

// The server closes after each answer, so five requests need five connections. The caller sees
// none of this: a connection found closed between requests is replaced without an error.
TEST(PhoneClient, ConnectionClosedByThePhoneBetweenRequestsIsReplaced) {
    TestServer server([](const TestServer::Request&) { return Reply::json(200, kHello); }, {.closeAfterAnswer = true});
    PhoneClient client(server.baseURL(), pinned(), std::nullopt);
    for (int i = 0; i < 5; ++i) EXPECT_EQ(client.hello().phoneId, "p-1");
    EXPECT_EQ(server.connections(), 5);
}

// Here the connection ends after the request has arrived, unlike in the test above. The phone may
// already have acted on it, so the caller gets the error and decides whether to ask again.
TEST(PhoneClient, PhoneThatDropsTheRequestFailsWithTheTransportError) {
    TestServer server([](const TestServer::Request&) {
        Reply r;
        r.drop = true;
        return r;
    });
    PhoneClient client(server.baseURL(), pinned(), std::nullopt);
    EXPECT_THROW(client.hello(), boost::system::system_error);
    EXPECT_EQ(server.requests().size(), 1u);  // sent once, not retried on a fresh connection
}

TEST(PhoneClient, SilentPhoneTimesOut) {
    TestServer server([](const TestServer::Request&) {
        Reply r;
        r.hang = true;
        return r;
    });
    HttpsSession::Options quick;
    // Shortened so that the test ends quickly; the server accepts the request and then stays
    // silent.
    quick.idleTimeout = std::chrono::milliseconds(200);
    PhoneClient client(server.baseURL(), pinned(), std::nullopt, quick);
    try {
        client.hello();
        FAIL() << "no time-out";
    } catch (const boost::system::system_error& e) {
        // The code is compared because a refused or dropped connection throws the same type.
        EXPECT_EQ(e.code(), boost::beast::error::timeout);
    }
}

TEST(PhoneClient, StopAbortsTheRequestInFlight) {
    TestServer server([](const TestServer::Request&) {
        Reply r;
        r.hang = true;
        return r;
    });
    PhoneClient client(server.baseURL(), pinned(), std::nullopt);
    std::stop_source stop;
    auto call = std::async(std::launch::async, [&] { client.hello(stop.get_token()); });
    // The stop must meet a request the server already has. Without this wait it could come before
    // the sending, which is the separate case below.
    ASSERT_TRUE(server.waitForRequests(1));
    stop.request_stop();
    // get() rethrows in this thread what the call threw in its own.
    EXPECT_THROW(call.get(), Cancelled);

    std::stop_source already;
    already.request_stop();
    // With a stop requested beforehand nothing is sent: the server's count stays at the 1 from the
    // call above.
    EXPECT_THROW(client.info(already.get_token()), Cancelled);
    EXPECT_EQ(server.requests().size(), 1u);
}

// Every call a sync or the storage figures make ends on a stop while the phone holds it.
TEST(PhoneClient, StopEndsEveryCallThePhoneHolds) {
    // The names serve only to tell the calls apart in a failure. A new call that takes a stop
    // token belongs in this list, or nothing here shows that a stop ends it.
    const std::vector<std::pair<const char*, std::function<void(PhoneClient&, std::stop_token)>>> calls = {
        {"info", [](PhoneClient& c, std::stop_token s) { c.info(s); }},
        {"manifest", [](PhoneClient& c, std::stop_token s) { c.manifest(s); }},
        {"stats", [](PhoneClient& c, std::stop_token s) { c.stats(0, s); }},
        {"ackStats", [](PhoneClient& c, std::stop_token s) { c.ackStats(7, s); }},
        {"putLibrary", [](PhoneClient& c, std::stop_token s) { c.putLibrary({}, s); }},
        {"putPlaylists", [](PhoneClient& c, std::stop_token s) { c.putPlaylists({}, s); }},
        {"putCover",
         [](PhoneClient& c, std::stop_token s) { c.putCover(SyncPlan::Cover{"K1", "d", Bytes(10, 1), "x"}, s); }},
        {"deleteTrack", [](PhoneClient& c, std::stop_token s) { c.deleteTrack("00000000000000AB", s); }},
        {"deleteCover", [](PhoneClient& c, std::stop_token s) { c.deleteCover("K1", s); }},
    };
    for (const auto& [name, call] : calls) {
        SCOPED_TRACE(name);
        // A new server for each call, so that waiting for one request means this call's request
        // and not an earlier one's.
        TestServer server([](const TestServer::Request&) { return Reply::hanging(); });
        PhoneClient client(server.baseURL(), pinned(), Bytes(32, 7));
        std::stop_source stop;
        // The init-capture gives the lambda an ordinary reference, since not every compiler lets a
        // lambda capture a structured binding directly.
        auto running = std::async(std::launch::async, [&, &call = call] { call(client, stop.get_token()); });
        ASSERT_TRUE(server.waitForRequests(1));
        stop.request_stop();
        EXPECT_THROW(running.get(), Cancelled);
    }
}

TEST(PhoneClient, NoRouteFailsAtOnceWithTheTransportError) {
    std::string url;
    {
        // Lives only to the end of this block. The address it leaves behind is well formed, but
        // its server is gone.
        TestServer gone([](const TestServer::Request&) { return Reply{}; });
        url = gone.baseURL();
    }
    PhoneClient client(url, pinned(), std::nullopt);
    EXPECT_THROW(client.hello(), boost::system::system_error);
    PhoneClient nowhere("http://127.0.0.1:1", pinned(), std::nullopt);
    // A plain http address is refused for its scheme. The type of the exception shows this, as a
    // failed connection to port 1 would throw a system_error. The client can still be built; it is
    // the request that throws.
    EXPECT_THROW(nowhere.hello(), std::invalid_argument);
}

}  // namespace
}  // namespace zorbits
