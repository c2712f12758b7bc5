// SyncTasks: the engine that runs the phones' syncs for AppModel. It sets each sync up
// (the session over the row's route, the phone reached checked to be the row's own, the
// library read handed to the views as well), runs it on a worker with the delete guard
// on, batches the runner's reports (from its threads, at any rate) into one hand-over to
// the GUI thread at a time, merges them into the row's state (app/sync_view's rule and
// the sending rate), and ends the sync (finished, failed with its message, stopped, or
// held at the delete guard). It also fetches a phone's storage figures.
// It is not observable: states and results go to its Hooks, which the model turns into
// its fields and their signals. The blocking steps are its Services, which tests replace.
//
// GUI thread only; the services run on Background workers and must not touch the model.
#pragma once

#include "zorbits/app/sync_state.h"
#include "zorbits/app/sync_view.h"
#include "zorbits/core/environment.h"
#include "zorbits/library/conversion.h"
#include "zorbits/model/progress.h"
#include "zorbits/pairing/pairing_store.h"
#include "zorbits/pairing/zorbits.h"
#include "zorbits/model/phone_space.h"
#include "zorbits/sync/sync_session.h"

#include "desktop/model/library_reads.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

namespace zorbits::desktop {

class Background;

using app::SyncState;

class SyncTasks {
public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;

    struct Services {
        // Runs one sync of `phone` over `route` (blocks; throws what SyncSession::run
        // throws, and when the route reached another phone). `libraryRead` gets the
        // library read for it (the snapshot and what its scan found), on that thread.
        std::function<SyncSession::Outcome(const Transport& route, const PairedPhone& phone,
                                           const SyncSession::Options& options, const SyncSession::Callbacks& callbacks,
                                           std::function<void(const LiveLibrary&)> libraryRead, std::stop_token)>
            run;
        // The phone's storage figures, over a connection of their own (blocks; throws).
        std::function<PhoneSpace(const Transport& route, std::stop_token)> fetchSpace;
        // The clock of the song title's hold.
        Clock now = [] { return std::chrono::steady_clock::now(); };

        // SyncSession's standard services over the library database at `library`.
        static Services standard(const Zorbits& zorbits, std::shared_ptr<PairingStore> store,
                                 std::filesystem::path library, GetEnv getenv);
    };

    struct Hooks {
        // The row's state as shown (null: idle) and its assignment (nothing: idle).
        std::function<const SyncState*(const std::string& rowId)> state;
        std::function<void(const std::string& rowId, std::optional<SyncState> state)> assign;
        // The library snapshot shown, and a sync's read of it for the views.
        std::function<const std::shared_ptr<const MusicLibrary>&()> shownLibrary;
        std::function<void(LibraryRead read)> libraryRead;
        // A sync finished (the rows are read again: the store holds its last sync), with the
        // phone's storage figures as the session fetched them at its end over its own
        // connection (nothing: they could not be fetched, and those shown stay).
        std::function<void(const std::string& rowId, std::optional<PhoneSpace> space)> finished;
        // Fetch the row's storage figures after a stopped sync, over a connection of their own.
        std::function<void(const std::string& rowId)> refreshSpace;
        // A sync of the row ended; the state tells how.
        std::function<void(const std::string& rowId)> ended;
        std::function<void(const std::string& rowId, std::int64_t deletes, std::int64_t onPhone)> deletionsHeld;
        // The row's sync failed for want of space on the phone, which had `free` bytes
        // free when it said so (nothing: it did not say how many).
        std::function<void(const std::string& rowId, std::optional<std::int64_t> free)> spaceRefused;
    };

    SyncTasks(Services services, Hooks hooks, Background& background);
    SyncTasks(const SyncTasks&) = delete;
    SyncTasks& operator=(const SyncTasks&) = delete;
    ~SyncTasks();

    // Starts the row's sync of `phone` over `route` with `settings`; the caller has checked
    // that it may start. `allowedDeletes`: the delete guard's limit for this sync.
    void start(const std::string& rowId, const std::string& name, const Transport& route, const PairedPhone& phone,
               const SyncSettings& settings, std::optional<std::int64_t> allowedDeletes);
    // Asks the row's sync to stop; it ends as stopped.
    void stop(const std::string& rowId);
    // Asks every sync to stop (the model goes).
    void stopAll();
    // Whether the row has a sync task (its state may still read running without one).
    bool hasTask(const std::string& rowId) const { return tasks_.contains(rowId); }

    // Merge reports of the row's running sync into its state (app::mergeProgress): a batch
    // changes the state at most once; a report of an earlier phase is ignored, counters
    // never run backwards within a phase and the song title changes at most once a second.
    void mergeReports(const std::vector<SyncProgress>& reports, const std::string& rowId);
    // A conversion report: an older one is ignored and the line changes at most once a
    // second; the last one (no title) ends the conversion shown.
    void mergeConversionReport(const ConversionProgress& progress, const std::string& rowId);
    void takeStage(SyncSession::Stage stage, const std::string& rowId);

    // The phone's storage figures over `route`; `done` gets them, or nothing on failure or
    // after `stop` (the row's status changed).
    void fetchSpace(const Transport& route, std::stop_token stop, std::function<void(std::optional<PhoneSpace>)> done);

private:
    struct Task;
    struct Ended;
    void end(const std::string& rowId, const std::shared_ptr<Task>& task, Ended ended);

    Services services_;
    Hooks hooks_;
    Background& background_;
    std::map<std::string, std::shared_ptr<Task>> tasks_;
    std::map<std::string, std::optional<std::chrono::steady_clock::time_point>> titleShownAt_;
    std::map<std::string, std::optional<std::chrono::steady_clock::time_point>> conversionShownAt_;
    std::map<std::string, app::SyncRate> rates_;
};

}  // namespace zorbits::desktop
