// PhoneClient: the computer's side of one phone's HTTPS API at one base URL
// ("https://" host ":" port). It owns its TrustDelegate and the HttpsSession every request
// goes through, attaches the bearer token when it holds one, decodes answers strictly and
// turns error answers into ZorbitsError cases. One client is shared by all tasks of one
// connection: every operation is safe to call from several threads at once and blocks
// the caller; a stop request aborts the request in flight (Cancelled). After a handshake
// met a key this client does not trust, every request that fails without an answer fails
// with keyChanged. The client must outlive the calls made on it.
#pragma once

#include "zorbits/core/error.h"
#include "zorbits/model/json.h"
#include "zorbits/model/wire.h"
#include "zorbits/phone/https_session.h"
#include "zorbits/phone/phone_api.h"
#include "zorbits/phone/trust_delegate.h"
#include "zorbits/phone/url.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <string_view>
#include <type_traits>

namespace zorbits {

class PhoneClient final : public PhoneApi {
public:
    using Trust = TrustDelegate::Trust;

    // Cannot fail; a base URL that is not "https://" host [":" port] makes every request
    // fail with std::invalid_argument.
    PhoneClient(std::string baseURL, Trust trust, std::optional<Bytes> token,
                HttpsSession::Options options = {});
    ~PhoneClient() override;
    PhoneClient(const PhoneClient&) = delete;
    PhoneClient& operator=(const PhoneClient&) = delete;

    const std::string& baseURL() const { return baseURL_; }
    // The fingerprint the trust hook accepted last; absent before the first handshake.
    std::optional<Bytes> seenFingerprint() const { return delegate_.seenFingerprint(); }

    // The generic request: method, a path that may carry a query after "?", and a body
    // record sent as compact JSON (NoBody: none). Decodes the answer as Response: Empty
    // reads nothing from a success, std::optional<T> reads a JSON null as absent.
    template <class Response, class Body = NoBody>
    Response send(std::string_view method, std::string_view path, const Body& body = {}, std::stop_token stop = {});

    Hello hello(std::stop_token stop = {}) override;
    PhoneInfo info(std::stop_token stop = {}) override;
    void unpair(std::stop_token stop = {}) override;
    Manifest manifest(std::stop_token stop = {}) override;
    void deleteTrack(const std::string& pid, std::stop_token stop = {}) override;
    void deleteCover(const std::string& key, std::stop_token stop = {}) override;
    void putLibrary(const std::vector<SyncPlan::TrackInfo>& tracks, std::stop_token stop = {}) override;
    void putPlaylists(const std::vector<SyncPlan::Playlist>& playlists, std::stop_token stop = {}) override;
    std::optional<StatsPage> stats(std::int64_t since, std::stop_token stop = {}) override;
    void ackStats(std::int64_t cursor, std::stop_token stop = {}) override;

    // Stores one JPEG cover from memory.
    void putCover(const SyncPlan::Cover& cover, std::stop_token stop = {}) override;
    // Streams the track's file from byte `from` (0: the whole file). A resumed upload
    // first copies the tail to an exclusive temporary file, removed on every way out.
    // Fails with UploadFileChanged, before sending, when the file's size is not the
    // planned one, and after the phone took it when the file was written to (or replaced)
    // while it was sent.
    void uploadTrack(const SyncPlan::Upload& upload, std::int64_t from, const SentCallback& sent,
                     std::stop_token stop = {}) override;

    // Copies source from offset to its end into destination (created or replaced) in
    // 1 MiB chunks; fails with the file system's error.
    static void copyTail(const std::filesystem::path& source, std::int64_t offset,
                         const std::filesystem::path& destination);

    // Where a resumed upload of this pid keeps its tail: "zorbits-" + pid + "-" + UUID in
    // upper case, in the system's temporary directory.
    static std::filesystem::path tailFileFor(const std::string& pid);

private:
    template <class T> struct IsOptional : std::false_type {};
    template <class T> struct IsOptional<std::optional<T>> : std::true_type {};

    // Sends and maps every failure: an error answer to its ZorbitsError, an unusable answer
    // to badResponse, a failure without an answer to keyChanged after a refused key.
    HttpsSession::Response perform(HttpsSession::Request request, std::string_view path, std::stop_token stop);
    HttpsSession::Request request(std::string_view method, std::string_view path) const;
    [[noreturn]] static void throwDecodeFailure(std::string_view path, const std::exception& error);

    template <class Response>
    static Response decode(const HttpsSession::Response& answer, std::string_view path);
    // send() with the body's JSON text already written (nullptr: no body).
    template <class Response>
    Response sendText(std::string_view method, std::string_view path, const std::string* text, std::stop_token stop);

    const std::string baseURL_;
    const std::optional<url::BaseUrl> base_;
    const std::optional<Bytes> token_;
    TrustDelegate delegate_;
    std::unique_ptr<HttpsSession> session_;
};

template <class Response>
Response PhoneClient::decode(const HttpsSession::Response& answer, std::string_view path) {
    if constexpr (std::is_same_v<Response, Empty>) {
        return Empty{};
    } else {
        try {
            const Json value = json::parse(answer.body);
            if constexpr (IsOptional<Response>::value) {
                if (value.is_null()) return std::nullopt;
                return value.get<typename Response::value_type>();
            } else {
                return value.get<Response>();
            }
        } catch (const json::DecodeError& e) {
            throwDecodeFailure(path, e);
        } catch (const Json::exception& e) {
            throwDecodeFailure(path, e);
        }
    }
}

template <class Response>
Response PhoneClient::sendText(std::string_view method, std::string_view path, const std::string* text,
                               std::stop_token stop) {
    HttpsSession::Request r = request(method, path);
    r.skipSuccessBody = std::is_same_v<Response, Empty>;
    std::optional<HttpsSession::MemoryBody> source;
    if (text) {
        source.emplace(asBytes(*text));
        r.body = &*source;
        r.headers.push_back({"Content-Type", "application/json"});
    }
    return decode<Response>(perform(std::move(r), path, std::move(stop)), path);
}

template <class Response, class Body>
Response PhoneClient::send(std::string_view method, std::string_view path, const Body& body, std::stop_token stop) {
    if constexpr (std::is_same_v<Body, NoBody>) {
        return sendText<Response>(method, path, nullptr, std::move(stop));
    } else {
        const std::string text = json::text(body);
        return sendText<Response>(method, path, &text, std::move(stop));
    }
}

}  // namespace zorbits
