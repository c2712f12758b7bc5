// Connection failures said in words with the phone's name, over real TLS on loopback: a
// server that speaks only TLS 1.2, one that presents an RSA key, one whose handshake
// message is larger than TLS allows, and one that never answers; anything else is not a
// connection failure.
#include "phone/support/test_server.h"
#include "zorbits/core/error.h"
#include "zorbits/phone/connection_failure.h"
#include "zorbits/phone/phone_client.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

namespace zorbits {
namespace {

using test::TestServer;

TestServer::Reply hello(const TestServer::Request&) {
    return TestServer::Reply::json(200, R"({"protocol":1,"phoneId":"p-1","phoneName":"Pixel","pairingOpen":false})");
}

// The text of the failure of a hello through `client`.
std::optional<std::string> helloFailure(PhoneClient& client) {
    try {
        client.hello();
    } catch (const std::exception& e) {
        const auto text = connectionFailureText(e, "Pixel 8");
        if (!text) ADD_FAILURE() << "not a connection failure: " << e.what();
        return text;
    }
    ADD_FAILURE() << "the hello succeeded";
    return std::nullopt;
}

// A TCP server on loopback that reads the client's first bytes and answers with these
// bytes as they are; one connection.
class RawServer {
public:
    explicit RawServer(std::string answer) {
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        EXPECT_EQ(::bind(listener_, reinterpret_cast<sockaddr*>(&address), size), 0);
        EXPECT_EQ(::listen(listener_, 1), 0);
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size);
        port_ = ntohs(address.sin_port);
        thread_ = std::thread([this, answer = std::move(answer)] {
            const int fd = ::accept(listener_, nullptr, nullptr);
            if (fd < 0) return;
            char buffer[4096];
            [[maybe_unused]] const ssize_t in = ::read(fd, buffer, sizeof buffer);
            [[maybe_unused]] const ssize_t out = ::write(fd, answer.data(), answer.size());
            while (::read(fd, buffer, sizeof buffer) > 0) {
            }  // until the client gives up
            ::close(fd);
        });
    }
    ~RawServer() {
        ::shutdown(listener_, SHUT_RDWR);
        thread_.join();
        ::close(listener_);
    }
    std::string baseURL() const { return "https://127.0.0.1:" + std::to_string(port_); }

private:
    int listener_ = -1;
    std::uint16_t port_ = 0;
    std::thread thread_;
};

TEST(ConnectionFailure, TlsRefusalsAreSaidInWordsWithThePhonesName) {
    {
        TestServer server(hello, {.tls12Only = true});
        PhoneClient client(server.baseURL(), PhoneClient::Trust::recording(), std::nullopt);
        EXPECT_EQ(helloFailure(client),
                  "Pixel 8 speaks an older version of TLS than this computer accepts (TLS 1.3), so no connection was "
                  "made. Update Zorbits! on the phone.");
    }
    {
        TestServer server(hello, {.certificate = "rsa"});
        PhoneClient client(server.baseURL(), PhoneClient::Trust::recording(), std::nullopt);
        EXPECT_EQ(helloFailure(client), "Pixel 8 presented a key of a kind Zorbits doesn't accept, so no connection was made.");
    }
    {
        // A handshake record announcing a server hello of 16 MiB.
        RawServer server(std::string("\x16\x03\x03\x00\x04\x02\xFF\xFF\xFF", 9));
        PhoneClient client(server.baseURL(), PhoneClient::Trust::recording(), std::nullopt);
        EXPECT_EQ(helloFailure(client), "Pixel 8's answer was too large for a secure connection, so it was refused.");
    }
    {
        RawServer server("HTTP/1.1 400 Bad Request\r\n\r\n");  // not TLS at all
        PhoneClient client(server.baseURL(), PhoneClient::Trust::recording(), std::nullopt);
        const auto text = helloFailure(client);
        ASSERT_TRUE(text);
        EXPECT_TRUE(text->starts_with("The secure connection to Pixel 8 failed (")) << *text;
        for (char c : *text) EXPECT_NE(c, '_') << *text;
    }
}

TEST(ConnectionFailure, APhoneThatStopsAnsweringIsSaidSo) {
    TestServer server([](const TestServer::Request&) { return TestServer::Reply::hanging(); });
    HttpsSession::Options options;
    options.idleTimeout = std::chrono::milliseconds(300);
    options.answerTimeout = std::chrono::milliseconds(300);
    PhoneClient client(server.baseURL(), PhoneClient::Trust::recording(), std::nullopt, options);
    EXPECT_EQ(helloFailure(client),
              "Pixel 8 stopped answering. Check that Zorbits! is open on it and that it is still connected, then try "
              "again.");
}

TEST(ConnectionFailure, OtherErrorsAreNotConnectionFailures) {
    EXPECT_EQ(connectionFailureText(ZorbitsError::unauthorized(), "Pixel 8"), std::nullopt);
    EXPECT_EQ(connectionFailureText(std::runtime_error("disk full"), "Pixel 8"), std::nullopt);
}

}  // namespace
}  // namespace zorbits
