// PhoneApi: the operations of one phone's HTTPS API as the rest of Zorbits uses them
// (runner, statistics pass, facade, application). PhoneClient is the real implementation;
// tests may implement it to show faults a real phone cannot. Implementations are shared
// by several tasks and must be safe for concurrent calls. Every operation blocks; a stop
// request on its token aborts the request in flight and throws Cancelled. Errors are
// ZorbitsError cases from the answer mapping, or the transport's own error.
#pragma once

#include "zorbits/model/progress.h"
#include "zorbits/model/sync.h"
#include "zorbits/model/wire.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>
#include <stop_token>
#include <vector>

namespace zorbits {

// An upload whose file changed: before sending, it no longer had the size the plan gave
// it (nothing was sent); or it was written to while it was sent (whileSent(): what the
// phone received is neither version). The next plan sees the file as it is now.
class UploadFileChanged : public std::runtime_error {
public:
    UploadFileChanged(std::filesystem::path file, std::int64_t planned, std::int64_t now);
    // The file was written to while it was sent; it has `now` bytes at the end.
    static UploadFileChanged whileSending(std::filesystem::path file, std::int64_t planned, std::int64_t now);
    const std::filesystem::path& file() const { return file_; }
    std::int64_t plannedSize() const { return planned_; }
    std::int64_t currentSize() const { return now_; }
    bool whileSent() const { return whileSent_; }

private:
    UploadFileChanged(std::string message, std::filesystem::path file, std::int64_t planned, std::int64_t now,
                      bool whileSent);
    std::filesystem::path file_;
    std::int64_t planned_;
    std::int64_t now_;
    bool whileSent_ = false;
};

// The connection to the phone failed twice in a row without an answer: the phone is gone
// (unplugged, its app stopped, out of reach) or no longer takes what is sent. A sync ends
// with it; what the phone received stays there, partial songs resumable by the next sync.
class PhoneDisconnected : public std::runtime_error {
public:
    // `phoneName` as the user knows it; `cause`, the last failure's own words.
    PhoneDisconnected(const std::string& phoneName, std::string cause);
    const std::string& cause() const { return cause_; }

private:
    std::string cause_;
};

// How a request that failed went wrong, as far as the link to the phone is concerned.
enum class LinkFault {
    none,         // not the link: the phone answered, a local file, a stop, a bug
    dropped,      // a connection that was made broke before its answer
    unreachable,  // no connection could be made, or it stopped moving bytes (time-out)
};
LinkFault linkFaultOf(const std::exception_ptr& error);

class PhoneApi {
public:
    // Called with this request's running count of body bytes sent.
    using SentCallback = std::function<void(std::int64_t)>;

    virtual ~PhoneApi() = default;

    virtual Hello hello(std::stop_token stop = {}) = 0;
    virtual PhoneInfo info(std::stop_token stop = {}) = 0;
    virtual void unpair(std::stop_token stop = {}) = 0;
    virtual Manifest manifest(std::stop_token stop = {}) = 0;
    // A 404 answer counts as success.
    virtual void deleteTrack(const std::string& pid, std::stop_token stop = {}) = 0;
    virtual void deleteCover(const std::string& key, std::stop_token stop = {}) = 0;
    virtual void putLibrary(const std::vector<SyncPlan::TrackInfo>& tracks, std::stop_token stop = {}) = 0;
    virtual void putPlaylists(const std::vector<SyncPlan::Playlist>& playlists, std::stop_token stop = {}) = 0;
    // Absent when the phone has no statistics (null answer or 404).
    virtual std::optional<StatsPage> stats(std::int64_t since, std::stop_token stop = {}) = 0;
    virtual void ackStats(std::int64_t cursor, std::stop_token stop = {}) = 0;
    virtual void putCover(const SyncPlan::Cover& cover, std::stop_token stop = {}) = 0;
    // Returns only after the phone accepted the whole file; `sent` gets this attempt's
    // running count of bytes sent from `from`.
    // Fails with UploadFileChanged, before sending, when the file is no longer the size
    // the plan gave it, and after sending when it was written to while it was sent.
    virtual void uploadTrack(const SyncPlan::Upload& upload, std::int64_t from, const SentCallback& sent,
                             std::stop_token stop = {}) = 0;
};

}  // namespace zorbits
