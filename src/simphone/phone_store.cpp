#include "simphone/phone_store.h"

#include "simphone/files.h"
#include "zorbits/core/atomic_file.h"
#include "simphone/paths.h"
#include "zorbits/model/covers.h"
#include "zorbits/model/json.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <fcntl.h>
#include <stdexcept>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace zorbits::simphone {
namespace fs = std::filesystem;

namespace {

constexpr std::int64_t kDefaultTotalBytes = 64'000'000'000;
constexpr std::size_t kStateLimit = 512 * 1024 * 1024;
constexpr std::size_t kBodyFileLimit = 512 * 1024 * 1024;
constexpr int kStateVersion = 1;

StoredTrack trackFrom(const Json& j) {
    auto t = j.get<StoredTrack>();
    if (plainNameProblem(t.pid) || phonePathProblem(t.header.path) || t.header.size < 0)
        throw json::DecodeError("track \"" + t.pid + "\": bad pid, path or size");
    return t;
}

std::optional<std::int64_t> fileSize(const fs::path& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    return static_cast<std::int64_t>(st.st_size);
}

bool parseDecimal(std::string_view text, std::int64_t& out) {
    if (text.empty() || text.front() == '-' || text.front() == '+') return false;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
    return ec == std::errc() && end == text.data() + text.size();
}

bool isLowerHexDigest(std::string_view text) {
    return text.size() == 64 &&
           std::all_of(text.begin(), text.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

void writeAll(int fd, std::span<const char> bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            throw std::system_error(errno, std::generic_category(), "writing a partial upload");
        }
        done += static_cast<std::size_t>(n);
    }
}

}  // namespace

void to_json(Json& j, const StoredTrack& v) {
    j = Json(v.header);
    j["pid"] = v.pid;
}

void from_json(const Json& j, StoredTrack& v) {
    v.header = j.get<TrackHeader>();
    v.pid = json::string(j, "pid");
}

std::optional<ContentRange> ContentRange::parse(std::string_view text) {
    constexpr std::string_view prefix = "bytes ";
    if (!text.starts_with(prefix)) return std::nullopt;
    text.remove_prefix(prefix.size());
    const std::size_t dash = text.find('-');
    const std::size_t slash = text.find('/');
    if (dash == std::string_view::npos || slash == std::string_view::npos || slash < dash) return std::nullopt;
    ContentRange r;
    if (!parseDecimal(text.substr(0, dash), r.first) || !parseDecimal(text.substr(dash + 1, slash - dash - 1), r.last) ||
        !parseDecimal(text.substr(slash + 1), r.size))
        return std::nullopt;
    return r;
}

// --- Upload ---

PhoneStore::Upload::Upload(PhoneStore& store, StoredTrack track, int fd, std::int64_t received, std::int64_t reserved,
                           std::uint64_t generation)
    : store_(store), track_(std::move(track)), generation_(generation), fd_(fd), received_(received), reserved_(reserved) {}

PhoneStore::Upload::~Upload() {
    if (fd_ >= 0) ::close(fd_);
    store_.endUpload(*this);
}

void PhoneStore::Upload::write(std::span<const char> bytes) {
    const auto n = static_cast<std::int64_t>(bytes.size());
    if (n > track_.header.size - received_) throw Refusal(400, "bad_length", "body longer than the file");
    // Under the lock, so that a successor never meets a write of its superseded predecessor.
    std::lock_guard lock(store_.mutex_);
    Partial* partial = store_.ownedBy(*this);
    if (!partial) throw Refusal(409, "superseded", "a newer request for this track took over");
    writeAll(fd_, bytes);
    received_ += n;
    const std::int64_t unreserved = std::min(n, reserved_);
    reserved_ -= unreserved;
    store_.reserved_ -= unreserved;
    partial->received = received_;
}

void PhoneStore::Upload::complete() {
    if (received_ != track_.header.size) throw Refusal(400, "bad_length", "body shorter than the file");
    store_.finishUpload(*this);
}

// --- PhoneStore ---

PhoneStore::PhoneStore(fs::path dir, const Overrides& overrides) : dir_(std::move(dir)) {
    // A folder made here is private; one the user named is left as it is.
    if (fs::create_directories(dir_)) fs::permissions(dir_, fs::perms::owner_all, fs::perm_options::replace);
    for (const char* sub : {"music", "partial", "covers"}) fs::create_directories(dir_ / sub);
    std::lock_guard lock(mutex_);
    load();
    if (overrides.phoneId) {
        if (overrides.phoneId->empty() || overrides.phoneId->size() > 200)
            throw std::invalid_argument("the phone id must be 1 to 200 characters");
        identity_.phoneId = *overrides.phoneId;
    }
    if (overrides.phoneName) identity_.phoneName = *overrides.phoneName;
    if (overrides.model) identity_.model = *overrides.model;
    if (overrides.totalBytes) totalBytes_ = *overrides.totalBytes;
    if (overrides.freeBytes) otherBytes_ = totalBytes_ - *overrides.freeBytes - storedBytes();
    save();
}

void PhoneStore::load() {
    const auto text = atomic_file::read(dir_ / "state.json", kStateLimit);
    if (!text) {
        identity_ = {uuidV4(), "Zorbits Phone", "Simulated Phone"};
        totalBytes_ = kDefaultTotalBytes;
        return;
    }
    try {
        const Json j = json::parse(*text);
        json::object(j, "state");
        if (json::int64(j, "version") != kStateVersion) throw json::DecodeError("unknown state version");
        identity_ = {json::string(j, "phoneId"), json::string(j, "phoneName"), json::string(j, "model")};
        totalBytes_ = json::int64(j, "totalBytes");
        otherBytes_ = json::int64(j, "otherBytes");
        lastEventId_ = json::int64(j, "lastEventId");
        for (const Json& p : json::array(j, "pairings")) {
            auto hash = fromHex(json::string(p, "tokenSha256"));
            if (!hash || hash->size() != 32) throw json::DecodeError("pairing: bad token digest");
            pairings_.push_back({json::string(p, "macId"), json::string(p, "macName"), json::int64(p, "pairedAt"),
                                 std::move(*hash)});
        }
        // Records whose file went missing are dropped rather than reported as held.
        for (const Json& t : json::array(j, "tracks")) {
            StoredTrack track = trackFrom(t);
            if (fileSize(musicDir() / track.header.path) == track.header.size) tracks_.push_back(std::move(track));
        }
        for (const Json& t : json::array(j, "partials")) {
            StoredTrack track = trackFrom(t);
            const auto held = fileSize(partialFile(track.pid));
            if (held && *held > 0 && *held <= track.header.size) partials_.push_back({std::move(track), *held, 0});
        }
        for (const Json& c : json::array(j, "covers")) {
            Manifest::Cover cover = c.get<Manifest::Cover>();
            if (plainNameProblem(cover.key)) throw json::DecodeError("cover: bad key");
            if (const auto bytes = fileSize(coverFile(cover.key))) covers_.push_back({std::move(cover), *bytes});
        }
        events_ = json::list<StatEvent>(j, "events");
    } catch (const json::DecodeError& e) {
        throw std::runtime_error((dir_ / "state.json").string() + " is unreadable (" + e.what() +
                                 "); move it away to start afresh");
    }
}

void PhoneStore::save() {
    Json pairings = Json::array();
    for (const PairedMac& p : pairings_)
        pairings.push_back(
            {{"macId", p.macId}, {"macName", p.macName}, {"pairedAt", p.pairedAt}, {"tokenSha256", hex(p.tokenSha256)}});
    Json tracks = Json::array();
    for (const StoredTrack& t : tracks_) tracks.push_back(t);
    Json partials = Json::array();
    for (const Partial& p : partials_) partials.push_back(p.track);
    Json covers = Json::array();
    for (const StoredCover& c : covers_) covers.push_back(c.cover);
    const Json state{{"version", kStateVersion},
                     {"phoneId", identity_.phoneId},
                     {"phoneName", identity_.phoneName},
                     {"model", identity_.model},
                     {"totalBytes", totalBytes_},
                     {"otherBytes", otherBytes_},
                     {"lastEventId", lastEventId_},
                     {"pairings", pairings},
                     {"tracks", tracks},
                     {"partials", partials},
                     {"covers", covers},
                     {"events", events_}};
    atomic_file::write(dir_ / "state.json", state.dump(1));
}

fs::path PhoneStore::partialFile(const std::string& pid) const { return dir_ / "partial" / pid; }
fs::path PhoneStore::coverFile(const std::string& key) const { return dir_ / "covers" / (key + ".jpg"); }

std::int64_t PhoneStore::storedBytes() const {
    std::int64_t sum = 0;
    for (const StoredTrack& t : tracks_) sum += t.header.size;
    for (const Partial& p : partials_) sum += p.received;
    for (const StoredCover& c : covers_) sum += c.bytes;
    return sum;
}

PhoneStore::Partial* PhoneStore::ownedBy(const Upload& upload) {
    for (Partial& p : partials_)
        if (p.track.pid == upload.track_.pid && p.owner == upload.generation_) return &p;
    return nullptr;
}

std::int64_t PhoneStore::freeLocked() const {
    return std::max<std::int64_t>(0, totalBytes_ - otherBytes_ - storedBytes() - reserved_);
}

PhoneStore::Identity PhoneStore::identity() const {
    std::lock_guard lock(mutex_);
    return identity_;
}

void PhoneStore::setPhoneName(std::string name) {
    std::lock_guard lock(mutex_);
    identity_.phoneName = std::move(name);
    save();
}

std::int64_t PhoneStore::freeBytes() const {
    std::lock_guard lock(mutex_);
    return freeLocked();
}

std::int64_t PhoneStore::totalBytes() const {
    std::lock_guard lock(mutex_);
    return totalBytes_;
}

void PhoneStore::setStorage(std::optional<std::int64_t> totalBytes, std::optional<std::int64_t> freeBytes) {
    std::lock_guard lock(mutex_);
    if (totalBytes) totalBytes_ = *totalBytes;
    if (freeBytes) otherBytes_ = totalBytes_ - *freeBytes - storedBytes() - reserved_;
    save();
}

void PhoneStore::addPairing(const std::string& macId, const std::string& macName, std::int64_t pairedAt,
                            std::span<const std::uint8_t> token) {
    std::lock_guard lock(mutex_);
    // Pairing the same computer again replaces its token.
    std::erase_if(pairings_, [&](const PairedMac& p) { return p.macId == macId; });
    pairings_.push_back({macId, macName, pairedAt, sha256(token)});
    save();
}

bool PhoneStore::isAuthorized(std::span<const std::uint8_t> token) const {
    const Bytes digest = sha256(token);
    std::lock_guard lock(mutex_);
    bool found = false;
    for (const PairedMac& p : pairings_) found |= constantTimeEqual(digest, p.tokenSha256);
    return found;
}

bool PhoneStore::removePairing(std::span<const std::uint8_t> token) {
    const Bytes digest = sha256(token);
    std::lock_guard lock(mutex_);
    const auto removed =
        std::erase_if(pairings_, [&](const PairedMac& p) { return constantTimeEqual(digest, p.tokenSha256); });
    if (removed > 0) save();
    return removed > 0;
}

std::vector<PairedMac> PhoneStore::pairings() const {
    std::lock_guard lock(mutex_);
    return pairings_;
}

Manifest PhoneStore::manifest() const {
    std::lock_guard lock(mutex_);
    Manifest m;
    for (const StoredTrack& t : tracks_) m.tracks.push_back({t.pid, t.header.path, t.header.size, t.header.sourceModified});
    for (const Partial& p : partials_) {
        const TrackHeader& h = p.track.header;
        if (p.received > 0) m.partial.push_back({p.track.pid, h.path, h.size, h.sourceModified, p.received});
    }
    m.covers.emplace();
    for (const StoredCover& c : covers_) m.covers->push_back(c.cover);
    return m;
}

std::vector<StoredTrack> PhoneStore::tracks() const {
    std::lock_guard lock(mutex_);
    return tracks_;
}

void PhoneStore::checkPathFree(const std::string& path) const {
    // Walks the path without following links: nothing may lead out of music/.
    fs::path at = musicDir();
    std::size_t start = 0;
    for (;;) {
        const std::size_t slash = path.find('/', start);
        at /= path.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
        std::error_code ec;
        const fs::file_status st = fs::symlink_status(at, ec);
        if (ec || !fs::exists(st)) return;
        if (fs::is_symlink(st)) throw Refusal(400, "bad_path", "path runs through a link");
        if (slash == std::string::npos) {
            if (!fs::is_regular_file(st)) throw Refusal(400, "bad_path", "path names a folder");
            return;
        }
        if (!fs::is_directory(st)) throw Refusal(400, "bad_path", "path runs through a file");
        start = slash + 1;
    }
}

std::unique_ptr<PhoneStore::Upload> PhoneStore::beginUpload(const std::string& pid, const TrackHeader& header,
                                                            const std::optional<ContentRange>& range) {
    if (auto p = plainNameProblem(pid)) throw Refusal(400, "bad_path", "pid: " + *p);
    if (auto p = phonePathProblem(header.path)) throw Refusal(400, "bad_path", *p);
    if (header.size < 0) throw Refusal(400, "bad_header", "negative size");

    std::lock_guard lock(mutex_);
    auto existing = std::find_if(partials_.begin(), partials_.end(), [&](const Partial& p) { return p.track.pid == pid; });
    const bool sameFile = existing != partials_.end() && existing->track.header.path == header.path &&
                          existing->track.header.size == header.size &&
                          existing->track.header.sourceModified == header.sourceModified;
    const std::int64_t held = sameFile ? existing->received : 0;
    std::int64_t from = 0;
    if (range) {
        if (range->size != header.size || range->last != header.size - 1 || range->first > range->last) {
            ErrorBody body{"range_mismatch", "range does not fit the file", {}, held};
            throw Refusal(416, std::move(body));
        }
        from = range->first;
        if (from > held) {
            ErrorBody body{"range_mismatch", "the phone holds " + std::to_string(held) + " bytes", {}, held};
            throw Refusal(416, std::move(body));
        }
    }
    checkPathFree(header.path);
    const std::int64_t needed = header.size - from;
    if (needed > freeLocked() + (held - from)) throw Refusal(507, "storage_full", "not enough free space");

    const fs::path file = partialFile(pid);
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) throw std::system_error(errno, std::generic_category(), "opening a partial upload");
    // The bytes past `from` go: a resumption writes them again.
    if (::ftruncate(fd, from) != 0 || ::lseek(fd, from, SEEK_SET) != from) {
        const int error = errno;
        ::close(fd);
        throw std::system_error(error, std::generic_category(), "preparing a partial upload");
    }
    StoredTrack track{pid, header};
    // An upload of this pid still under way (its client gone, the phone not yet aware)
    // is superseded: its record goes to this one.
    if (existing != partials_.end()) partials_.erase(existing);
    const std::uint64_t generation = ++lastGeneration_;
    partials_.push_back({track, from, generation});
    reserved_ += needed;
    try {
        save();
    } catch (...) {
        ::close(fd);
        reserved_ -= needed;
        partials_.pop_back();
        throw;
    }
    return std::unique_ptr<Upload>(new Upload(*this, std::move(track), fd, from, needed, generation));
}

void PhoneStore::finishUpload(Upload& upload) {
    if (::fsync(upload.fd_) != 0 || ::close(std::exchange(upload.fd_, -1)) != 0)
        throw std::system_error(errno, std::generic_category(), "writing a partial upload");
    const StoredTrack& track = upload.track_;
    const std::string& path = track.header.path;
    const fs::path dest = musicDir() / path;
    std::lock_guard lock(mutex_);
    if (!ownedBy(upload)) throw Refusal(409, "superseded", "a newer request for this track took over");
    checkPathFree(path);
    fs::create_directories(dest.parent_path());
    fs::rename(partialFile(track.pid), dest);
    fsyncPath(dest.parent_path());
    for (auto it = tracks_.begin(); it != tracks_.end();) {
        const std::string& oldPath = it->header.path;
        if (it->pid == track.pid && oldPath != path) {
            // The same song stored before under another path: its old file goes.
            std::error_code ec;
            fs::remove(musicDir() / oldPath, ec);
            removeEmptyFolders((musicDir() / oldPath).parent_path(), musicDir());
        }
        // A song of another pid at this path was just overwritten.
        if (it->pid == track.pid || oldPath == path)
            it = tracks_.erase(it);
        else
            ++it;
    }
    std::erase_if(partials_, [&](const Partial& p) { return p.track.pid == track.pid; });
    tracks_.push_back(track);
    std::sort(tracks_.begin(), tracks_.end(), [](const auto& a, const auto& b) { return a.header.path < b.header.path; });
    upload.completed_ = true;
    save();
}

void PhoneStore::endUpload(Upload& upload) {
    std::lock_guard lock(mutex_);
    reserved_ -= upload.reserved_;
    upload.reserved_ = 0;
    if (upload.completed_) return;
    Partial* partial = ownedBy(upload);
    if (!partial) return;  // superseded: the partial file is its successor's
    partial->owner = 0;
    if (partial->received > 0) return;
    std::error_code ec;
    fs::remove(partialFile(upload.track_.pid), ec);
    std::erase_if(partials_, [&](const Partial& p) { return &p == partial; });
    try {
        save();
    } catch (const std::exception&) {
        // The partial record is gone from memory; a stale one on disk is dropped at load.
    }
}

void PhoneStore::deleteTrack(const std::string& pid) {
    if (auto p = plainNameProblem(pid)) throw Refusal(400, "bad_path", "pid: " + *p);
    std::lock_guard lock(mutex_);
    const auto partial = std::find_if(partials_.begin(), partials_.end(), [&](const Partial& p) { return p.track.pid == pid; });
    const auto track = std::find_if(tracks_.begin(), tracks_.end(), [&](const StoredTrack& t) { return t.pid == pid; });
    if (track == tracks_.end() && partial == partials_.end()) throw Refusal(404, "not_found", "no such track");
    std::error_code ec;
    if (track != tracks_.end()) {
        fs::remove(musicDir() / track->header.path, ec);
        removeEmptyFolders((musicDir() / track->header.path).parent_path(), musicDir());
        tracks_.erase(track);
    }
    if (partial != partials_.end()) {
        fs::remove(partialFile(pid), ec);
        std::erase_if(partials_, [&](const Partial& p) { return p.track.pid == pid; });
    }
    save();
}

CoverStored PhoneStore::putCover(const std::string& key, const CoverHeader& header, std::span<const std::uint8_t> jpeg) {
    if (auto p = plainNameProblem(key)) throw Refusal(400, "bad_path", "key: " + *p);
    if (auto p = phonePathProblem(header.dir)) throw Refusal(400, "bad_path", "dir: " + *p);
    if (!isLowerHexDigest(header.sha256) || header.sha256 != Covers::sha256Hex(jpeg))
        throw Refusal(400, "bad_digest", "sha256 does not match the image");
    std::lock_guard lock(mutex_);
    const auto old = std::find_if(covers_.begin(), covers_.end(), [&](const StoredCover& c) { return c.cover.key == key; });
    const std::int64_t freed = old == covers_.end() ? 0 : old->bytes;
    if (static_cast<std::int64_t>(jpeg.size()) > freeLocked() + freed)
        throw Refusal(507, "storage_full", "not enough free space");
    atomic_file::write(coverFile(key), jpeg);
    if (old != covers_.end()) covers_.erase(old);
    covers_.push_back({{key, header.dir, header.sha256}, static_cast<std::int64_t>(jpeg.size())});
    save();
    return {key, false};
}

void PhoneStore::deleteCover(const std::string& key) {
    if (auto p = plainNameProblem(key)) throw Refusal(400, "bad_path", "key: " + *p);
    std::lock_guard lock(mutex_);
    const auto it = std::find_if(covers_.begin(), covers_.end(), [&](const StoredCover& c) { return c.cover.key == key; });
    if (it == covers_.end()) throw Refusal(404, "not_found", "no such cover");
    std::error_code ec;
    fs::remove(coverFile(key), ec);
    covers_.erase(it);
    save();
}

void PhoneStore::putLibrary(const LibraryBody& body) {
    std::lock_guard lock(mutex_);
    atomic_file::write(dir_ / "library.json", json::compact(Json(body)));
}

void PhoneStore::putPlaylists(const PlaylistsBody& body) {
    std::lock_guard lock(mutex_);
    atomic_file::write(dir_ / "playlists.json", json::compact(Json(body)));
}

std::optional<LibraryBody> PhoneStore::library() const {
    std::lock_guard lock(mutex_);
    const auto text = atomic_file::read(dir_ / "library.json", kBodyFileLimit);
    if (!text) return std::nullopt;
    return json::parse(*text).get<LibraryBody>();
}

std::optional<PlaylistsBody> PhoneStore::playlists() const {
    std::lock_guard lock(mutex_);
    const auto text = atomic_file::read(dir_ / "playlists.json", kBodyFileLimit);
    if (!text) return std::nullopt;
    return json::parse(*text).get<PlaylistsBody>();
}

std::vector<std::int64_t> PhoneStore::addEvents(std::vector<StatEvent> events) {
    std::lock_guard lock(mutex_);
    std::int64_t last = lastEventId_;
    for (StatEvent& e : events) {
        if (e.id == 0) {
            e.id = last + 1;
        } else if (e.id <= last) {
            throw Refusal(400, "bad_event", "event ids must increase (last is " + std::to_string(last) + ")");
        }
        last = e.id;
    }
    std::vector<std::int64_t> ids;
    for (StatEvent& e : events) {
        ids.push_back(e.id);
        events_.push_back(std::move(e));
    }
    lastEventId_ = last;
    save();
    return ids;
}

StatsPage PhoneStore::statsPage(std::int64_t since, std::size_t limit) const {
    std::lock_guard lock(mutex_);
    StatsPage page;
    auto it = std::find_if(events_.begin(), events_.end(), [&](const StatEvent& e) { return e.id > since; });
    for (; it != events_.end() && page.events.size() < limit; ++it) page.events.push_back(*it);
    page.more = it != events_.end();
    return page;
}

void PhoneStore::ackStats(std::int64_t cursor) {
    std::lock_guard lock(mutex_);
    if (std::erase_if(events_, [&](const StatEvent& e) { return e.id <= cursor; }) > 0) save();
}

std::vector<StatEvent> PhoneStore::events() const {
    std::lock_guard lock(mutex_);
    return events_;
}

}  // namespace zorbits::simphone
