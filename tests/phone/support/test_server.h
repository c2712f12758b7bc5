// TestServer: a small HTTPS server on 127.0.0.1 (a free port) for the phone client's
// tests, answering what each test's handler says, including the faults a well-behaved
// phone never shows (garbage, endless or oversized answers, hangs, dropped connections,
// other keys, TLS 1.2 only). It records every request that arrived and counts connections
// and handshakes, so a test can show what reached the server. One thread per connection;
// the destructor closes everything and joins them. Accessors are safe from any thread.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace zorbits::test {

class TestServer {
public:
    struct Request {
        std::string method;
        std::string target;
        std::map<std::string, std::string> headers;  // names in lower case
        std::string body;
        std::size_t connection = 0;                  // which accepted connection (1, 2, ...)
        std::string header(const std::string& name) const;
        bool has(const std::string& name) const { return headers.count(name) != 0; }
    };

    struct Reply {
        int status = 200;
        std::string body;
        std::vector<std::pair<std::string, std::string>> headers;
        // Instead of an answer: these bytes as they are, then the connection closes.
        std::optional<std::string> raw;
        // A 200 header announcing this Content-Length, then the connection closes.
        std::optional<std::uint64_t> declaredLength;
        bool endlessChunkedBody = false;  // a 200 answer whose chunked body never ends
        bool hang = false;                // no answer until the server goes
        bool drop = false;                // close the connection without an answer

        static Reply json(int status, std::string body);
        static Reply hanging();
    };

    using Handler = std::function<Reply(const Request&)>;

    struct Options {
        std::string certificate = "p256";  // tests/fixtures/tls/<name>.pem and .key
        bool tls12Only = false;
        bool closeAfterAnswer = false;     // close after each answer without saying so
        bool answerBeforeBody = false;     // answer once the header is in, then close unread
    };

    explicit TestServer(Handler handler);
    TestServer(Handler handler, Options options);
    ~TestServer();
    TestServer(const TestServer&) = delete;
    TestServer& operator=(const TestServer&) = delete;

    std::string baseURL() const;
    std::uint16_t port() const { return port_; }

    // The certificate for connections accepted from now on.
    void useCertificate(const std::string& name);
    // Stops accepting and closes every connection; later connections are refused.
    void stop();

    std::vector<Request> requests() const;
    int connections() const { return connections_; }
    int handshakes() const { return handshakes_; }
    int failedHandshakes() const { return failedHandshakes_; }
    // Waits until `count` requests have arrived; false after ten seconds.
    bool waitForRequests(std::size_t count) const;
    // Waits until `count` handshakes ended, either way; false after ten seconds.
    bool waitForHandshakes(int count) const;

    // The fingerprint of a fixture certificate's key (hex), as make_certs.sh computed it.
    static std::string fingerprintHex(const std::string& certificate);

private:
    struct Tls;
    void acceptLoop();
    void serve(int fd, std::size_t number);

    Handler handler_;
    Options options_;
    std::uint16_t port_ = 0;
    int listener_ = -1;
    std::atomic<int> connections_{0};
    std::atomic<int> handshakes_{0};
    std::atomic<int> failedHandshakes_{0};
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::shared_ptr<Tls> tls_;
    std::vector<Request> requests_;
    std::vector<int> open_;
    bool stopping_ = false;
    std::vector<std::thread> threads_;
    std::thread acceptor_;
};

}  // namespace zorbits::test
