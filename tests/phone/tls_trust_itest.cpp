// Trust decided in the handshake, over real TLS on loopback: pinned and recording
// clients against servers presenting the right key, another key, keys without a
// fingerprint and old TLS versions; the server's records show what reached it.
#include "phone/support/test_server.h"
#include "support/child_process.h"
#include "support/temp_dir.h"
#include "zorbits/phone/phone_client.h"

#include <boost/system/system_error.hpp>
#include <gtest/gtest.h>

#include <fstream>

namespace zorbits {
namespace {

using test::TestServer;

// Served both by the handler below and as a file by the OpenSSL server; the tests expect its
// phoneId and phoneName.
const char* const kHello = R"({"protocol":1,"phoneId":"p-1","phoneName":"Pixel","pairingOpen":false})";

// Gives the same good answer to any request, so a call that fails in these tests doesn't fail for
// want of an answer.
TestServer::Reply hello(const TestServer::Request&) { return TestServer::Reply::json(200, kHello); }

// The expected value comes from the fixture's own file, not from the client under test.
Bytes fingerprint(const std::string& certificate) { return fromHex(TestServer::fingerprintHex(certificate)).value(); }

// The error a request fails with; the test fails when it succeeds.
std::exception_ptr failure(const std::function<void()>& call) {
    try {
        call();
    } catch (...) {
        // Keeps the exception with its concrete type, so the helpers below can rethrow it and sort
        // it by catch clause.
        return std::current_exception();
    }
    ADD_FAILURE() << "the request succeeded";
    return nullptr;
}

void expectKeyChanged(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const ZorbitsError& e) {
        // The error names the host alone, without the port that the base URL carries.
        EXPECT_EQ(e, ZorbitsError::keyChanged("127.0.0.1"));
    } catch (const std::exception& e) {
        ADD_FAILURE() << "not keyChanged: " << e.what();
    }
}

// The TLS stack's own error, not one of ours.
void expectStackError(const std::exception_ptr& error) {
    // The empty handler is the passing case. It has to stand before the one for std::exception,
    // which is a base of Boost's system_error and would report it as a failure.
    try {
        std::rethrow_exception(error);
    } catch (const ZorbitsError& e) {
        ADD_FAILURE() << "a ZorbitsError: " << e.what();
    } catch (const boost::system::system_error&) {
    } catch (const std::exception& e) {
        ADD_FAILURE() << "not the stack's error: " << e.what();
    }
}

TEST(TlsTrust, PinnedRightKeyIsAcceptedAndSeen) {
    TestServer server(hello);
    PhoneClient client(server.baseURL(), PhoneClient::Trust::pinned(fingerprint("p256")), std::nullopt);
    EXPECT_EQ(client.hello().phoneName, "Pixel");
    // A pinned client also reports the key it saw, not just a recording one.
    EXPECT_EQ(client.seenFingerprint(), fingerprint("p256"));
}

TEST(TlsTrust, PinnedOtherKeyGetsNoRequestAndEveryLaterFailureIsKeyChanged) {
    TestServer server(hello);
    // The server presents its default p256 certificate, so the pin is a valid fingerprint of the
    // wrong key.
    PhoneClient client(server.baseURL(), PhoneClient::Trust::pinned(fingerprint("p256-other")), std::nullopt);
    expectKeyChanged(failure([&] { client.hello(); }));
    // The client can fail before the server's thread has counted the handshake, so the counters
    // are read only after this wait.
    ASSERT_TRUE(server.waitForHandshakes(1));
    EXPECT_EQ(server.failedHandshakes(), 1);
    EXPECT_TRUE(server.requests().empty());
    EXPECT_FALSE(client.seenFingerprint());

    server.stop();  // now the connection is refused: still a failure without an answer
    // A refused connection shows no key at all, yet the client still reports the mismatch it met
    // earlier.
    expectKeyChanged(failure([&] { client.info(); }));
}

TEST(TlsTrust, RecordingAcceptsTheFirstKeyThenOnlyThatKey) {
    // Closing after each answer forces a new handshake for each call. On a connection kept open,
    // the changed certificate would never be presented.
    TestServer server(hello, {.closeAfterAnswer = true});
    PhoneClient client(server.baseURL(), PhoneClient::Trust::recording(), std::nullopt);
    client.hello();
    EXPECT_EQ(client.seenFingerprint(), fingerprint("p256"));
    client.hello();  // a second connection with the same key

    server.useCertificate("p256-other");
    expectKeyChanged(failure([&] { client.hello(); }));
    // Two requests for the two accepted calls: the third ended in the handshake. The refused key
    // doesn't replace the recorded one either.
    EXPECT_EQ(server.requests().size(), 2u);
    EXPECT_EQ(client.seenFingerprint(), fingerprint("p256"));
}

TEST(TlsTrust, ConcurrentFirstHandshakesOfARecordingClientAgreeOnOneKey) {
    // One answer per connection means that six successful calls need six handshakes, which may
    // overlap before any key has been recorded.
    TestServer server(hello, {.closeAfterAnswer = true});
    PhoneClient client(server.baseURL(), PhoneClient::Trust::recording(), std::nullopt);
    std::vector<std::thread> threads;
    std::atomic<int> ok{0};
    // The comparison adds 1 for a right answer and 0 for a wrong one; the counter is atomic
    // because all six threads add to it.
    for (int i = 0; i < 6; ++i) threads.emplace_back([&] { ok += client.hello().phoneId == "p-1"; });
    for (auto& t : threads) t.join();
    EXPECT_EQ(ok, 6);
    EXPECT_EQ(client.seenFingerprint(), fingerprint("p256"));
}

// The name becomes the suffix of the test's name, so it must be unique and made of letters, digits
// or underscores.
struct Refusal {
    const char* name;
    const char* certificate;
    bool tls12Only;
};

class RefusedServer : public ::testing::TestWithParam<Refusal> {};

// A recording client has no pin to compare with, so the refusal can only come from the kind of key
// or the TLS version. It must leave no fingerprint behind.
TEST_P(RefusedServer, FailsWithTheStackErrorBeforeAnyRequestByte) {
    TestServer server(hello, {.certificate = GetParam().certificate, .tls12Only = GetParam().tls12Only});
    PhoneClient client(server.baseURL(), PhoneClient::Trust::recording(), std::nullopt);
    expectStackError(failure([&] { client.hello(); }));
    EXPECT_FALSE(client.seenFingerprint());
    ASSERT_TRUE(server.waitForHandshakes(1));
    EXPECT_EQ(server.handshakes(), 0);
    EXPECT_TRUE(server.requests().empty());
}

// The last row uses the certificate that other tests accept, which leaves the TLS version as its
// only reason for refusal.
INSTANTIATE_TEST_SUITE_P(Keys, RefusedServer,
                         ::testing::Values(Refusal{"RsaLeaf", "rsa", false},
                                           Refusal{"CompressedPoint", "p256-compressed", false},
                                           Refusal{"P384Leaf", "p384", false},
                                           Refusal{"Tls12Only", "p256", true}),
                         [](const auto& info) { return std::string(info.param.name); });

// The same refusals against another TLS implementation, OpenSSL's own test server as a
// separate process, serving files of a folder (-WWW) so that a GET has an answer.
class OpenSslServer {
public:
    explicit OpenSslServer(const std::string& certificate, std::vector<std::string> extra = {}) {
        std::filesystem::create_directories(dir_ / "v1");
        // The temporary stream is closed at the end of this statement, so the file is complete
        // before the server starts.
        std::ofstream(dir_ / "v1" / "hello") << kHello;
        const std::string tls = std::string(ZORBITS_FIXTURES_DIR) + "/tls/";
        // The server resolves request paths against its working directory, hence the cd: a GET for
        // /v1/hello finds v1/hello. With exec it replaces the shell, so the child process is the
        // server itself. Port 0 lets the system choose a free port.
        std::string command = "cd '" + dir_.path().string() + "' && exec '" ZORBITS_OPENSSL_TOOL
                              "' s_server -accept 127.0.0.1:0 -WWW -cert '" + tls + certificate + ".pem' -key '" +
                              tls + certificate + ".key'";
        // Added without quotes, so the shell splits an argument that contains spaces.
        for (const auto& e : extra) command += " " + e;
        process_ = std::make_unique<test::ChildProcess>(std::vector<std::string>{"sh", "-c", command});
        if (!process_->waitForOutput("ACCEPT")) throw std::runtime_error("s_server: " + process_->output());
        const std::string output = process_->output();
        const std::string mark = "ACCEPT 127.0.0.1:";
        const auto at = output.find(mark);
        if (at == std::string::npos) throw std::runtime_error("s_server: " + output);
        const auto digits = output.substr(at + mark.size());
        // Cuts at the first character that isn't a digit: from "43121" and a line break, 43121
        // remains.
        baseURL_ = "https://127.0.0.1:" + digits.substr(0, digits.find_first_not_of("0123456789"));
    }
    const std::string& baseURL() const { return baseURL_; }
    std::string output() const { return process_->output(); }

private:
    // Declared before process_ and so destroyed after it: the folder outlives the object for the
    // process that serves from it.
    test::TempDir dir_{"zorbits-s-server"};
    std::unique_ptr<test::ChildProcess> process_;
    std::string baseURL_;
};

TEST(TlsTrustAgainstOpenSsl, RsaCompressedAndTls12ServersAreRefused) {
    // The third case again pairs the accepted certificate with TLS 1.2 alone.
    const std::pair<const char*, std::vector<std::string>> cases[] = {
        {"rsa", {}}, {"p256-compressed", {}}, {"p256", {"-tls1_2"}}};
    for (const auto& [certificate, extra] : cases) {
        SCOPED_TRACE(certificate);
        // A new server for each case, so its output holds nothing from the case before.
        OpenSslServer server(certificate, extra);
        PhoneClient client(server.baseURL(), PhoneClient::Trust::recording(), std::nullopt);
        expectStackError(failure([&] { client.hello(); }));
        EXPECT_FALSE(client.seenFingerprint());
        // s_server names every file it serves.
        EXPECT_EQ(server.output().find("FILE:"), std::string::npos) << server.output();
    }
}

TEST(TlsTrustAgainstOpenSsl, ClientCertificateRequestGetsDefaultHandling) {
    // The server asks for a client certificate; the client has none and says so.
    OpenSslServer server("p256", {"-verify", "1"});
    // Pinned to the right key, so a failure here would point to the certificate request. With
    // -verify in lower case the server asks for a certificate but goes on without one.
    PhoneClient client(server.baseURL(), PhoneClient::Trust::pinned(fingerprint("p256")), std::nullopt);
    EXPECT_EQ(client.hello().phoneId, "p-1");
    // The server's own output confirms that the request got through and which file answered it.
    EXPECT_NE(server.output().find("FILE:v1/hello"), std::string::npos) << server.output();
}

}  // namespace
}  // namespace zorbits
