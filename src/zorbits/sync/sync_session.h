// SyncSession: the road of one sync, the same for the command line and the desktop app.
// In this order: read the library, live (its music folders scanned first, unless the
// options skip it, so songs added or deleted on disk are seen); connect to the phone (waking a USB phone's app); bring
// the phone's plays, skips and ratings back into the library and store the statistics
// cursor; apply them to the snapshot; for a phone that has it on, convert the selected
// songs of other formats into the cache (or, without, leave them out as unsupported);
// fetch the phone's manifest; plan with a fresh artwork source; run the plan with three
// uploads at a time; store the time of the sync; tidy the cache of conversions. Then the
// summary sentence and the problem lines the user reads.
//
// A session holds its services (how to read the library, connect, write statistics, make
// artwork) by value and the pairing store by reference; the store must outlive it. run()
// blocks its calling thread until the sync is done, failed or stopped: call it from a
// worker thread. The stage callback runs on that thread; the progress callback runs on
// the runner's threads, several at once, and must be thread-safe and must not block.
// One run at a time per session; sessions of different phones may run at once. A sync
// (not a dry run) holds the phone's sync lock in the store's folder from before the
// statistics pass to its end, so two syncs of one phone never overlap, whichever process
// (command line or desktop app) runs them: the second fails with SyncAlreadyRunning.
//
// A stop request on the token ends the step in flight (the core operations throw
// Cancelled): songs already sent stay on the phone and the next sync resumes the partial
// ones; nothing is half-written. The endpoint is closed on every way out.
#pragma once

#include "zorbits/library/conversion.h"
#include "zorbits/library/live_library.h"
#include "zorbits/model/artwork_source.h"
#include "zorbits/model/library.h"
#include "zorbits/model/progress.h"
#include "zorbits/model/sync.h"
#include "zorbits/model/wire.h"
#include "zorbits/pairing/pairing_store.h"
#include "zorbits/pairing/zorbits.h"
#include "zorbits/phone/phone_api.h"
#include "zorbits/planner/sync_planner.h"
#include "zorbits/stats/music_app_writer.h"
#include "zorbits/stats/stat_change.h"
#include "zorbits/sync/fill.h"
#include "zorbits/sync/phone_space.h"
#include "zorbits/sync/sync_runner.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <vector>

namespace zorbits {

// A sync whose plan would delete more songs than the delete guard allows; it stopped
// before the runner changed anything on the phone.
class TooManyDeletes : public std::runtime_error {
public:
    TooManyDeletes(std::int64_t deletes, std::int64_t onPhone);
    std::int64_t deletes() const { return deletes_; }
    std::int64_t onPhone() const { return onPhone_; }

private:
    std::int64_t deletes_;
    std::int64_t onPhone_;
};

// Another sync of the same phone holds its sync lock (in this process or another); this
// one stopped after connecting, before anything was read or changed.
class SyncAlreadyRunning : public std::runtime_error {
public:
    explicit SyncAlreadyRunning(const std::string& phoneName);
};

class SyncSession {
public:
    // Three uploads at a time, as the application runs them.
    static constexpr std::int64_t kConcurrency = 3;
    // Without an explicit limit the guard lets a plan delete up to half of the phone's
    // songs, and always up to this many.
    static constexpr std::int64_t kGuardFloor = 20;

    // An authenticated, pinned connection to a paired phone, closed when it goes.
    struct Connection {
        PairedPhone phone;                // the store's record of the phone reached
        std::shared_ptr<PhoneApi> client;
        std::string description;          // "USB (Pixel 8)", "Wi-Fi (Pixel at 10.0.0.7)"
        Closer close;                     // releases the route when the connection goes
    };

    struct Services {
        // The library snapshot, read afresh for each sync, its music folders scanned first
        // when asked (scanAndLoadMusicLibrary).
        std::function<LiveLibrary(LibraryScan, std::stop_token)> loadLibrary;
        // Connects with wake = true (a USB phone's app that does not answer is woken).
        std::function<Connection(std::stop_token)> connect;
        // The writer of the statistics pass, made for each sync of that phone.
        std::function<std::unique_ptr<MusicAppWriter>(const PairedPhone& phone)> makeWriter;
        // The statistics cursor the library itself keeps for the phone's install, whichever
        // pairing wrote it (0: none); the pass starts after the larger of it and the
        // store's. Optional.
        std::function<std::int64_t(const PairedPhone& phone)> libraryWrittenThrough;
        // The artwork source of the planner, new for each sync.
        std::function<std::unique_ptr<ArtworkSource>()> makeArtwork;
        FileInfoFunction fileInfo = SyncPlanner::diskFileInfo;
        // Whether songs of other formats are converted for the phone with this id; null:
        // never. The library read must keep them (Convertible::keep) for it to matter.
        std::function<bool(const std::string& phoneId)> converts;
        // The cache of conversions, the size it is trimmed to after each sync, and the
        // ffmpeg that converts (absent: each such song is skipped with its reason).
        std::optional<ConversionCache> conversionCache;
        std::function<std::int64_t()> cacheLimit = [] { return ConversionCache::kDefaultLimit; };
        std::optional<Ffmpeg> ffmpeg;
        ConversionOptions conversion;
        // How the phone with this id is filled past its selection; null or absent: not.
        std::function<std::optional<FillSettings>(const std::string& phoneId)> fill;
        std::function<std::chrono::system_clock::time_point()> now = [] { return std::chrono::system_clock::now(); };
        SyncRunner::Clock runnerClock = SyncRunner::steadyClock();
    };

    enum class Stage { readingLibrary, connecting, statistics, converting, planning, running, finishing };

    struct Options {
        // The selection; absent: the one stored for the phone reached.
        std::optional<SyncSettings> settings;
        // Plan and report only: no statistics pass, nothing changed on the phone, in the
        // library or in the store. The music folders are still scanned (the scan only
        // brings the library database up to date with the disk).
        bool dryRun = false;
        // Scan the library's music folders before reading it.
        LibraryScan libraryScan = LibraryScan::scan;
        // The delete guard: off by default. On, a plan that deletes more than half of the
        // phone's songs and more than kGuardFloor throws TooManyDeletes before the run;
        // with maxDelete set, the limit is maxDelete instead.
        bool guardDeletes = false;
        std::optional<std::int64_t> maxDelete;
        // Fetch the phone's storage figures at the end (also after a stop).
        bool fetchSpace = false;
    };

    struct Callbacks {
        std::function<void(Stage)> stage;
        // Once connected: the phone reached and the route's description.
        std::function<void(const PairedPhone&, const std::string&)> connected;
        std::function<void(const SyncProgress&)> progress;
        // While songs are converted, from the converting threads (thread-safe, must not
        // block): as each conversion starts and once at the end.
        std::function<void(const ConversionProgress&)> converting;
    };

    struct Outcome {
        PairedPhone phone;
        std::string route;
        SyncPlan plan;
        Manifest manifest;               // what the phone held before the run
        MusicLibrary library;            // the snapshot the plan was made from
        std::int64_t freeBytes = 0;      // dry run: the phone's free space
        StatsResult stats;               // empty for a dry run
        std::optional<SyncReport> report;  // absent for a dry run
        std::string summary;
        std::vector<std::string> problems;  // scanNotes first
        // What the scan before the read found (absent: skipped, nothing to scan, or failed),
        // and the lines it leaves for the user: music folders not available, whose songs
        // were kept, or why the folders were not scanned.
        std::optional<ScanReport> scan;
        std::vector<std::string> scanNotes;
        std::optional<PhoneSpace> space;  // when asked for and fetched
        // With conversion on: the titles of the songs converted in this sync (dry run: that
        // would be) and what the cache holds at the end (dry run: now).
        bool converting = false;
        std::vector<std::string> converted;
        ConversionCache::Contents cache;
        // With a fill on: what it took and dropped, and why (the plan includes it).
        std::optional<Fill::Choice> fill;
    };

    SyncSession(Services services, PairingStore& store);

    // The services of this platform: the library database at `library` (read by the
    // library reader, written back through the library script runner, asked for artwork),
    // the facade's connect over `transport`, waking a USB phone's app, and conversion as
    // the store's ConversionSettings say, into the standard cache with the ffmpeg that
    // `getenv` finds. The facade is copied (it is a value over the shared store).
    static Services standardServices(const Zorbits& zorbits, Transport transport, std::filesystem::path library,
                                     const GetEnv& getenv = environment::process());

    // The whole road. Throws the failing step's error (ZorbitsError cases, the library's
    // and the platform's errors), TooManyDeletes, or Cancelled after a stop; the space
    // figures of a stopped sync are then lost with the outcome, and a caller that wants
    // them asks again.
    Outcome run(const Options& options, const Callbacks& callbacks = {}, std::stop_token stop = {}) const;

    // "12 songs added (48.2 MB), 3 removed, 1 album cover, 5 plays from the phone added to
    // the library.", or "Everything was already up to date."
    static std::string summary(const SyncReport& report, const StatsResult& stats);
    // The statistics failure first, then each failed song or cover, then each skipped song.
    static std::vector<std::string> problems(const SyncReport& report, const StatsResult& stats);
    // The same two parts apart: the line of plays not written back, if any, and the songs
    // (and covers) not synced, each "Title: why", sorted by title.
    static std::optional<std::string> statsProblem(const StatsResult& stats);
    static std::vector<std::string> notSynced(const SyncReport& report);
    // "/media/usb/Music: not available, so its songs were kept", one per such folder, or
    // why the scan failed.
    static std::vector<std::string> scanNotes(const LiveLibrary& read);
    // Whether the guard stops a plan with `deletes` deletions on a phone holding `onPhone`.
    static bool tooManyDeletes(std::int64_t deletes, std::int64_t onPhone, std::optional<std::int64_t> maxDelete);

private:
    // Chooses the fill on top of the selection's plan in `out` (its songs of other formats
    // converted first, for a phone that converts) and leaves it in out.fill.
    void fillPlan(Outcome& out, MusicLibrary& library, const FillSettings& fill, const std::string& phoneId,
                  FileInfoFunction& fileInfo, std::vector<SkippedTrack>& conversionSkipped, bool& cacheGrew,
                  bool dryRun, const Callbacks& callbacks, std::stop_token stop) const;

    Services services_;
    PairingStore& store_;
};

}  // namespace zorbits
