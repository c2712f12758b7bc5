// The simulated phone's answers to requests a well-behaved client never sends: each
// request is made by hand on the HTTPS session the client uses, over loopback TLS.
#include "sim_phone_fixture.h"
#include "support/child_process.h"

#include <boost/system/system_error.hpp>

#include <cstring>
#include <thread>

namespace zorbits::simphone::test {
namespace {

using Header = HttpsSession::Header;

// Each test starts with a running phone, a completed pairing and one session that stays open, so
// later requests in a test follow earlier refused ones on the same session object. Requests go
// through send(), or straight to the session when the body itself has to fail.
class RawProtocol : public SimPhoneFixture {
protected:
    // The order matters: the phone's port is picked when it starts, and the pairing that yields
    // the token runs over a client of its own before this session is made.
    void SetUp() override {
        start();
        token = openAndPair();
        session = std::make_unique<HttpsSession>("127.0.0.1", phone->port(), trust, HttpsSession::Options{});
    }

    // A body of nullopt attaches none, while an empty string attaches one of zero length. Passing
    // false for withToken leaves out the Authorization header and changes nothing else.
    HttpsSession::Response send(std::string method, std::string target, std::vector<Header> headers = {},
                                std::optional<std::string> body = std::nullopt, bool withToken = true) {
        HttpsSession::Request r;
        r.method = std::move(method);
        r.target = std::move(target);
        r.headers = std::move(headers);
        if (withToken) r.headers.push_back({"Authorization", "Bearer " + base64UrlNoPad(token)});
        // Declared outside the if because r.body points into it until perform returns.
        std::optional<HttpsSession::MemoryBody> source;
        if (body) {
            source.emplace(asBytes(*body));
            r.body = &*source;
        }
        return session->perform(r);
    }

    static Header track(const std::string& path, std::int64_t size) {
        return {"Zorbits-Track", base64(asBytes(json::compact(Json(TrackHeader{path, size, 1, "T", "A", 1000}))))};
    }
    // Throws when the answer is not JSON or has no "error", so a refusal without an error code
    // fails the test too.
    static std::string errorCode(const HttpsSession::Response& r) { return json::parse(r.body).at("error"); }

    // Declared before session, which is built with it, and so destroyed after it.
    TrustDelegate trust{PhoneClient::Trust::recording()};
    Bytes token;
    std::unique_ptr<HttpsSession> session;
};

TEST_F(RawProtocol, MalformedRequestsGetTheirOwnErrorAnswers) {
    const std::string pid = "/v1/tracks/00000000000000A1";
    // Each row is meant to fail for one reason only. "bytes 4-9" fits its six bytes and lacks just
    // the total; "bytes 4-10/11" fits its seven bytes and contradicts only the size of 10 in
    // Zorbits-Track.
    const struct {
        const char* what;
        std::string method, target;
        std::vector<Header> headers;
        std::optional<std::string> body;
        int status;
        std::string error;
    } cases[] = {
        {"body shorter than the file", "PUT", pid, {track("a.mp3", 10)}, "12345", 400, "bad_length"},
        {"no Zorbits-Track", "PUT", pid, {}, "12345", 400, "bad_header"},
        {"Zorbits-Track not Base64", "PUT", pid, {{"Zorbits-Track", "{\"path\":1}"}}, "1", 400, "bad_header"},
        {"Content-Range without size", "PUT", pid, {track("a.mp3", 10), {"Content-Range", "bytes 4-9"}}, "123456", 400,
         "bad_range"},
        {"Content-Range of another size", "PUT", pid, {track("a.mp3", 10), {"Content-Range", "bytes 4-10/11"}}, "1234567",
         416, "range_mismatch"},
        {"pid \"..\"", "PUT", "/v1/tracks/..", {track("a.mp3", 1)}, "1", 400, "bad_path"},
        {"pid with an encoded slash", "DELETE", "/v1/tracks/a%2Fb", {}, {}, 400, "bad_path"},
        {"cover key \"..\"", "DELETE", "/v1/covers/..", {}, {}, 400, "bad_path"},
        {"stats without since", "GET", "/v1/stats", {}, {}, 400, "bad_request"},
        {"stats since not a number", "GET", "/v1/stats?since=1e3", {}, {}, 400, "bad_request"},
        {"library not JSON", "PUT", "/v1/library", {{"Content-Type", "application/json"}}, "{tracks", 400, "bad_request"},
        {"pairing start too large", "POST", "/v1/pair/start", {}, std::string(100 * 1024, ' '), 413, "too_large"},
        {"unknown endpoint", "GET", "/v1/nothing", {}, {}, 404, "not_found"},
        {"wrong method", "POST", "/v1/hello", {}, "", 405, "method_not_allowed"},
        {"bad percent escape", "DELETE", "/v1/tracks/%zz", {}, {}, 400, "bad_request"},
    };
    for (const auto& c : cases) {
        const auto answer = send(c.method, c.target, c.headers, c.body);
        EXPECT_EQ(answer.status, c.status) << c.what;
        EXPECT_EQ(errorCode(answer), c.error) << c.what;
    }
    // Refused uploads leave no partial behind, not even the one that sent 5 of 10 bytes as a
    // complete request.
    EXPECT_TRUE(phone->store().manifest().partial.empty());
    // A negative number is still a number, unlike "1e3" above.
    EXPECT_EQ(send("GET", "/v1/stats?since=-5").status, 200);
}

TEST_F(RawProtocol, ARefusedUploadIsStillAnsweredAfterItsWholeBody) {
    // The client sends the whole body before it reads: the phone reads it to the end.
    const auto answer = send("PUT", "/v1/tracks/00000000000000A1", {track("a.mp3", 2'000'000)},
                             std::string(2'000'000, 'x'), false);
    EXPECT_EQ(answer.status, 401);
    EXPECT_EQ(send("GET", "/v1/info").status, 200);
    const auto log = phone->log().entries();
    ASSERT_GE(log.size(), 2u);
    // Counted from the end, since pairing may have logged requests earlier: the upload without a
    // token is second to last, the info request last.
    EXPECT_FALSE(log[log.size() - 2].token);
    EXPECT_TRUE(log.back().token);
}

// A body that stops after `cut` of its bytes, the way a computer that loses its connection does.
class BrokenBody : public HttpsSession::BodySource {
public:
    // cut must not exceed the number of bytes, because read() is bounded by cut alone.
    BrokenBody(std::string bytes, std::size_t cut) : bytes_(std::move(bytes)), cut_(cut) {}
    // The full length, not cut, so the request promises more than will come.
    std::uint64_t size() const override { return bytes_.size(); }
    // Hands over everything before the cut and throws only on the call after it. With a cut of
    // 1200 and a 1000-byte buffer, the calls give 1000, then 200, then the exception.
    std::size_t read(std::span<std::uint8_t> buffer) override {
        if (position_ >= cut_) throw std::runtime_error("the connection dropped");
        const std::size_t n = std::min(buffer.size(), cut_ - position_);
        std::memcpy(buffer.data(), bytes_.data() + position_, n);
        position_ += n;
        return n;
    }
    void rewind() override { position_ = 0; }

private:
    std::string bytes_;
    std::size_t cut_;
    std::size_t position_ = 0;
};

TEST_F(RawProtocol, AnUploadCutShortKeepsEveryByteThatArrived) {
    std::string file(3000, '\0');
    // The letters repeat every 26 bytes, and 1200 % 26 is 4, so the rest of the file starts with
    // 'e' and would not match if it were written at the start.
    for (std::size_t i = 0; i < file.size(); ++i) file[i] = static_cast<char>('a' + i % 26);
    const std::string target = "/v1/tracks/00000000000000A1";
    BrokenBody broken(file, 1200);
    HttpsSession::Request r;
    r.method = "PUT";
    r.target = target;
    r.headers = {track("a.mp3", 3000), {"Authorization", "Bearer " + base64UrlNoPad(token)}};
    r.body = &broken;
    EXPECT_THROW(session->perform(r), std::runtime_error);

    // The phone sees the connection end on its own time.
    std::int64_t received = -1;
    // Waits up to about five seconds (500 times 10 ms). -1 means no partial is listed yet, which
    // keeps it apart from one holding 0 bytes.
    for (int i = 0; i < 500 && received != 1200; ++i) {
        const auto partial = phone->store().manifest().partial;
        received = partial.empty() ? -1 : partial[0].received;
        if (received != 1200) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_EQ(received, 1200);
    EXPECT_EQ(contents(dir.path() / "phone" / "partial" / "00000000000000A1"), file.substr(0, 1200));

    // Range ends are inclusive: 1200-2999 is 1800 bytes, exactly what is missing after the 1200
    // held.
    const auto answer = send("PUT", target, {track("a.mp3", 3000), {"Content-Range", "bytes 1200-2999/3000"}},
                             file.substr(1200));
    EXPECT_EQ(answer.status, 204);
    EXPECT_EQ(contents(dir.path() / "phone" / "music" / "a.mp3"), file);
}

TEST_F(RawProtocol, OversizedHeadersAreRefused) {
    std::vector<Header> filler;
    // Eight values of 10 KiB make 80 KiB of headers on an otherwise valid request.
    for (int i = 0; i < 8; ++i) filler.push_back({"X-Filler-" + std::to_string(i), std::string(10 * 1024, 'f')});
    const auto answer = send("GET", "/v1/info", filler);
    EXPECT_EQ(answer.status, 431);
}

TEST_F(RawProtocol, TlsBelowVersion13IsRefused) {
    // Needs the openssl program; -tls1_2 makes it offer that version alone.
    zorbits::test::ChildProcess client({"openssl", "s_client", "-connect", "127.0.0.1:" + std::to_string(phone->port()),
                                        "-tls1_2"});
    const auto status = client.waitExit(std::chrono::seconds(10));
    ASSERT_TRUE(status);
    EXPECT_NE(*status, 0);
    // A non-zero exit could also mean that no connection was made; this text shows that the
    // version was the reason.
    EXPECT_NE(client.output().find("protocol version"), std::string::npos) << client.output();
}

}  // namespace
}  // namespace zorbits::simphone::test
