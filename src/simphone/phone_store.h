// PhoneStore: everything the simulated phone keeps in its data folder, and the rules of
// keeping it. Layout of DIR:
//   state.db         SQLite (WAL): identity, storage figures, pairings (token SHA-256 only),
//                    tracks, partial uploads, covers, statistics events, and the last
//                    library and playlists bodies as they arrived. Each change writes only
//                    its own rows, so a change costs the same however much the phone holds.
//                    A power cut may take the last changes back, never more.
//   music/<path>     complete tracks, at the path the computer chose
//   partial/<pid>    bytes received so far of interrupted uploads
//   covers/<key>.jpg cover images
// A folder written by an earlier version keeps its state in state.json (and the bodies in
// library.json, playlists.json): the first start reads them into a new state.db in one
// transaction and then renames them to NAME.migrated. A state.db left unfinished by a crash
// during that is made again from state.json on the next start.
// The store also keeps its records in memory, indexed, and answers reads from there.
// Free space is simulated: total minus the bytes stored minus "other" bytes (what the
// phone's other apps use), so that tests can set it. Every operation is safe to call from
// any thread; refusals are thrown as Refusal with the answer the phone gives.
#pragma once

#include "simphone/refusal.h"
#include "zorbits/model/sync.h"
#include "zorbits/model/wire.h"

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace zorbits::simphone {

class StateDb;

// A track as the phone keeps it: its pid and the header it was uploaded with.
struct StoredTrack {
    std::string pid;
    TrackHeader header;
    bool operator==(const StoredTrack&) const = default;
};
// JSON: the header's keys plus "pid".
void to_json(Json& j, const StoredTrack& v);
void from_json(const Json& j, StoredTrack& v);

struct PairedMac {
    std::string macId;
    std::string macName;
    std::int64_t pairedAt = 0;
    Bytes tokenSha256;
};

// "bytes F-L/S" of a resuming upload.
struct ContentRange {
    std::int64_t first = 0;
    std::int64_t last = 0;
    std::int64_t size = 0;
    // Strict: "bytes " then three plain decimal numbers; anything else gives nothing.
    static std::optional<ContentRange> parse(std::string_view text);
};

class PhoneStore {
public:
    struct Identity {
        std::string phoneId;
        std::string phoneName;
        std::string model;
    };
    // What the command line asks for on this start; absent values keep what is stored
    // (or the defaults on a first start).
    struct Overrides {
        std::optional<std::string> phoneId;
        std::optional<std::string> phoneName;
        std::optional<std::string> model;
        std::optional<std::int64_t> totalBytes;
        std::optional<std::int64_t> freeBytes;
    };

    // One track upload under way: owns its partial file and a reservation of the bytes
    // still to come. Destroyed before complete(), it keeps what arrived for a resumption.
    // A newer upload or a delete of the same pid supersedes it: its later writes are
    // refused (409 "superseded") and it leaves the partial file to its successor.
    class Upload {
    public:
        ~Upload();
        Upload(const Upload&) = delete;
        Upload& operator=(const Upload&) = delete;

        std::int64_t received() const { return received_; }
        std::int64_t size() const { return track_.header.size; }
        // Appends body bytes; more than the file's size is refused (400).
        // REQUIRES: calls of one upload come one at a time.
        void write(std::span<const char> bytes);
        // All bytes are there: the file moves to music/<path> and joins the manifest.
        void complete();

    private:
        friend class PhoneStore;
        Upload(PhoneStore& store, StoredTrack track, int fd, std::int64_t received, std::int64_t reserved,
               std::uint64_t generation);
        void startWriteback();
        PhoneStore& store_;
        StoredTrack track_;
        const std::uint64_t generation_;
        int fd_;
        std::int64_t received_;
        std::int64_t handedToDisk_;  // bytes whose writing out has been started
        std::int64_t reserved_;      // bytes still to come, held back from the free space
        bool completed_ = false;
    };

    // The bodies the computer sends whole.
    enum class Body { library, playlists };

    PhoneStore(std::filesystem::path dir, const Overrides& overrides);
    ~PhoneStore();
    PhoneStore(const PhoneStore&) = delete;
    PhoneStore& operator=(const PhoneStore&) = delete;

    const std::filesystem::path& dir() const { return dir_; }
    std::filesystem::path musicDir() const { return dir_ / "music"; }

    Identity identity() const;
    void setPhoneName(std::string name);
    std::int64_t freeBytes() const;
    std::int64_t totalBytes() const;
    void setStorage(std::optional<std::int64_t> totalBytes, std::optional<std::int64_t> freeBytes);

    // Pairings. Only the SHA-256 of a token is kept; checks compare in constant time.
    void addPairing(const std::string& macId, const std::string& macName, std::int64_t pairedAt,
                    std::span<const std::uint8_t> token);
    bool isAuthorized(std::span<const std::uint8_t> token) const;
    // Forgets the pairing of this token; false when none had it.
    bool removePairing(std::span<const std::uint8_t> token);
    std::vector<PairedMac> pairings() const;

    Manifest manifest() const;
    std::vector<StoredTrack> tracks() const;

    // Starts or resumes the upload of pid (the checks of a track upload: path, range,
    // space). A resumption may start anywhere within the bytes held of the same file
    // (path, size and sourceModified): what lies beyond its start is dropped. It is
    // refused (416 with the bytes held) when it would leave a gap.
    std::unique_ptr<Upload> beginUpload(const std::string& pid, const TrackHeader& header,
                                        const std::optional<ContentRange>& range);
    // Removes the track and any partial upload of pid (superseding one under way); 404
    // when there is neither.
    void deleteTrack(const std::string& pid);

    CoverStored putCover(const std::string& key, const CoverHeader& header, std::span<const std::uint8_t> jpeg);
    void deleteCover(const std::string& key);

    // Keeps a body as it arrived (text the server has read as a valid body of that kind),
    // with the number of records it holds.
    void putBody(Body kind, std::string_view text, std::int64_t records);
    // The number of records of the body of that kind stored, when it is exactly this text:
    // the same body again needs neither reading nor storing.
    std::optional<std::int64_t> sameBody(Body kind, std::string_view text) const;
    std::optional<LibraryBody> library() const;
    std::optional<PlaylistsBody> playlists() const;

    // Adds events; an event whose id is 0 gets the next id, a given id must be above the
    // last one. Returns the ids.
    std::vector<std::int64_t> addEvents(std::vector<StatEvent> events);
    // The events after since, oldest first, at most limit of them.
    StatsPage statsPage(std::int64_t since, std::size_t limit) const;
    // Forgets every event up to and including cursor.
    void ackStats(std::int64_t cursor);
    std::vector<StatEvent> events() const;

private:
    struct Partial {
        StoredTrack track;
        std::int64_t received = 0;
        std::uint64_t owner = 0;  // generation of the Upload writing it; 0: none
        // Held across each write to the partial file, which the store's mutex is not: a
        // successor takes it (under mutex_) before it truncates the file. Kept from one
        // upload of the pid to the next; absent until an upload starts.
        std::shared_ptr<std::mutex> writing;
    };
    struct StoredCover {
        Manifest::Cover cover;
        std::int64_t bytes = 0;
    };
    struct StoredBody {
        Bytes sha256;
        std::int64_t records = 0;
    };

    void load();
    void loadFromDb();
    void loadFromJson();
    void createDb();
    void saveIdentity();  // REQUIRES: mutex_ held
    std::optional<std::string> bodyText(Body kind) const;
    std::int64_t freeLocked() const;   // REQUIRES: mutex_ held
    std::filesystem::path partialFile(const std::string& pid) const;
    std::filesystem::path coverFile(const std::string& key) const;
    void checkPathFree(const std::string& path) const;  // REQUIRES: mutex_ held
    Partial* ownedBy(const Upload& upload);  // REQUIRES: mutex_ held
    // REQUIRES: mutex_ held. Memory only; the caller writes the rows.
    void addTrack(StoredTrack track);
    void removeTrack(const std::string& pid);
    void removePartial(const std::string& pid);
    void finishUpload(Upload& upload);
    void endUpload(Upload& upload);

    const std::filesystem::path dir_;
    mutable std::mutex mutex_;
    // Guarded by mutex_:
    std::unique_ptr<StateDb> db_;
    Identity identity_;
    std::int64_t totalBytes_ = 0;
    std::int64_t otherBytes_ = 0;
    std::int64_t reserved_ = 0;
    std::int64_t storedBytes_ = 0;  // tracks, partial bytes and covers
    std::uint64_t lastGeneration_ = 0;
    std::vector<PairedMac> pairings_;
    std::map<std::string, StoredTrack> tracks_;              // by path
    std::unordered_map<std::string, std::string> trackPaths_;  // pid -> path
    std::map<std::string, Partial> partials_;                // by pid
    std::map<std::string, StoredCover> covers_;              // by key
    std::map<Body, StoredBody> bodies_;
    std::vector<StatEvent> events_;
    std::int64_t lastEventId_ = 0;
};

}  // namespace zorbits::simphone
