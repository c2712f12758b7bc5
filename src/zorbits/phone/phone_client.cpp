/*
 * Turns each operation of the phone's API into an HTTP request, and the answer into a model value
 * or an exception. request() builds the common part with the bearer token; perform sends it
 * through the HttpsSession, sorts the transport's exceptions and hands a status outside 200 to 299
 * to throwForErrorAnswer. Some operations then take a 404 as a normal outcome. uploadTrack also
 * guards the file: it compares sizes before sending, sends a copied tail when resuming and
 * compares the file's state before and after. linkFaultOf sorts a caught error by what it says
 * about the link.
 */
#include "zorbits/phone/phone_client.h"

#include "zorbits/core/file_time.h"
#include "zorbits/core/outside_text.h"
#include "zorbits/core/utf8.h"
#include "zorbits/model/covers.h"
#include "zorbits/model/library.h"

#include <boost/beast/core/error.hpp>
#include <boost/system/system_error.hpp>
#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <system_error>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zorbits {
namespace {

// Error answers carry their ErrorBody when the body decodes as one; anything else is none.
std::optional<ErrorBody> errorBodyOf(const std::string& body) {
    if (body.empty()) return std::nullopt;
    // A body that does not decode is no error in itself, as the caller still has the status to go
    // by.
    try {
        return json::parse(body).get<ErrorBody>();
    } catch (const json::DecodeError&) {
    } catch (const Json::exception&) {
    }
    return std::nullopt;
}

// The status picks the error, and for 400, 401 and 409 the code in the body refines it. A 409 with
// "not_pairing" becomes pairingNotOpen; a 409 with another code, or with no readable body, falls
// through to the general Http error at the end. A 401 does not fall through: without "wrong_code"
// it is unauthorized.
[[noreturn]] void throwForErrorAnswer(const HttpsSession::Response& answer) {
    const std::optional<ErrorBody> body = errorBodyOf(answer.body);
    const auto codeIs = [&](std::string_view code) { return body && body->error == code; };
    switch (answer.status) {
        case 400:
            if (codeIs("bad_path")) throw ZorbitsError::phoneRefused("bad path " + body->message.value_or(""));
            break;
        case 401:
            if (codeIs("wrong_code")) throw ZorbitsError::wrongCode(body->attemptsLeft.value_or(0));
            throw ZorbitsError::unauthorized();
        case 409:
            if (codeIs("not_pairing")) throw ZorbitsError::pairingNotOpen();
            break;
        case 410:
            throw ZorbitsError::codeExpired();
        case 416:
            // A body with a received count of 4096 gives 4096; a missing body or count gives 0.
            throw ZorbitsError::rangeMismatch(body ? body->received.value_or(0) : 0);
        case 507:
            throw ZorbitsError::notEnoughSpace(0, 0);
        default:
            break;
    }
    // The phone's own words, kept short and harmless on a terminal.
    std::string message = body && body->message ? escapedControls(cutToBytes(*body->message, 300)) : "";
    throw ZorbitsError::http(answer.status, body ? body->error : "unknown", std::move(message));
}

// Works because throwForErrorAnswer has no case for 404, which therefore arrives as the general
// Http error with its status.
bool isNotFound(const ZorbitsError& error) {
    const auto* http = error.get<ZorbitsError::Http>();
    return http != nullptr && http->status == 404;
}

template <class Record>
std::string headerValue(const Record& record) {
    // Titles and paths can hold characters that a header field cannot carry; base64 leaves only
    // plain ASCII.
    return base64(asBytes(json::compact(Json(record))));
}

// The error of the last call on a file, naming the file as text.
std::system_error errnoError(const std::filesystem::path& file) {
    // Saved first, since making the path's text could change errno.
    const int error = errno;
    return {error, std::generic_category(), pathText(file)};
}

// What tells one version of a file from another without reading it.
struct FileState {
    std::int64_t size;
    std::int64_t modified;  // nanoseconds
    std::int64_t changed;   // nanoseconds
    // Inode numbers are unique only within one device, so the two fields belong together.
    dev_t device;
    ino_t inode;
    bool operator==(const FileState&) const = default;
};

// Follows a symbolic link, as opening the file does, so it describes the file whose bytes are
// sent. An empty result means that the state could not be read, and uploadTrack counts that as a
// change.
std::optional<FileState> fileState(const std::filesystem::path& file) {
    struct stat st {};
    if (::stat(file.c_str(), &st) != 0) return std::nullopt;
    return FileState{static_cast<std::int64_t>(st.st_size), file_time::nanoseconds(st.st_mtim),
                     file_time::nanoseconds(st.st_ctim), st.st_dev, st.st_ino};
}

// Takes the result of open() before it is checked, so a negative value must be left alone on
// destruction.
struct FileDescriptor {
    int fd;
    ~FileDescriptor() {
        if (fd >= 0) ::close(fd);
    }
};

// The tail file of one resumed upload, removed whichever way the upload ends.
struct RemoveOnExit {
    explicit RemoveOnExit(std::filesystem::path p) : path(std::move(p)) {}
    RemoveOnExit(const RemoveOnExit&) = delete;
    RemoveOnExit& operator=(const RemoveOnExit&) = delete;
    std::filesystem::path path;
    ~RemoveOnExit() {
        // The form with an error code does not throw, which matters in a destructor that may run
        // during another exception.
        std::error_code ignored;
        std::filesystem::remove(path, ignored);
    }
};

}  // namespace

UploadFileChanged::UploadFileChanged(std::filesystem::path file, std::int64_t planned, std::int64_t now)
    : UploadFileChanged(fmt::format("The file changed after the sync was planned: it has {} bytes now, the plan "
                                    "had {}. Nothing was sent; the next sync sends it as it is.",
                                    now, planned),
                        std::move(file), planned, now, false) {}

UploadFileChanged::UploadFileChanged(std::string message, std::filesystem::path file, std::int64_t planned,
                                     std::int64_t now, bool whileSent)
    : std::runtime_error(std::move(message)),
      file_(std::move(file)),
      planned_(planned),
      now_(now),
      whileSent_(whileSent) {}

// A named function, because it takes the same arguments as the public constructor and only the
// private one can set whileSent.
UploadFileChanged UploadFileChanged::whileSending(std::filesystem::path file, std::int64_t planned, std::int64_t now) {
    return UploadFileChanged("The file changed while it was sent, so the phone's copy was not kept; the next sync "
                             "sends it whole.",
                             std::move(file), planned, now, true);
}

// The cause is kept out of what() and is available through cause() only. An empty name becomes
// "The phone".
PhoneDisconnected::PhoneDisconnected(const std::string& phoneName, std::string cause)
    : std::runtime_error(fmt::format("The phone was disconnected: {} stopped answering. What was sent stays on the "
                                     "phone, and the next sync goes on from there.",
                                     escapedControls(phoneName.empty() ? std::string("The phone") : phoneName))),
      cause_(std::move(cause)) {}

// Rethrows the error to sort it by type. ConnectionFailure has to be caught ahead of its base
// class, or its reachedPhone() would be lost. A connection reset during an answer gives dropped, a
// time-out gives unreachable; a null pointer or any other exception gives none.
LinkFault linkFaultOf(const std::exception_ptr& error) {
    try {
        if (error) std::rethrow_exception(error);
    } catch (const HttpsSession::ConnectionFailure& e) {
        return e.reachedPhone() ? LinkFault::dropped : LinkFault::unreachable;
    } catch (const boost::system::system_error& e) {
        const auto code = e.code();
        namespace errc = boost::system::errc;
        // A plain system_error has no reachedPhone(), so its code decides; codes not listed count
        // as dropped.
        if (code == errc::timed_out || code == errc::connection_refused || code == errc::host_unreachable ||
            code == errc::network_unreachable || code == boost::beast::error::timeout)
            return LinkFault::unreachable;
        return LinkFault::dropped;
    } catch (...) {
    }
    return LinkFault::none;
}

PhoneClient::PhoneClient(std::string baseURL, Trust trust, std::optional<Bytes> token, HttpsSession::Options options)
    : baseURL_(std::move(baseURL)),
      base_(url::parseBase(baseURL_)),
      token_(std::move(token)),
      delegate_(std::move(trust)) {
    // An address that does not parse leaves the session empty. The constructor does not fail for
    // it; perform throws on the first call. The session refers to the delegate_ member, so that
    // must live as long.
    if (base_) session_ = std::make_unique<HttpsSession>(base_->host, base_->port, delegate_, options);
}

PhoneClient::~PhoneClient() = default;

// path may include a query, as in stats. Ids inside it are encoded with url::segment by the
// callers beforehand. Without a token there is no Authorization header.
HttpsSession::Request PhoneClient::request(std::string_view method, std::string_view path) const {
    HttpsSession::Request r;
    r.method = std::string(method);
    r.target = url::target(path);
    if (token_) r.headers.push_back({"Authorization", "Bearer " + base64UrlNoPad(*token_)});
    return r;
}

HttpsSession::Response PhoneClient::perform(HttpsSession::Request request, std::string_view path,
                                            std::stop_token stop) {
    if (!session_) throw std::invalid_argument("not a phone address: " + baseURL_);
    HttpsSession::Response answer;
    // The order of the clauses matters: the last one turns whatever reaches it into keyChanged
    // once the delegate has noted a mismatch, so stops, bad answers and file errors must be caught
    // before it.
    try {
        answer = session_->perform(request, std::move(stop));
    } catch (const Cancelled&) {
        throw;
    } catch (const HttpsSession::BadAnswer& e) {
        throw ZorbitsError::badResponse(fmt::format("{}: {}", path, e.what()));
    } catch (const HttpsSession::FileBody::Shortened&) {
        throw;
    } catch (const std::system_error&) {
        // Boost's system_error is not derived from the standard one, so a ConnectionFailure passes
        // this clause by and reaches the next.
        throw;  // the file being sent, not the connection
    } catch (const std::exception&) {
        // For a refused key the transport only reports a failed handshake; the delegate knows the
        // reason.
        if (delegate_.mismatch()) throw ZorbitsError::keyChanged(base_ ? base_->host : "The phone");
        throw;
    }
    if (answer.status < 200 || answer.status > 299) throwForErrorAnswer(answer);
    return answer;
}

void PhoneClient::throwDecodeFailure(std::string_view path, const std::exception& error) {
    throw ZorbitsError::badResponse(fmt::format("{}: {}", path, error.what()));
}

Hello PhoneClient::hello(std::stop_token stop) { return send<Hello>("GET", "/v1/hello", NoBody{}, std::move(stop)); }

PhoneInfo PhoneClient::info(std::stop_token stop) {
    return send<PhoneInfo>("GET", "/v1/info", NoBody{}, std::move(stop));
}

void PhoneClient::unpair(std::stop_token stop) { send<Empty>("DELETE", "/v1/pairing", NoBody{}, std::move(stop)); }

Manifest PhoneClient::manifest(std::stop_token stop) {
    constexpr std::string_view path = "/v1/manifest";
    Manifest manifest;
    const HttpsSession::Response answer = perform(request("GET", path), path, std::move(stop));
    try {
        manifest = json::readManifest(answer.body);
    } catch (const json::DecodeError& e) {
        throwDecodeFailure(path, e);
    }
    // Every id goes back to the phone in a path and into the plan: only the forms this
    // side writes are taken.
    const auto refuse = [](std::string_view what) {
        throw ZorbitsError::badResponse(
            fmt::format("/v1/manifest: {} that is not 16 upper-case hexadecimal digits", what));
    };
    // One bad id refuses the whole manifest; no entry is skipped quietly. An absent cover list
    // passes.
    for (const auto& t : manifest.tracks)
        if (!isPid(t.pid)) refuse("a song with an id");
    for (const auto& p : manifest.partial)
        if (!isPid(p.pid)) refuse("a partial song with an id");
    if (manifest.covers)
        for (const auto& c : *manifest.covers)
            if (!Covers::isKey(c.key)) refuse("a cover with a key");
    return manifest;
}

void PhoneClient::deleteTrack(const std::string& pid, std::stop_token stop) {
    try {
        send<Empty>("DELETE", "/v1/tracks/" + url::segment(pid), NoBody{}, std::move(stop));
    } catch (const ZorbitsError& e) {
        // The track is gone, which is the state asked for, so repeating a delete whose answer was
        // lost succeeds.
        if (!isNotFound(e)) throw;
    }
}

void PhoneClient::deleteCover(const std::string& key, std::stop_token stop) {
    try {
        send<Empty>("DELETE", "/v1/covers/" + url::segment(key), NoBody{}, std::move(stop));
    } catch (const ZorbitsError& e) {
        if (!isNotFound(e)) throw;
    }
}

void PhoneClient::putLibrary(const std::vector<SyncPlan::TrackInfo>& tracks, std::stop_token stop) {
    try {
        // Named because sendText gets a pointer to it, so the text has to live until that call
        // returns.
        const std::string text = json::libraryBodyText(tracks);
        sendText<LibraryStored>("PUT", "/v1/library", &text, std::move(stop));
    } catch (const ZorbitsError& e) {
        // A phone that answers 404 for this path is passed over without an error.
        if (!isNotFound(e)) throw;
    }
}

void PhoneClient::putPlaylists(const std::vector<SyncPlan::Playlist>& playlists, std::stop_token stop) {
    send<WrittenBody>("PUT", "/v1/playlists", PlaylistsBody{playlists}, std::move(stop));
}

std::optional<StatsPage> PhoneClient::stats(std::int64_t since, std::stop_token stop) {
    try {
        return send<std::optional<StatsPage>>("GET", "/v1/stats?since=" + std::to_string(since), NoBody{},
                                              std::move(stop));
    } catch (const ZorbitsError& e) {
        if (!isNotFound(e)) throw;
        return std::nullopt;
    }
}

void PhoneClient::ackStats(std::int64_t cursor, std::stop_token stop) {
    send<Empty>("POST", "/v1/stats/ack", StatsAck{cursor}, std::move(stop));
}

void PhoneClient::putCover(const SyncPlan::Cover& cover, std::stop_token stop) {
    HttpsSession::Request r = request("PUT", "/v1/covers/" + url::segment(cover.key));
    r.headers.push_back({"Zorbits-Cover", headerValue(CoverHeader{cover.dir, cover.sha256})});
    r.headers.push_back({"Content-Type", "image/jpeg"});
    // Only views the picture's bytes. body and cover both outlast the request, since perform
    // blocks until it is over.
    HttpsSession::MemoryBody body(cover.jpeg);
    r.body = &body;
    // This shorter path is for error texts only; the request itself carries the key.
    constexpr std::string_view path = "/v1/covers";
    decode<CoverStored>(perform(std::move(r), path, std::move(stop)), path);
}

void PhoneClient::uploadTrack(const SyncPlan::Upload& upload, std::int64_t from, const SentCallback& sent,
                              std::stop_token stop) {
    // With a size of 1000, offsets 0 to 999 pass and 1000 is refused, as nothing would be left to
    // send. An empty file passes with offset 0. The check also keeps the subtraction for
    // plannedBody from going below zero before its cast to unsigned.
    if (from < 0 || upload.size < 0 || (from > 0 && from >= upload.size)) {
        throw std::invalid_argument(fmt::format("upload offset {} outside a file of {} bytes", from, upload.size));
    }
    const TrackHeader header{upload.path,          upload.size,         upload.sourceModified,
                             upload.track.title,   upload.track.artist, upload.track.durationMs};
    const std::string path = "/v1/tracks/" + url::segment(upload.track.pid);
    HttpsSession::Request r = request("PUT", path);
    r.headers.push_back({"Zorbits-Track", headerValue(header)});
    r.headers.push_back({"Content-Type", "application/octet-stream"});
    r.sent = sent;
    const std::filesystem::path source = upload.track.fileURL;
    const auto plannedBody = static_cast<std::uint64_t>(upload.size - from);

    // The body must agree with the sizes in the headers: a file that changed since the
    // plan is refused here rather than sent as something else.
    std::optional<RemoveOnExit> tail;
    std::filesystem::path toSend = source;
    // Any write to the file from here on shows in its change time (which no one can set
    // back), a replaced file in its inode: after the upload the file must still be this one.
    const std::optional<FileState> before = fileState(source);
    if (from > 0) {
        // The last position is inclusive: for 1000 bytes from 400 on, the header reads "bytes
        // 400-999/1000" and the body has 600 bytes.
        r.headers.push_back({"Content-Range", fmt::format("bytes {}-{}/{}", from, upload.size - 1, upload.size)});
        const auto now = static_cast<std::int64_t>(std::filesystem::file_size(source));
        // Checked before the copy, so that a changed file does not cost copying its tail first.
        if (now != upload.size) throw UploadFileChanged(source, upload.size, now);
        const std::filesystem::path tailPath = tailFileFor(upload.track.pid);
        copyTail(source, from, tailPath);
        // Set only after copyTail succeeded, which removes its own file when it fails. As tail is
        // declared ahead of body, the descriptor is closed before the file is removed.
        tail.emplace(tailPath);
        toSend = tailPath;
    }
    HttpsSession::FileBody body(toSend.string(), plannedBody);
    // Measures what was opened: the whole file, or the tail copy when resuming. Adding from brings
    // the figure back to the whole file, so a copy of 650 bytes from offset 400 is reported as
    // 1050.
    if (const auto now = body.fileSize(); now != plannedBody) {
        throw UploadFileChanged(source, upload.size, static_cast<std::int64_t>(now) + from);
    }
    r.body = &body;
    try {
        // Returns only for a 2xx answer, so the comparison below runs after the phone took the
        // upload.
        perform(std::move(r), path, std::move(stop));
    } catch (const HttpsSession::FileBody::Shortened&) {
        std::error_code ec;
        // The form with an error code: a file that has vanished is reported with 0 bytes and does
        // not raise a second exception here.
        const auto now = std::filesystem::file_size(source, ec);
        throw UploadFileChanged(source, upload.size, ec ? 0 : static_cast<std::int64_t>(now));
    }
    // A state that could not be read on either side counts as a change, since there is then no
    // proof that the file stayed the same.
    if (const std::optional<FileState> after = fileState(source); !before || !after || *after != *before) {
        throw UploadFileChanged::whileSending(source, upload.size, after ? after->size : 0);
    }
}

// Copies from offset to wherever the file ends now, in pieces of 1 MiB. It checks no length: a
// source that grew gives a longer copy, which the size check in uploadTrack then refuses.
void PhoneClient::copyTail(const std::filesystem::path& source, std::int64_t offset,
                           const std::filesystem::path& destination) {
    const FileDescriptor in{::open(source.c_str(), O_RDONLY | O_CLOEXEC)};
    if (in.fd < 0) throw errnoError(source);
    // Exclusive and private: a name planted in the temporary directory is never followed.
    FileDescriptor out{::open(destination.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600)};
    if (out.fd < 0) throw errnoError(destination);
    // Begins only after the destination was created by this call. If the name already existed, the
    // exclusive open has thrown above, and that other file is not removed.
    try {
        if (::lseek(in.fd, static_cast<off_t>(offset), SEEK_SET) < 0) throw errnoError(source);
        std::vector<std::uint8_t> chunk(1 << 20);
        for (;;) {
            const ssize_t n = ::read(in.fd, chunk.data(), chunk.size());
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) throw errnoError(source);
            if (n == 0) break;
            // write may take less than it was given, so the rest of the piece is offered again
            // from where it stopped.
            for (ssize_t written = 0; written < n;) {
                const ssize_t w = ::write(out.fd, chunk.data() + written, static_cast<std::size_t>(n - written));
                if (w < 0 && errno == EINTR) continue;
                if (w < 0) throw errnoError(destination);
                written += w;
            }
        }
    } catch (...) {
        std::error_code ignored;
        std::filesystem::remove(destination, ignored);
        throw;
    }
}

std::filesystem::path PhoneClient::tailFileFor(const std::string& pid) {
    // A new UUID for each call keeps two uploads of the same song apart; with one name, the second
    // exclusive open would fail.
    std::string uuid = uuidV4();
    // toupper is defined only for values of unsigned char and EOF, hence the parameter's type.
    std::transform(uuid.begin(), uuid.end(), uuid.begin(), [](unsigned char c) { return std::toupper(c); });
    return std::filesystem::temp_directory_path() / ("zorbits-" + pid + "-" + uuid);
}

}  // namespace zorbits
