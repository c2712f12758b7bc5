#include "desktop/model/sync_tasks.h"

#include "zorbits/app/phone_lookup.h"
#include "zorbits/app/reach_failure.h"
#include "zorbits/core/error.h"
#include "zorbits/core/locked.h"
#include "zorbits/sync/phone_space.h"

#include "desktop/model/background.h"

#include <malloc.h>
#include <utility>

namespace zorbits::desktop {

namespace {

// How the window lets a user give a phone's address, for the message of a phone not found.
const std::string kAddressHint = "give its address with Phone \u203a Connect by Address\u2026";

}  // namespace

struct SyncTasks::Task {
    std::stop_source stop;
};

struct SyncTasks::Ended {
    bool ok = false;
    bool stopped = false;
    std::string summary;
    std::vector<std::string> problems;
    std::vector<std::string> notes;
    std::string error;
    std::optional<PhoneSpace> space;  // fetched at the end of a finished sync
    std::optional<std::pair<std::int64_t, std::int64_t>> held;  // deletes, on the phone
    bool spaceRefused = false;              // the phone has too little space
    std::optional<std::int64_t> phoneFree;  // and this is free, as the refusal told
};

SyncTasks::Services SyncTasks::Services::standard(const Zorbits& zorbits, std::shared_ptr<PairingStore> store,
                                                  std::filesystem::path library, GetEnv getenv) {
    Services s;
    s.run = [zorbits, store, library, getenv](
                const Transport& route, const PairedPhone& phone, const SyncSession::Options& options,
                const SyncSession::Callbacks& callbacks, std::function<void(const LiveLibrary&)> libraryRead,
                std::stop_token stop) {
        SyncSession::Services services = SyncSession::standardServices(zorbits, route, library, getenv);
        // A Wi-Fi name or an address can lead to another paired phone: the sync goes on only
        // with the row's own.
        services.connect = [connect = services.connect, phone](std::stop_token stop) {
            SyncSession::Connection connection = connect(stop);
            app::checkReached(connection.phone, phone);
            return connection;
        };
        // The library is live: the music folders are scanned (incrementally) before the
        // read, and Stop ends either step. It is the command line's read too, which keeps
        // the songs of other formats for the session to convert or leave out.
        services.loadLibrary = [load = std::move(services.loadLibrary), libraryRead = std::move(libraryRead)](
                                   LibraryScan scan, std::stop_token stop) {
            LiveLibrary live = load(scan, std::move(stop));
            libraryRead(live);
            return live;
        };
        const SyncSession session(services, *store);
        return session.run(options, callbacks, stop);
    };
    s.fetchSpace = [zorbits](const Transport& route, std::stop_token stop) {
        const PairedConnection connection = zorbits.connect(route, false, stop);  // closed when it goes
        return zorbits::fetchSpace(*connection.client, stop);
    };
    return s;
}

SyncTasks::SyncTasks(Services services, Hooks hooks, Background& background)
    : services_(std::move(services)), hooks_(std::move(hooks)), background_(background) {}

SyncTasks::~SyncTasks() { stopAll(); }

void SyncTasks::start(const std::string& rowId, const std::string& name, const Transport& route,
                      const PairedPhone& phone, const SyncSettings& settings,
                      std::optional<std::int64_t> allowedDeletes) {
    const std::string id = rowId;
    titleShownAt_.erase(id);
    conversionShownAt_.erase(id);
    rates_.erase(id);
    // The session's first stage, until it tells it.
    hooks_.assign(id, SyncState{SyncState::Running{.stage = SyncSession::Stage::readingLibrary}});
    auto task = std::make_shared<Task>();
    tasks_[id] = task;

    // The model takes the snapshot as the views show it, compared with the one it has off
    // the GUI thread.
    auto libraryRead = [this, shown = hooks_.shownLibrary()](const LiveLibrary& live) {
        LibraryRead read = snapshotForViews(live.library, shown);
        read.scan = live.scan;
        background_.post([this, read = std::move(read)]() mutable { hooks_.libraryRead(std::move(read)); });
    };
    // Reports come from the runner's threads, several at once and at any rate: they are
    // queued in order and handed to the GUI thread in batches, one posted call at a time.
    auto reports = std::make_shared<Locked<std::vector<SyncProgress>>>();
    SyncSession::Callbacks callbacks;
    callbacks.progress = [this, id, reports](const SyncProgress& progress) {
        const bool first = reports->withLock([&](std::vector<SyncProgress>& queue) {
            queue.push_back(progress);
            return queue.size() == 1;
        });
        if (!first) return;
        background_.post([this, id, reports] {
            mergeReports(reports->withLock([](std::vector<SyncProgress>& queue) { return std::exchange(queue, {}); }), id);
        });
    };
    // Conversion reports come from the converting threads, one as each song starts and
    // one at the end; they are few and posted as they come.
    callbacks.converting = [this, id](const ConversionProgress& progress) {
        background_.post([this, id, progress] { mergeConversionReport(progress, id); });
    };
    callbacks.stage = [this, id](SyncSession::Stage stage) {
        background_.post([this, id, stage] { takeStage(stage, id); });
    };

    SyncSession::Options options;
    options.settings = settings;
    // A music folder removed and added back, or a disk not mounted, must not empty the
    // phone without a word: the user is asked first.
    options.guardDeletes = true;
    options.maxDelete = allowedDeletes;
    // The storage figures at the end, over the sync's own connection.
    options.fetchSpace = true;
    background_.run(
        [run = services_.run, route, phone, options, callbacks, libraryRead = std::move(libraryRead), name,
         stop = task->stop.get_token()] {
            Ended ended;
            try {
                if (!run) throw ZorbitsError::noPhoneOnWiFi();
                SyncSession::Outcome outcome = run(route, phone, options, callbacks, libraryRead, stop);
                ended.ok = true;
                ended.summary = std::move(outcome.summary);
                ended.space = std::move(outcome.space);
                // Only songs count as not synced; the music folders' notes and the plays
                // not written back are said beside them.
                if (outcome.report) ended.problems = SyncSession::notSynced(*outcome.report);
                ended.notes = std::move(outcome.scanNotes);
                if (auto line = SyncSession::statsProblem(outcome.stats)) ended.notes.push_back(std::move(*line));
            } catch (const Cancelled&) {
                ended.stopped = true;
            } catch (const TooManyDeletes& e) {
                ended.error = e.what();
                ended.held.emplace(e.deletes(), e.onPhone());
            } catch (const std::exception& e) {
                ended.stopped = stop.stop_requested();
                ended.error = app::reachFailureText(e, name, route, true, kAddressHint);
                if (const auto* z = dynamic_cast<const ZorbitsError*>(&e))
                    if (const auto* space = z->get<ZorbitsError::NotEnoughSpace>()) {
                        ended.spaceRefused = true;
                        if (space->needed || space->free) ended.phoneFree = space->free;
                    }
            }
            // The sync's snapshot, inventory and plan are gone: the pages the allocator keeps
            // for them go back to the system, or the app would hold a large library's worth
            // more after every sync. Under a sanitizer the allocator is the sanitizer's, and the
            // C library's, never set up until this call, would take this worker for the thread
            // of its main arena and fail an assertion when the worker ends.
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
            ::malloc_trim(0);
#endif
            return ended;
        },
        [this, id, task](Ended ended) { end(id, task, std::move(ended)); });
}

void SyncTasks::end(const std::string& id, const std::shared_ptr<Task>& task, Ended ended) {
    const auto over = [this, id, task] {
        if (const auto it = tasks_.find(id); it != tasks_.end() && it->second == task) tasks_.erase(it);
        hooks_.ended(id);
    };
    if (ended.ok) {
        hooks_.assign(id,
                      SyncState::finished(std::move(ended.summary), std::move(ended.problems), std::move(ended.notes)));
        hooks_.finished(id, std::move(ended.space));
        over();
    } else if (ended.stopped) {
        // Stopped means ended now: the figures are fetched afterwards, with no stop of
        // their own, and a phone that holds its answers must not hold the end with them.
        hooks_.assign(id, SyncState::stopped());
        over();
        hooks_.refreshSpace(id);
    } else {
        // The free space the message tells is the one the window shows before it ends.
        if (ended.spaceRefused && hooks_.spaceRefused) hooks_.spaceRefused(id, ended.phoneFree);
        hooks_.assign(id, SyncState::failed(std::move(ended.error)));
        over();
        if (ended.held) hooks_.deletionsHeld(id, ended.held->first, ended.held->second);
    }
}

void SyncTasks::stop(const std::string& rowId) {
    if (const auto it = tasks_.find(rowId); it != tasks_.end()) it->second->stop.request_stop();
}

void SyncTasks::stopAll() {
    for (auto& [id, task] : tasks_) task->stop.request_stop();
}

void SyncTasks::mergeReports(const std::vector<SyncProgress>& reports, const std::string& rowId) {
    const SyncState* state = hooks_.state(rowId);
    if (!state || !state->isRunning()) return;
    const auto& running = std::get<SyncState::Running>(state->value);
    const auto now = services_.now();
    std::optional<SyncProgress> shown;
    for (const SyncProgress& progress : reports)
        if (auto next = app::mergeProgress(shown ? *shown : running.progress, progress, titleShownAt_[rowId], now))
            shown = std::move(next);
    if (!shown) return;
    app::SyncRate& rate = rates_[rowId];
    rate.add(now, shown->bytesDone);
    // The runner's report ends a conversion shown.
    hooks_.assign(rowId,
                  SyncState{SyncState::Running{std::move(*shown), std::nullopt, running.stage, rate.bytesPerSecond()}});
}

void SyncTasks::mergeConversionReport(const ConversionProgress& progress, const std::string& rowId) {
    const SyncState* state = hooks_.state(rowId);
    if (!state || !state->isRunning()) return;
    SyncState::Running running = std::get<SyncState::Running>(state->value);
    if (progress.title.empty()) {
        if (!running.converting) return;
        running.converting.reset();
    } else {
        auto next = app::mergeConversion(running.converting, progress, conversionShownAt_[rowId], services_.now());
        if (!next) return;
        running.converting = std::move(next);
    }
    hooks_.assign(rowId, SyncState{std::move(running)});
}

void SyncTasks::takeStage(SyncSession::Stage stage, const std::string& rowId) {
    const SyncState* state = hooks_.state(rowId);
    if (!state || !state->isRunning()) return;
    SyncState::Running running = std::get<SyncState::Running>(state->value);
    if (running.stage == stage) return;
    running.stage = stage;
    hooks_.assign(rowId, SyncState{std::move(running)});
}

void SyncTasks::fetchSpace(const Transport& route, std::stop_token stop,
                           std::function<void(std::optional<PhoneSpace>)> done) {
    background_.run(
        [fetch = services_.fetchSpace, route, life = background_.lifetime(),
         own = std::move(stop)]() -> std::optional<PhoneSpace> {
            if (!fetch) return std::nullopt;
            // Ends when the model goes, or when the asker stops it.
            std::stop_source either;
            const std::stop_callback onLife(life, [&] { either.request_stop(); });
            const std::stop_callback onOwn(own, [&] { either.request_stop(); });
            try {
                return fetch(route, either.get_token());
            } catch (const std::exception&) {
                return std::nullopt;  // the figures shown stay as they were
            }
        },
        std::move(done));
}

}  // namespace zorbits::desktop
