// HttpsSession: HTTP/1.1 over TLS to one phone (host and port), the layer every request
// of one PhoneClient goes through. TLS 1.3 at the least; no certificate-authority or
// host-name checks: the TrustDelegate decides each handshake on the leaf key, before a
// byte of any request is written. Keeps a pool of idle keep-alive connections; requests
// run on the calling thread, each on a connection of its own, so any number of threads
// may call perform() at once. Every step (connect, handshake, each write and read) has an
// idle time-out, and the answer an overall one. A stop request closes the socket of the
// request in flight and perform() throws Cancelled. Answers are bounded: a header or body
// over the limits, or bytes that are not HTTP, throw BadAnswer. Transport failures throw
// ConnectionFailure. The session must outlive its calls; it does not own the delegate.
#pragma once

#include "zorbits/phone/trust_delegate.h"

#include <boost/system/system_error.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <vector>

namespace zorbits {

class HttpsSession {
public:
    struct Options {
        std::chrono::milliseconds idleTimeout{15'000};    // longest wait for any one step
        std::chrono::milliseconds answerTimeout{60'000};  // from request sent to answer read
        std::uint64_t maxAnswerBytes = 64ull << 20;       // body of an answer that is read
        std::size_t maxIdleConnections = 8;
    };

    // A request body: its exact size up front, then its bytes in order. rewind() starts
    // again from the first byte (a request retried on a fresh connection).
    class BodySource {
    public:
        virtual ~BodySource() = default;
        virtual std::uint64_t size() const = 0;
        // Fills up to buffer.size() bytes; 0 only at the end. Throws on a read failure.
        virtual std::size_t read(std::span<std::uint8_t> buffer) = 0;
        virtual void rewind() = 0;
    };

    // A body from memory.
    class MemoryBody : public BodySource {
    public:
        explicit MemoryBody(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}
        std::uint64_t size() const override { return bytes_.size(); }
        std::size_t read(std::span<std::uint8_t> buffer) override;
        void rewind() override { position_ = 0; }

    private:
        std::span<const std::uint8_t> bytes_;
        std::size_t position_ = 0;
    };

    // The first `size` bytes of an open file, streamed (one buffer in memory at a time).
    // A file that ends before `size` bytes throws FileBody::Shortened while sending.
    class FileBody : public BodySource {
    public:
        class Shortened : public std::runtime_error {
        public:
            using std::runtime_error::runtime_error;
        };
        // Opens the file for reading; throws std::system_error when it cannot.
        FileBody(const std::string& path, std::uint64_t size);
        ~FileBody() override;
        FileBody(const FileBody&) = delete;
        FileBody& operator=(const FileBody&) = delete;
        // The size of the open file now (what the file really holds, not `size`).
        std::uint64_t fileSize() const;
        std::uint64_t size() const override { return size_; }
        std::size_t read(std::span<std::uint8_t> buffer) override;
        void rewind() override;

    private:
        int fd_;
        std::uint64_t size_;
        std::uint64_t position_ = 0;
    };

    struct Header {
        std::string name;
        std::string value;
    };

    struct Request {
        std::string method;  // "GET", "PUT", ...
        std::string target;  // path and query, already encoded (url::target)
        std::vector<Header> headers;
        BodySource* body = nullptr;  // none: no body and no Content-Length
        // Called after each write of body bytes with this request's running total.
        std::function<void(std::int64_t)> sent;
        // A 2xx answer's body is not kept (error answers' bodies still are).
        bool skipSuccessBody = false;
    };

    struct Response {
        int status = 0;
        std::string body;
    };

    // The phone's answer was not usable HTTP: not HTTP at all, or over the size limits.
    class BadAnswer : public std::runtime_error {
    public:
        using std::runtime_error::runtime_error;
    };

    // A request that got no answer because its connection failed. reachedPhone() tells a
    // connection that was made (TCP and TLS) and then broke, as on a link that drops
    // connections now and then, from one that could not be made at all or that stopped
    // moving bytes for the idle time-out (a phone gone, or one that no longer reads).
    class ConnectionFailure : public boost::system::system_error {
    public:
        ConnectionFailure(const boost::system::error_code& ec, bool reachedPhone)
            : boost::system::system_error(ec), reachedPhone_(reachedPhone) {}
        bool reachedPhone() const { return reachedPhone_; }

    private:
        bool reachedPhone_;
    };

    HttpsSession(std::string host, std::uint16_t port, TrustDelegate& trust, Options options);
    ~HttpsSession();
    HttpsSession(const HttpsSession&) = delete;
    HttpsSession& operator=(const HttpsSession&) = delete;

    Response perform(const Request& request, std::stop_token stop = {});

    // Idle connections kept for reuse right now (for tests and benchmarks).
    std::size_t idleConnections() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace zorbits
