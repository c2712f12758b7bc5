/*
 * Keeps a simulated phone's songs, half-received uploads and cover images as files under one
 * folder, and the records about them in state.db. PhoneStore loads the records into memory when it
 * is constructed, drops those whose files are gone, and then answers queries from memory, except
 * for the body texts, which stay in the database. One mutex guards the maps, the database handle
 * and the byte counts. An upload runs through beginUpload, Upload::write for each piece and
 * Upload::complete; destroying the Upload settles its reservation and leaves what arrived for a
 * later resumption. Requests that cannot be met end in a thrown Refusal carrying an HTTP status.
 */
#include "simphone/phone_store.h"

#include "simphone/files.h"
#include "simphone/paths.h"
#include "simphone/state_db.h"
#include "zorbits/core/atomic_file.h"
#include "zorbits/core/fault_point.h"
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

// Capacity of a phone that has neither state.db nor state.json; otherwise the stored figure
// applies, unless the overrides give another.
constexpr std::int64_t kDefaultTotalBytes = 64'000'000'000;
constexpr std::size_t kStateLimit = 512 * 1024 * 1024;
constexpr std::size_t kBodyFileLimit = 512 * 1024 * 1024;
// The "version" field expected in state.json, independent of kDbVersion. Another value makes
// loadFromJson refuse the file.
constexpr int kStateVersion = 1;
// How much of an upload gathers in memory before its writing out starts.
constexpr std::int64_t kWritebackStep = 4 * 1024 * 1024;
// PRAGMA user_version of a finished state.db; 0 is one that a crash left unfinished.
constexpr std::int64_t kDbVersion = 1;

// A partial has no column for the bytes received: after a restart that count is the size of its
// file, so Upload::write need not touch the database. tracks.path is not unique here, which is why
// finishUpload deletes the row at a path itself before it inserts another pid there.
constexpr const char* kSchema = R"sql(
CREATE TABLE phone(id INTEGER PRIMARY KEY CHECK (id = 1), phone_id TEXT NOT NULL, phone_name TEXT NOT NULL,
                   model TEXT NOT NULL, total_bytes INTEGER NOT NULL, other_bytes INTEGER NOT NULL,
                   last_event_id INTEGER NOT NULL);
CREATE TABLE pairings(mac_id TEXT PRIMARY KEY, mac_name TEXT NOT NULL, paired_at INTEGER NOT NULL,
                      token_sha256 BLOB NOT NULL);
CREATE TABLE tracks(pid TEXT PRIMARY KEY, path TEXT NOT NULL, size INTEGER NOT NULL,
                    source_modified INTEGER NOT NULL, title TEXT NOT NULL, artist TEXT NOT NULL,
                    duration_ms INTEGER NOT NULL);
CREATE TABLE partials(pid TEXT PRIMARY KEY, path TEXT NOT NULL, size INTEGER NOT NULL,
                      source_modified INTEGER NOT NULL, title TEXT NOT NULL, artist TEXT NOT NULL,
                      duration_ms INTEGER NOT NULL);
CREATE TABLE covers(key TEXT PRIMARY KEY, dir TEXT NOT NULL, sha256 TEXT NOT NULL);
CREATE TABLE events(id INTEGER PRIMARY KEY, pid TEXT NOT NULL, kind TEXT NOT NULL, at INTEGER NOT NULL,
                    value INTEGER);
CREATE TABLE bodies(kind TEXT PRIMARY KEY, body BLOB NOT NULL, sha256 BLOB NOT NULL, records INTEGER NOT NULL);
)sql";

// The column order here and in kInsertPartial is the order in which insertTrack binds its values.
// The SELECTs in loadFromDb follow it too, so a new column has to be added in each of these places
// and in trackFrom.
constexpr const char* kInsertTrack =
    "INSERT OR REPLACE INTO tracks(pid, path, size, source_modified, title, artist, duration_ms) "
    "VALUES (?, ?, ?, ?, ?, ?, ?)";
constexpr const char* kInsertPartial =
    "INSERT OR REPLACE INTO partials(pid, path, size, source_modified, title, artist, duration_ms) "
    "VALUES (?, ?, ?, ?, ?, ?, ?)";

void insertTrack(StateDb& db, const char* sql, const StoredTrack& t) {
    const TrackHeader& h = t.header;
    db.run(sql, {t.pid, h.path, h.size, h.sourceModified, h.title, h.artist, h.durationMs});
}

// Rows of tracks or partials, in the column order of insertTrack.
StoredTrack trackFrom(const StateDb::Row& row) {
    return {row.text(0), {row.text(1), row.integer(2), row.integer(3), row.text(4), row.text(5), row.integer(6)}};
}

std::string_view bodyName(PhoneStore::Body kind) { return kind == PhoneStore::Body::library ? "library" : "playlists"; }

// The side files have to go with the database: SQLite could take a leftover -wal or -journal for
// part of the new file of the same name. A missing file is no error for fs::remove.
void removeDbFiles(const fs::path& file) {
    for (const char* suffix : {"", "-wal", "-shm", "-journal"}) fs::remove(fs::path(file.string() + suffix));
}

// The pid becomes a file name under partial/ and the path one under music/, so both are checked
// before use. One bad record throws, and loadFromJson then refuses the whole state.json instead of
// skipping the entry.
StoredTrack trackFromJson(const Json& j) {
    auto t = j.get<StoredTrack>();
    if (plainNameProblem(t.pid) || phonePathProblem(t.header.path) || t.header.size < 0)
        throw json::DecodeError("track \"" + t.pid + "\": bad pid, path or size");
    return t;
}

// Uses lstat, so a symbolic link counts as no file, whatever it points to. A missing file, a
// folder and a failed lstat give nullopt as well, which compares unequal to any size.
std::optional<std::int64_t> fileSize(const fs::path& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    return static_cast<std::int64_t>(st.st_size);
}

// Accepts digits only and needs the whole text used up: "12x", an empty text and a number beyond
// 64 bits all fail. from_chars by itself would accept a leading minus and stop quietly at the x.
bool parseDecimal(std::string_view text, std::int64_t& out) {
    if (text.empty() || text.front() == '-' || text.front() == '+') return false;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
    return ec == std::errc() && end == text.data() + text.size();
}

bool isLowerHexDigest(std::string_view text) {
    return text.size() == 64 &&
           std::all_of(text.begin(), text.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// write() may take fewer bytes than offered, so the loop goes on from where it stopped, and a
// signal only repeats the call. When it throws, part of the bytes may already be in the file
// although the caller has not counted them.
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
    // The header's object is assigned first, since that replaces the whole of j; a pid set before
    // it would be lost.
    j = Json(v.header);
    j["pid"] = v.pid;
}

void from_json(const Json& j, StoredTrack& v) {
    v.header = j.get<TrackHeader>();
    v.pid = json::string(j, "pid");
}

// Reads "bytes first-last/size", where last is inclusive: "bytes 400-999/1000" gives 400, 999 and
// 1000. An unknown size written as "*" is refused, because parseDecimal takes digits only. Whether
// the numbers fit each other and the file is checked in beginUpload, not here.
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
    : store_(store),
      track_(std::move(track)),
      generation_(generation),
      fd_(fd),
      received_(received),
      handedToDisk_(received),
      reserved_(reserved) {}

// Runs for finished, failed and abandoned uploads alike. It calls into the store, so an Upload
// must be destroyed before its PhoneStore. fd_ is -1 when finishUpload has already closed the
// file.
PhoneStore::Upload::~Upload() {
    if (fd_ >= 0) ::close(fd_);
    store_.endUpload(*this);
}

// Appends at the descriptor's current position and moves the bytes from reserved to stored, so the
// free space reported does not change while an upload runs. With 300 reserved and 200 stored, a
// piece of 100 leaves 200 reserved and 300 stored. received_ is changed without a lock, so calls
// on one Upload must not overlap.
void PhoneStore::Upload::write(std::span<const char> bytes) {
    const auto n = static_cast<std::int64_t>(bytes.size());
    // Checked before anything is written: with a size of 1000 and 900 received, 100 more bytes
    // pass and 101 are refused whole.
    if (n > track_.header.size - received_) throw Refusal(400, "bad_length", "body longer than the file");
    // The write waits on the disk at times: it holds only this pid's lock, so that other
    // uploads and requests go on meanwhile, and a successor never meets a write of its
    // superseded predecessor (it takes that lock before it truncates the file).
    std::shared_ptr<std::mutex> writing;
    // Declared after `writing`, so that on a throw the lock is released before the shared pointer
    // lets go of the mutex. The record holding the other pointer may be erased by then.
    std::unique_lock<std::mutex> writeLock;
    {
        std::lock_guard lock(store_.mutex_);
        Partial* partial = store_.ownedBy(*this);
        if (!partial) throw Refusal(409, "superseded", "a newer request for this track took over");
        writing = partial->writing;
        // Taken while mutex_ is still held, so no successor can slip in between the ownership
        // check and the write. beginUpload takes the two locks in the same order.
        writeLock = std::unique_lock(*writing);
    }
    writeAll(fd_, bytes);
    // Has to be released before mutex_ is taken again below. beginUpload waits for this lock while
    // holding mutex_, so keeping it here could leave both threads waiting for each other.
    writeLock.unlock();
    received_ += n;
    {
        std::lock_guard lock(store_.mutex_);
        // Superseded meanwhile: the successor's record counts what it keeps, and this
        // upload's reservation goes when it ends.
        if (Partial* partial = store_.ownedBy(*this)) {
            const std::int64_t unreserved = std::min(n, reserved_);
            reserved_ -= unreserved;
            store_.reserved_ -= unreserved;
            store_.storedBytes_ += n;
            partial->received = received_;
        }
    }
    startWriteback();
}

// Called by write once its locks are released, since the call can still block at times.
// handedToDisk_ starts at the resumption point: an upload resumed at 10 MiB makes its first call
// when 14 MiB are reached, for the 4 MiB in between.
void PhoneStore::Upload::startWriteback() {
    // The disk writes what has arrived while the rest comes, a few MiB at a time, instead
    // of all of it in the fsync that ends the upload. Only a hint: that fsync reports errors.
    if (received_ - handedToDisk_ < kWritebackStep) return;
    ::sync_file_range(fd_, handedToDisk_, received_ - handedToDisk_, SYNC_FILE_RANGE_WRITE);
    handedToDisk_ = received_;
}

// To be called after the last write. A short body is refused here, but the bytes received stay as
// a partial when the Upload is destroyed, so a client can resume.
void PhoneStore::Upload::complete() {
    if (received_ != track_.header.size) throw Refusal(400, "bad_length", "body shorter than the file");
    store_.finishUpload(*this);
}

// --- PhoneStore ---

PhoneStore::PhoneStore(fs::path dir, const Overrides& overrides) : dir_(std::move(dir)) {
    // A folder made here is private; one the user named is left as it is.
    if (fs::create_directories(dir_)) fs::permissions(dir_, fs::perms::owner_all, fs::perm_options::replace);
    // These must exist before load(), which looks up the recorded files in them and drops the
    // records it finds no file for.
    for (const char* sub : {"music", "partial", "covers"}) fs::create_directories(dir_ / sub);
    std::lock_guard lock(mutex_);
    load();
    // Overrides come after load() so that they win over the stored values, and saveIdentity() at
    // the end makes them last beyond this run.
    if (overrides.phoneId) {
        if (overrides.phoneId->empty() || overrides.phoneId->size() > 200)
            throw std::invalid_argument("the phone id must be 1 to 200 characters");
        identity_.phoneId = *overrides.phoneId;
    }
    if (overrides.phoneName) identity_.phoneName = *overrides.phoneName;
    if (overrides.model) identity_.model = *overrides.model;
    if (overrides.totalBytes) totalBytes_ = *overrides.totalBytes;
    // Free space is not stored but derived, so a wanted figure is reached through otherBytes_.
    // With a total of 1000, 200 stored and 300 wanted free, it becomes 500. The total has to be
    // set first, and the stored bytes must already be counted by load().
    if (overrides.freeBytes) otherBytes_ = totalBytes_ - *overrides.freeBytes - storedBytes_;
    saveIdentity();
}

PhoneStore::~PhoneStore() = default;

// Three cases: a finished state.db is read; one with user_version 0 is closed and built again from
// the JSON files; any other version is refused untouched. With no database and no JSON files, the
// same path makes a new phone.
void PhoneStore::load() {
    const fs::path dbFile = dir_ / "state.db";
    if (fs::exists(dbFile)) {
        db_ = std::make_unique<StateDb>(dbFile);
        const std::int64_t version = db_->userVersion();
        if (version == kDbVersion) {
            db_->exec("PRAGMA journal_mode = WAL; PRAGMA synchronous = NORMAL");
            loadFromDb();
        } else if (version == 0) {
            db_.reset();  // unfinished: made again below
        } else {
            throw std::runtime_error(dbFile.string() + " was written by a newer version (" + std::to_string(version) +
                                     "); move it away to start afresh");
        }
    }
    if (!db_) {
        loadFromJson();
        createDb();
    }
    // What an earlier version kept is in state.db now; its files go out of the way, kept.
    for (const char* name : {"state.json", "library.json", "playlists.json"}) {
        // Done at each load and not only after createDb: a crash between its commit and these
        // renames leaves the old files in place, and the next start then moves them away.
        const fs::path old = dir_ / name;
        if (fs::exists(old)) fs::rename(old, fs::path(old.string() + ".migrated"));
    }
    // Makes the new directory entries durable: the created database and the renamed files.
    fsyncPath(dir_);
}

// Fills memory only; createDb then writes it out. Without a state.json the defaults set here
// stand, with a fresh phone id. A decoding error stops the start with a message instead of
// beginning with an empty phone, which would hide the old data.
void PhoneStore::loadFromJson() {
    identity_ = {uuidV4(), "Zorbits Phone", "Simulated Phone"};
    totalBytes_ = kDefaultTotalBytes;
    const fs::path file = dir_ / "state.json";
    try {
        if (const auto text = atomic_file::read(file, kStateLimit)) {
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
                StoredTrack track = trackFromJson(t);
                if (fileSize(musicDir() / track.header.path) == track.header.size) addTrack(std::move(track));
            }
            for (const Json& t : json::array(j, "partials")) {
                StoredTrack track = trackFromJson(t);
                const auto held = fileSize(partialFile(track.pid));
                if (held && *held > 0 && *held <= track.header.size) {
                    // Drops an earlier entry of the same pid in the list, so that its bytes are
                    // not counted twice.
                    removePartial(track.pid);
                    storedBytes_ += *held;
                    // The key is copied out because the assignment below moves from `track` before
                    // it evaluates the subscript.
                    const std::string pid = track.pid;
                    partials_[pid] = {std::move(track), *held, 0, nullptr};
                }
            }
            for (const Json& c : json::array(j, "covers")) {
                Manifest::Cover cover = c.get<Manifest::Cover>();
                if (plainNameProblem(cover.key)) throw json::DecodeError("cover: bad key");
                if (const auto bytes = fileSize(coverFile(cover.key))) {
                    if (const auto old = covers_.find(cover.key); old != covers_.end()) storedBytes_ -= old->second.bytes;
                    storedBytes_ += *bytes;
                    const std::string key = cover.key;
                    covers_[key] = {std::move(cover), *bytes};
                }
            }
            events_ = json::list<StatEvent>(j, "events");
        }
    } catch (const json::DecodeError& e) {
        throw std::runtime_error(file.string() + " is unreadable (" + e.what() + "); move it away to start afresh");
    }
}

// Writes what loadFromJson left in memory into a new state.db, in one transaction that also sets
// user_version. Until it commits, the file reads as version 0 and load() would start over from the
// JSON files, which are not renamed before this returns.
void PhoneStore::createDb() {
    const fs::path dbFile = dir_ / "state.db";
    removeDbFiles(dbFile);
    {
        // The file is created here, before SQLite opens it, to give it mode 0600; SQLite gives its
        // side files the mode of the database. An empty file is a valid empty database.
        const int fd = ::open(dbFile.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd < 0) throw std::system_error(errno, std::generic_category(), dbFile.string());
        ::close(fd);
    }
    db_ = std::make_unique<StateDb>(dbFile);
    // The one transaction that fills it is made durable before the old files are retired.
    db_->exec("PRAGMA journal_mode = WAL; PRAGMA synchronous = FULL");
    StateDb::Transaction tx(*db_);
    db_->exec(kSchema);
    db_->run("INSERT INTO phone(id, phone_id, phone_name, model, total_bytes, other_bytes, last_event_id) "
             "VALUES (1, ?, ?, ?, ?, ?, ?)",
             {identity_.phoneId, identity_.phoneName, identity_.model, totalBytes_, otherBytes_, lastEventId_});
    for (const PairedMac& p : pairings_)
        db_->run("INSERT OR REPLACE INTO pairings(mac_id, mac_name, paired_at, token_sha256) VALUES (?, ?, ?, ?)",
                 {p.macId, p.macName, p.pairedAt, std::span<const std::uint8_t>(p.tokenSha256)});
    // Written from the maps and not from the JSON, so records already dropped for a missing file
    // do not come back.
    for (const auto& [path, track] : tracks_) insertTrack(*db_, kInsertTrack, track);
    for (const auto& [pid, partial] : partials_) insertTrack(*db_, kInsertPartial, partial.track);
    for (const auto& [key, c] : covers_)
        db_->run("INSERT INTO covers(key, dir, sha256) VALUES (?, ?, ?)", {key, c.cover.dir, c.cover.sha256});
    for (const StatEvent& e : events_)
        db_->run("INSERT INTO events(id, pid, kind, at, value) VALUES (?, ?, ?, ?, ?)",
                 {e.id, e.pid, e.kind, e.at, e.value ? StateDb::Value(*e.value) : StateDb::Value(nullptr)});
    // The transaction is still open here, so a stop at this point is the unfinished case that
    // load() handles.
    faultPoint("phone-state-migrating");
    // The bodies an earlier version kept, as they were written.
    for (const Body kind : {Body::library, Body::playlists}) {
        const fs::path file = dir_ / (std::string(bodyName(kind)) + ".json");
        const auto text = atomic_file::read(file, kBodyFileLimit);
        if (!text) continue;
        std::int64_t records = 0;
        try {
            // Parsed only to count the records and to refuse a damaged file. The text itself is
            // stored unchanged, because sameBody compares digests of the exact bytes.
            const Json j = json::parse(*text);
            records = kind == Body::library ? static_cast<std::int64_t>(j.get<LibraryBody>().tracks.size())
                                            : static_cast<std::int64_t>(j.get<PlaylistsBody>().playlists.size());
        } catch (const std::exception& e) {
            throw std::runtime_error(file.string() + " is unreadable (" + e.what() + "); move it away to start afresh");
        }
        const Bytes digest = sha256(asBytes(*text));
        db_->run("INSERT INTO bodies(kind, body, sha256, records) VALUES (?, ?, ?, ?)",
                 {bodyName(kind), std::span<const std::uint8_t>(asBytes(*text)), std::span<const std::uint8_t>(digest),
                  records});
        bodies_[kind] = {digest, records};
    }
    // Must equal kDbVersion. user_version is part of the transaction, so it appears together with
    // the data or not at all.
    db_->exec("PRAGMA user_version = 1");
    tx.commit();
    // In WAL mode with NORMAL, a power cut may lose the latest commits but does not damage the
    // database. The setting cannot be changed inside a transaction, hence its place after the
    // commit.
    db_->exec("PRAGMA synchronous = NORMAL");
}

// Rebuilds the maps and recounts storedBytes_ from the files that are really there. Body texts are
// not loaded, only their digest and record count; bodyText reads the text when it is asked for.
void PhoneStore::loadFromDb() {
    bool found = false;
    db_->query("SELECT phone_id, phone_name, model, total_bytes, other_bytes, last_event_id FROM phone", {},
               [&](const StateDb::Row& r) {
                   identity_ = {r.text(0), r.text(1), r.text(2)};
                   totalBytes_ = r.integer(3);
                   otherBytes_ = r.integer(4);
                   lastEventId_ = r.integer(5);
                   found = true;
               });
    if (!found) throw std::runtime_error(db_->file().string() + " is unreadable (no phone); move it away to start afresh");
    // In rowid order, a computer paired again comes last, just as addPairing places it in memory.
    db_->query("SELECT mac_id, mac_name, paired_at, token_sha256 FROM pairings ORDER BY rowid", {},
               [&](const StateDb::Row& r) {
                   const std::string hash = r.blob(3);
                   pairings_.push_back({r.text(0), r.text(1), r.integer(2), Bytes(hash.begin(), hash.end())});
               });
    // Records whose file went missing are dropped rather than reported as held.
    std::vector<std::string> gone, partialsGone;
    db_->query("SELECT pid, path, size, source_modified, title, artist, duration_ms FROM tracks", {},
               [&](const StateDb::Row& r) {
                   StoredTrack track = trackFrom(r);
                   if (fileSize(musicDir() / track.header.path) == track.header.size)
                       addTrack(std::move(track));
                   else
                       gone.push_back(track.pid);
               });
    db_->query("SELECT pid, path, size, source_modified, title, artist, duration_ms FROM partials", {},
               [&](const StateDb::Row& r) {
                   StoredTrack track = trackFrom(r);
                   const auto held = fileSize(partialFile(track.pid));
                   // For a file of 1000 bytes, 1 to 1000 held are kept. An empty partial is not
                   // worth resuming, and a longer one cannot belong to this header. The owner 0
                   // and the null mutex mean that no upload is writing it.
                   if (held && *held > 0 && *held <= track.header.size) {
                       storedBytes_ += *held;
                       const std::string pid = track.pid;
                       partials_[pid] = {std::move(track), *held, 0, nullptr};
                   } else {
                       partialsGone.push_back(track.pid);
                   }
               });
    std::vector<std::string> coversGone;
    db_->query("SELECT key, dir, sha256 FROM covers", {}, [&](const StateDb::Row& r) {
        Manifest::Cover cover{r.text(0), r.text(1), r.text(2)};
        if (const auto bytes = fileSize(coverFile(cover.key))) {
            storedBytes_ += *bytes;
            const std::string key = cover.key;
            covers_[key] = {std::move(cover), *bytes};
        } else {
            coversGone.push_back(cover.key);
        }
    });
    db_->query("SELECT id, pid, kind, at, value FROM events ORDER BY id", {}, [&](const StateDb::Row& r) {
        events_.push_back({r.integer(0), r.text(1), r.text(2), r.integer(3), r.optionalInteger(4)});
    });
    db_->query("SELECT kind, sha256, records FROM bodies", {}, [&](const StateDb::Row& r) {
        const std::string kind = r.text(0), digest = r.blob(1);
        const StoredBody body{Bytes(digest.begin(), digest.end()), r.integer(2)};
        if (kind == bodyName(Body::library)) bodies_[Body::library] = body;
        if (kind == bodyName(Body::playlists)) bodies_[Body::playlists] = body;
    });
    if (gone.empty() && partialsGone.empty() && coversGone.empty()) return;
    // The rows go only now, after the queries have ended, so no table is changed while it is being
    // read.
    StateDb::Transaction tx(*db_);
    for (const std::string& pid : gone) db_->run("DELETE FROM tracks WHERE pid = ?", {pid});
    for (const std::string& pid : partialsGone) db_->run("DELETE FROM partials WHERE pid = ?", {pid});
    for (const std::string& key : coversGone) db_->run("DELETE FROM covers WHERE key = ?", {key});
    tx.commit();
}

// Called with mutex_ held. It updates row 1 and inserts nothing, so it relies on createDb having
// written that row and on loadFromDb refusing a database without it.
void PhoneStore::saveIdentity() {
    db_->run("UPDATE phone SET phone_id = ?, phone_name = ?, model = ?, total_bytes = ?, other_bytes = ?, "
             "last_event_id = ? WHERE id = 1",
             {identity_.phoneId, identity_.phoneName, identity_.model, totalBytes_, otherBytes_, lastEventId_});
}

// The pid is used as the file name as it stands, so one that comes from a request must pass
// plainNameProblem first. The same goes for the key of a cover below.
fs::path PhoneStore::partialFile(const std::string& pid) const { return dir_ / "partial" / pid; }
fs::path PhoneStore::coverFile(const std::string& key) const { return dir_ / "covers" / (key + ".jpg"); }

// Changes memory only and needs mutex_ held; files and rows are the caller's work. It keeps one
// track per pid and one per path, so it first removes the record this pid had and then that of
// another pid at the same path, each with its bytes.
void PhoneStore::addTrack(StoredTrack track) {
    removeTrack(track.pid);
    if (const auto at = tracks_.find(track.header.path); at != tracks_.end()) removeTrack(at->second.pid);
    storedBytes_ += track.header.size;
    trackPaths_[track.pid] = track.header.path;
    const std::string path = track.header.path;
    tracks_.emplace(path, std::move(track));
}

// `pid` may refer into the very record erased here, as it does when addTrack passes
// at->second.pid. Both lookups therefore come before the first erase, and the second erase goes by
// iterator.
void PhoneStore::removeTrack(const std::string& pid) {
    const auto it = trackPaths_.find(pid);
    if (it == trackPaths_.end()) return;
    const auto track = tracks_.find(it->second);
    storedBytes_ -= track->second.header.size;
    tracks_.erase(track);
    trackPaths_.erase(it);
}

void PhoneStore::removePartial(const std::string& pid) {
    const auto it = partials_.find(pid);
    if (it == partials_.end()) return;
    storedBytes_ -= it->second.received;
    partials_.erase(it);
}

// Each upload carries its own generation, and the record names the one that owns it. If upload 5
// is followed by upload 6 for the same pid, the owner is 6 and upload 5 gets nullptr. The pointer
// is valid only while mutex_ is held.
PhoneStore::Partial* PhoneStore::ownedBy(const Upload& upload) {
    const auto it = partials_.find(upload.track_.pid);
    return it != partials_.end() && it->second.owner == upload.generation_ ? &it->second : nullptr;
}

// Needs mutex_ held. Stops at zero, since a total lowered by setStorage may be less than what is
// in use: 1000 - 500 - 400 - 200 gives 0, not -100.
std::int64_t PhoneStore::freeLocked() const {
    return std::max<std::int64_t>(0, totalBytes_ - otherBytes_ - storedBytes_ - reserved_);
}

PhoneStore::Identity PhoneStore::identity() const {
    std::lock_guard lock(mutex_);
    return identity_;
}

void PhoneStore::setPhoneName(std::string name) {
    std::lock_guard lock(mutex_);
    identity_.phoneName = std::move(name);
    saveIdentity();
}

std::int64_t PhoneStore::freeBytes() const {
    std::lock_guard lock(mutex_);
    return freeLocked();
}

std::int64_t PhoneStore::totalBytes() const {
    std::lock_guard lock(mutex_);
    return totalBytes_;
}

// Setting only the total leaves otherBytes_ alone, so free space moves with it. A free figure
// takes running reservations into account: a total of 1000 with 200 stored, 100 reserved and 300
// wanted free gives 400 for otherBytes_.
void PhoneStore::setStorage(std::optional<std::int64_t> totalBytes, std::optional<std::int64_t> freeBytes) {
    std::lock_guard lock(mutex_);
    if (totalBytes) totalBytes_ = *totalBytes;
    if (freeBytes) otherBytes_ = totalBytes_ - *freeBytes - storedBytes_ - reserved_;
    saveIdentity();
}

// Only the token's SHA-256 is kept, in memory and on disk. Memory changes after the commit, so a
// database error leaves the earlier pairing in force.
void PhoneStore::addPairing(const std::string& macId, const std::string& macName, std::int64_t pairedAt,
                            std::span<const std::uint8_t> token) {
    const Bytes digest = sha256(token);
    std::lock_guard lock(mutex_);
    StateDb::Transaction tx(*db_);
    // Pairing the same computer again replaces its token.
    db_->run("DELETE FROM pairings WHERE mac_id = ?", {macId});
    db_->run("INSERT INTO pairings(mac_id, mac_name, paired_at, token_sha256) VALUES (?, ?, ?, ?)",
             {macId, macName, pairedAt, std::span<const std::uint8_t>(digest)});
    tx.commit();
    std::erase_if(pairings_, [&](const PairedMac& p) { return p.macId == macId; });
    pairings_.push_back({macId, macName, pairedAt, digest});
}

bool PhoneStore::isAuthorized(std::span<const std::uint8_t> token) const {
    const Bytes digest = sha256(token);
    std::lock_guard lock(mutex_);
    bool found = false;
    // Goes through the whole list even after a match, so the time taken does not tell which entry
    // matched.
    for (const PairedMac& p : pairings_) found |= constantTimeEqual(digest, p.tokenSha256);
    return found;
}

// The caller is known by its token alone, and the matching rows are found by comparing digests.
// The list is trimmed after the loop because erasing inside it would invalidate the iteration.
// Returns false when no pairing has this token.
bool PhoneStore::removePairing(std::span<const std::uint8_t> token) {
    const Bytes digest = sha256(token);
    std::lock_guard lock(mutex_);
    bool removed = false;
    for (const PairedMac& p : pairings_) {
        if (!constantTimeEqual(digest, p.tokenSha256)) continue;
        db_->run("DELETE FROM pairings WHERE mac_id = ?", {p.macId});
        removed = true;
    }
    std::erase_if(pairings_, [&](const PairedMac& p) { return constantTimeEqual(digest, p.tokenSha256); });
    return removed;
}

std::vector<PairedMac> PhoneStore::pairings() const {
    std::lock_guard lock(mutex_);
    return pairings_;
}

Manifest PhoneStore::manifest() const {
    std::lock_guard lock(mutex_);
    Manifest m;
    m.tracks.reserve(tracks_.size());
    for (const auto& [path, t] : tracks_) m.tracks.push_back({t.pid, t.header.path, t.header.size, t.header.sourceModified});
    for (const auto& [pid, p] : partials_) {
        const TrackHeader& h = p.track.header;
        // An upload that has begun but received nothing offers nothing to resume, so it is left
        // out.
        if (p.received > 0) m.partial.push_back({p.track.pid, h.path, h.size, h.sourceModified, p.received});
    }
    // Makes the optional list present even when it is empty, so that a phone without covers still
    // says so.
    m.covers.emplace();
    for (const auto& [key, c] : covers_) m.covers->push_back(c.cover);
    return m;
}

std::vector<StoredTrack> PhoneStore::tracks() const {
    std::lock_guard lock(mutex_);
    std::vector<StoredTrack> out;
    out.reserve(tracks_.size());
    for (const auto& [path, t] : tracks_) out.push_back(t);
    return out;
}

// For "A/B/c.mp3" it looks at music/A, music/A/B and music/A/B/c.mp3 in turn, and stops at the
// first that does not exist, since nothing can lie below it. A regular file at the end is allowed:
// finishUpload replaces it. Called at the start of an upload and again before the rename, as the
// folders may have changed in between.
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

// Checks the request, prepares the partial file at the point where the body starts, and records a
// new owner for the pid. Without a range the upload starts at 0 and the bytes held are discarded.
// The Upload returned owns the descriptor and the reservation.
std::unique_ptr<PhoneStore::Upload> PhoneStore::beginUpload(const std::string& pid, const TrackHeader& header,
                                                            const std::optional<ContentRange>& range) {
    if (auto p = plainNameProblem(pid)) throw Refusal(400, "bad_path", "pid: " + *p);
    if (auto p = phonePathProblem(header.path)) throw Refusal(400, "bad_path", *p);
    if (header.size < 0) throw Refusal(400, "bad_header", "negative size");

    std::lock_guard lock(mutex_);
    const auto existing = partials_.find(pid);
    // Bytes held count only if path, size and modification time all agree; otherwise they may
    // belong to another version of the song, and held is 0.
    const bool sameFile = existing != partials_.end() && existing->second.track.header.path == header.path &&
                          existing->second.track.header.size == header.size &&
                          existing->second.track.header.sourceModified == header.sourceModified;
    const std::int64_t held = sameFile ? existing->second.received : 0;
    std::int64_t from = 0;
    if (range) {
        // The range must run to the end of the file: for 1000 bytes, "400-999/1000" passes and
        // "400-899/1000" does not. The refusal carries the number of bytes held, which tells the
        // client where it can resume. An empty file has to be sent without a range.
        if (range->size != header.size || range->last != header.size - 1 || range->first > range->last) {
            ErrorBody body{"range_mismatch", "range does not fit the file", {}, held};
            throw Refusal(416, std::move(body));
        }
        from = range->first;
        // Starting past the held bytes would leave a gap in the file. Starting before them is
        // fine: the overlap is cut off and sent again.
        if (from > held) {
            ErrorBody body{"range_mismatch", "the phone holds " + std::to_string(held) + " bytes", {}, held};
            throw Refusal(416, std::move(body));
        }
    }
    checkPathFree(header.path);
    const std::int64_t needed = header.size - from;
    // Held bytes past `from` are given up, so they count as free. With 600 of 1000 held, a start
    // at 400 and 450 free, 600 bytes are needed and 450 + 200 = 650 are there.
    if (needed > freeLocked() + (held - from)) throw Refusal(507, "storage_full", "not enough free space");

    // A write of an upload this one supersedes ends before the file is truncated.
    std::shared_ptr<std::mutex> writing =
        existing != partials_.end() && existing->second.writing ? existing->second.writing : std::make_shared<std::mutex>();
    std::lock_guard waitForWrite(*writing);
    const fs::path file = partialFile(pid);
    // No O_TRUNC, since a resumption keeps the first `from` bytes; ftruncate cuts the rest.
    // O_NOFOLLOW makes the open fail if the name is a link.
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) throw std::system_error(errno, std::generic_category(), "opening a partial upload");
    // The bytes past `from` go: a resumption writes them again.
    if (::ftruncate(fd, from) != 0 || ::lseek(fd, from, SEEK_SET) != from) {
        const int error = errno;
        ::close(fd);
        throw std::system_error(error, std::generic_category(), "preparing a partial upload");
    }
    StoredTrack track{pid, header};
    try {
        insertTrack(*db_, kInsertPartial, track);
    } catch (...) {
        ::close(fd);
        throw;
    }
    // An upload of this pid still under way (its client gone, the phone not yet aware)
    // is superseded: its record goes to this one.
    removePartial(pid);
    // From here on the earlier upload, if there is one, no longer owns the record: its next write
    // or its completion is refused with 409. The mutex passes to the new record, so uploads of one
    // pid share it.
    const std::uint64_t generation = ++lastGeneration_;
    partials_[pid] = {track, from, generation, writing};
    storedBytes_ += from;
    reserved_ += needed;
    return std::unique_ptr<Upload>(new Upload(*this, std::move(track), fd, from, needed, generation));
}

// Turns a complete partial file into a track: sync the data, swap the rows, rename, then update
// memory.
void PhoneStore::finishUpload(Upload& upload) {
    // Done without mutex_, as fsync can take long. The data must be on disk before a row calls it
    // a track. The exchange sets fd_ to -1 so that the destructor does not close the number a
    // second time.
    if (::fsync(upload.fd_) != 0 || ::close(std::exchange(upload.fd_, -1)) != 0)
        throw std::system_error(errno, std::generic_category(), "writing a partial upload");
    const StoredTrack& track = upload.track_;
    const std::string& path = track.header.path;
    const fs::path dest = musicDir() / path;
    {
        std::lock_guard lock(mutex_);
        // Asked again because another upload may have taken the pid since the last write; the
        // partial file would then be the other's.
        if (!ownedBy(upload)) throw Refusal(409, "superseded", "a newer request for this track took over");
        checkPathFree(path);
        fs::create_directories(dest.parent_path());
        StateDb::Transaction tx(*db_);
        db_->run("DELETE FROM partials WHERE pid = ?", {track.pid});
        db_->run("DELETE FROM tracks WHERE path = ?", {path});
        insertTrack(*db_, kInsertTrack, track);
        // Comes before the commit, so a rename that fails throws before the new rows are
        // committed. A crash between the two leaves a partials row without a file, which
        // loadFromDb drops.
        fs::rename(partialFile(track.pid), dest);
        tx.commit();
        if (const auto old = trackPaths_.find(track.pid); old != trackPaths_.end() && old->second != path) {
            // The same song stored before under another path: its old file goes.
            std::error_code ec;
            fs::remove(musicDir() / old->second, ec);
            removeEmptyFolders((musicDir() / old->second).parent_path(), musicDir());
        }
        // A song of another pid at this path was just overwritten.
        removePartial(track.pid);
        addTrack(track);
        upload.completed_ = true;
    }
    // The rename is durable only once its folder is synced. This too happens outside the lock.
    fsyncPath(dest.parent_path());
}

void PhoneStore::endUpload(Upload& upload) {
    std::lock_guard lock(mutex_);
    // Returns what was reserved but not received: an upload of 300 that stopped after 100 gives
    // back 200. This comes before the early returns, so finished and superseded uploads pass
    // through it as well.
    reserved_ -= upload.reserved_;
    upload.reserved_ = 0;
    if (upload.completed_) return;
    Partial* partial = ownedBy(upload);
    if (!partial) return;  // superseded: the partial file is its successor's
    // Owner 0 means that no upload is writing. The record and its file stay, and a later
    // beginUpload can resume them.
    partial->owner = 0;
    if (partial->received > 0) return;
    std::error_code ec;
    fs::remove(partialFile(upload.track_.pid), ec);
    removePartial(upload.track_.pid);
    try {
        db_->run("DELETE FROM partials WHERE pid = ?", {upload.track_.pid});
    } catch (const std::exception&) {
        // The partial record is gone from memory; a stale one on disk is dropped at load.
    }
}

// Removes a stored track, a partial, or both. An upload of this pid still under way loses its
// record, so its next write is refused with 409. Rows go before files, so a crash in between
// leaves a file without a record and not the reverse.
void PhoneStore::deleteTrack(const std::string& pid) {
    if (auto p = plainNameProblem(pid)) throw Refusal(400, "bad_path", "pid: " + *p);
    std::lock_guard lock(mutex_);
    const bool partial = partials_.contains(pid);
    const auto track = trackPaths_.find(pid);
    if (track == trackPaths_.end() && !partial) throw Refusal(404, "not_found", "no such track");
    StateDb::Transaction tx(*db_);
    db_->run("DELETE FROM tracks WHERE pid = ?", {pid});
    db_->run("DELETE FROM partials WHERE pid = ?", {pid});
    tx.commit();
    std::error_code ec;
    if (track != trackPaths_.end()) {
        // The path is copied out of the map entry first, since removeTrack erases that entry.
        const fs::path file = musicDir() / track->second;
        fs::remove(file, ec);
        removeEmptyFolders(file.parent_path(), musicDir());
        removeTrack(pid);
    }
    if (partial) {
        fs::remove(partialFile(pid), ec);
        removePartial(pid);
    }
}

CoverStored PhoneStore::putCover(const std::string& key, const CoverHeader& header, std::span<const std::uint8_t> jpeg) {
    if (auto p = plainNameProblem(key)) throw Refusal(400, "bad_path", "key: " + *p);
    if (auto p = phonePathProblem(header.dir)) throw Refusal(400, "bad_path", "dir: " + *p);
    // The digest must be in lower case, the form that is stored and listed in the manifest, and
    // must match the bytes received, so a damaged image is refused before anything is written.
    if (!isLowerHexDigest(header.sha256) || header.sha256 != Covers::sha256Hex(jpeg))
        throw Refusal(400, "bad_digest", "sha256 does not match the image");
    std::lock_guard lock(mutex_);
    const auto old = covers_.find(key);
    const std::int64_t freed = old == covers_.end() ? 0 : old->second.bytes;
    // A cover that is replaced gives its space back: with 100 free and an old cover of 300, a new
    // one of 350 fits.
    if (static_cast<std::int64_t>(jpeg.size()) > freeLocked() + freed)
        throw Refusal(507, "storage_full", "not enough free space");
    // The file is written before its row, so a failed write leaves the row and the counts as they
    // were.
    atomic_file::write(coverFile(key), jpeg);
    db_->run("INSERT OR REPLACE INTO covers(key, dir, sha256) VALUES (?, ?, ?)", {key, header.dir, header.sha256});
    storedBytes_ += static_cast<std::int64_t>(jpeg.size()) - freed;
    covers_[key] = {{key, header.dir, header.sha256}, static_cast<std::int64_t>(jpeg.size())};
    return {key, false};
}

void PhoneStore::deleteCover(const std::string& key) {
    if (auto p = plainNameProblem(key)) throw Refusal(400, "bad_path", "key: " + *p);
    std::lock_guard lock(mutex_);
    const auto it = covers_.find(key);
    if (it == covers_.end()) throw Refusal(404, "not_found", "no such cover");
    db_->run("DELETE FROM covers WHERE key = ?", {key});
    std::error_code ec;
    fs::remove(coverFile(key), ec);
    storedBytes_ -= it->second.bytes;
    covers_.erase(it);
}

// Stores the text byte for byte. The record count comes from the caller and is not checked against
// the text. Memory keeps only the digest and the count.
void PhoneStore::putBody(Body kind, std::string_view text, std::int64_t records) {
    const Bytes digest = sha256(asBytes(text));
    std::lock_guard lock(mutex_);
    db_->run("INSERT OR REPLACE INTO bodies(kind, body, sha256, records) VALUES (?, ?, ?, ?)",
             {bodyName(kind), std::span<const std::uint8_t>(asBytes(text)), std::span<const std::uint8_t>(digest),
              records});
    bodies_[kind] = {digest, records};
}

// Tells whether this exact text is already stored, without reading the database, and returns its
// record count if so. The comparison is by bytes: the same JSON with other spacing counts as
// different.
std::optional<std::int64_t> PhoneStore::sameBody(Body kind, std::string_view text) const {
    const Bytes digest = sha256(asBytes(text));
    std::lock_guard lock(mutex_);
    const auto it = bodies_.find(kind);
    if (it == bodies_.end() || it->second.sha256 != digest) return std::nullopt;
    return it->second.records;
}

std::optional<std::string> PhoneStore::bodyText(Body kind) const {
    std::lock_guard lock(mutex_);
    std::optional<std::string> text;
    db_->query("SELECT body FROM bodies WHERE kind = ?", {bodyName(kind)},
               [&](const StateDb::Row& r) { text = r.blob(0); });
    return text;
}

// Parses on each call, after bodyText has released the lock, so a large library does not hold up
// other requests. nullopt means that no body was ever put.
std::optional<LibraryBody> PhoneStore::library() const {
    const auto text = bodyText(Body::library);
    if (!text) return std::nullopt;
    return json::parse(*text).get<LibraryBody>();
}

std::optional<PlaylistsBody> PhoneStore::playlists() const {
    const auto text = bodyText(Body::playlists);
    if (!text) return std::nullopt;
    return json::parse(*text).get<PlaylistsBody>();
}

// An id of 0 asks for the next free one. After a last id of 10, the ids 0, 15, 0 become 11, 15 and
// 16, while an 11 after the 15 is refused. The whole list is checked before the first insert, so a
// refusal stores none of it.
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
    StateDb::Transaction tx(*db_);
    for (const StatEvent& e : events)
        db_->run("INSERT INTO events(id, pid, kind, at, value) VALUES (?, ?, ?, ?, ?)",
                 {e.id, e.pid, e.kind, e.at, e.value ? StateDb::Value(*e.value) : StateDb::Value(nullptr)});
    // Kept apart from the events so that ids are not used again after ackStats has deleted the
    // rows.
    db_->run("UPDATE phone SET last_event_id = ? WHERE id = 1", {last});
    tx.commit();
    std::vector<std::int64_t> ids;
    for (StatEvent& e : events) {
        ids.push_back(e.id);
        events_.push_back(std::move(e));
    }
    lastEventId_ = last;
    return ids;
}

// Relies on events_ being in increasing id order, which addEvents enforces. With ids 11, 15 and
// 16, since 11 and limit 1 give event 15 and more = true; the caller goes on with since 15.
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
    // The first event has the lowest id, so if it lies past the cursor there is nothing to delete
    // and no database write is needed. A cursor of 15 removes 11 and 15 and keeps 16; repeating
    // the call changes nothing.
    if (events_.empty() || events_.front().id > cursor) return;
    db_->run("DELETE FROM events WHERE id <= ?", {cursor});
    std::erase_if(events_, [&](const StatEvent& e) { return e.id <= cursor; });
}

std::vector<StatEvent> PhoneStore::events() const {
    std::lock_guard lock(mutex_);
    return events_;
}

}  // namespace zorbits::simphone
