/*
 * Each operation copies what it needs (a service, often the stop token and the snapshot shown)
 * into a job for a worker, and a continuation takes the result on the GUI thread. The read flag,
 * the change counter and the size cache are used only on the GUI thread, so they have no lock.
 * Folder and source changes share one path: count the change, apply it on a worker, read the
 * library again, hand over the read, then answer the caller. Failures that matter to the caller
 * travel back as text, since nothing may be thrown out of a job.
 */
#include "desktop/model/library_reads.h"

#include "zorbits/core/error.h"
#include "zorbits/library/database.h"

#include "desktop/model/background.h"

#include <memory>
#include <system_error>

namespace zorbits::desktop {

namespace {

// The read of the snapshot with its artist list, unless it equals `shown` (compared here,
// off the GUI thread). `make` is called only when the library changed: it moves or copies it.
template <class Make>
LibraryRead changedSnapshot(const MusicLibrary& library, const std::shared_ptr<const MusicLibrary>& shown, Make make) {
    LibraryRead read;
    if (shown && *shown == library) return read;
    // The artist list comes from the stored snapshot: `make` may have moved `library` away by
    // then.
    read.library = make();
    read.artists = read.library->artists();
    return read;
}

// A failed load gives a read with only `error` set; its null library leaves whatever is shown in
// place.
LibraryRead readSnapshot(const std::function<MusicLibrary()>& load, const std::shared_ptr<const MusicLibrary>& shown) {
    try {
        MusicLibrary library = load();
        return changedSnapshot(library, shown,
                               [&] { return std::make_shared<const MusicLibrary>(std::move(library)); });
    } catch (const std::exception& e) {
        LibraryRead read;
        read.error = describe(e);
        return read;
    }
}

// A missing service and a failed query both answer nothing, which is not the same as false.
std::optional<bool> askUnstarted(const LibraryReads::Services& services) {
    if (!services.unstarted) return std::nullopt;
    try {
        return services.unstarted();
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

}  // namespace

LibraryRead snapshotForViews(const MusicLibrary& library, const std::shared_ptr<const MusicLibrary>& shown) {
    if (library.convertible.empty())
        return changedSnapshot(library, shown, [&] { return std::make_shared<const MusicLibrary>(library); });
    // The filtered library has to exist before it can be compared, so it is built even when
    // nothing changed, and then moved rather than copied. With nothing convertible, the branch
    // above copies only on a difference.
    MusicLibrary views = withoutConvertible(library);
    return changedSnapshot(views, shown, [&] { return std::make_shared<const MusicLibrary>(std::move(views)); });
}

LibraryReads::Services LibraryReads::Services::standard(std::filesystem::path library, GetEnv getenv) {
    // The services capture the path and environment by value, so they can run on a worker long
    // after this function returned. Those that need a database open their own for the call, and
    // none is shared between threads here.
    Services s;
    // A failed scan leaves the database as it was for the read that follows.
    s.load = [library, getenv](LibraryScan scan, Progress progress, std::stop_token stop) {
        ScanOptions options = LibraryScanner::optionsFor(getenv, std::move(stop));
        options.progress = std::move(progress);
        return scanAndLoadMusicLibrary(library, scan, options);
    };
    s.unstarted = [library]() -> std::optional<bool> { return libraryIsUnstarted(library); };
    s.addFolder = [library, getenv](const std::filesystem::path& folder, Progress progress, std::stop_token stop) {
        checkMusicFolder(folder);  // before a database is made for it
        LibraryDatabase database(library);
        ScanOptions options = LibraryScanner::optionsFor(getenv, std::move(stop));
        options.progress = std::move(progress);
        return addMusicFolders(database, {folder}, options);
    };
    s.forgetFolder = [library](const std::filesystem::path& folder) {
        LibraryDatabase database(library);
        forgetMusicFolder(database, folder);
    };
    s.listFolders = [library] {
        std::error_code ec;
        // A library not made yet has no folders to list; an error from the check counts as not
        // existing too.
        if (!std::filesystem::exists(library, ec)) return MusicFolderList{};
        const LibraryDatabase database(library, LibraryDatabase::Mode::readOnly);
        return MusicFolderList{musicFolders(database), database.unreadableFiles()};
    };
    s.listSources = [library, getenv] { return app::sourceChoices(library, getenv); };
    s.useSource = [library, getenv](SourceKind kind, const std::string& location, std::stop_token stop) {
        return app::useLibrarySource(library, kind, location, getenv, std::move(stop));
    };
    s.forgetSource = [library]() -> std::optional<ForgottenSource> {
        std::error_code ec;
        // Without a database there is no source to forget, and opening one here would make it for
        // nothing.
        if (!std::filesystem::exists(library, ec)) return std::nullopt;
        LibraryDatabase database(library);
        return zorbits::forgetSource(database);
    };
    // `selectionSize` keeps the default given in its declaration.
    return s;
}

LibraryReads::LibraryReads(Services services, Hooks hooks, Background& background)
    : services_(std::move(services)), hooks_(std::move(hooks)), background_(background) {}

// Progress reports and most continuations capture `this`, so the object must outlive the running
// jobs and whatever they have queued.
LibraryReads::~LibraryReads() = default;

// The scan's reports come at its pace (about ten a second) and are posted as they come;
// the inbox runs them in order, all before the scan's result.
LibraryReads::Progress LibraryReads::toGui(Progress take) {
    // The returned function runs on the scanning thread. It copies `counts` into the posted call
    // because the reference may be gone when the GUI thread gets to it.
    return [this, take = std::move(take)](const ScanProgress& counts) {
        background_.post([take, counts] { take(counts); });
    };
}

void LibraryReads::release(std::shared_ptr<const MusicLibrary> library) {
    // The parameter counts as one reference, so callers must move theirs in: a count of 1 means
    // this is the last, while a caller that kept its copy would make it 2 and nothing would be
    // handed to a worker.
    if (!library || library.use_count() > 1) return;  // someone else frees it
    // Reset inside the job, so the freeing happens on the worker wherever the function object
    // itself is destroyed.
    background_.start([library = std::move(library)]() mutable { library.reset(); });
}

void LibraryReads::readAtStart(bool scan) {
    reading_ = true;
    auto progress = toGui([this](const ScanProgress& counts) {
        if (reading_) hooks_.startProgress(counts);
    });
    background_.run(
        [services = services_, scan, stop = background_.lifetime(), shown = hooks_.shown(),
         progress = std::move(progress)] {
            // Set from inside the load, because readSnapshot passes on only the library; it stays
            // empty when the load throws.
            std::optional<ScanReport> report;
            LibraryRead read = readSnapshot(
                [&] {
                    if (!services.load) return MusicLibrary{};
                    LiveLibrary live = services.load(scan ? LibraryScan::scan : LibraryScan::skip, progress, stop);
                    report = std::move(live.scan);
                    return std::move(live.library);
                },
                shown);
            // Asked after the load, so the answer takes in what the scan stored, and asked even
            // when the load failed.
            read.unstarted = askUnstarted(services);
            read.scan = std::move(report);
            return read;
        },
        [this, changes = folderChanges_,
         before = std::weak_ptr<const MusicLibrary>(hooks_.shown())](LibraryRead read) {
            reading_ = false;
            // A snapshot shown since this read began (a sync's read) is newer than it: this
            // one is dropped, or the lists would go back to what the database held before.
            const std::shared_ptr<const MusicLibrary>& now = hooks_.shown();
            // Neither ordering before the other means both share one control block, or both are
            // null. This works even if the old snapshot has been freed, and the weak pointer does
            // not keep it alive.
            const bool sameShown = !before.owner_before(now) && !now.owner_before(before);
            // Example: the read starts with the counter at 0 and a folder is added meanwhile,
            // making it 1; 0 is not 1, so this read is dropped and the change's own read brings
            // the newer state.
            if (changes == folderChanges_ && sameShown) hooks_.read(std::move(read));
            // Sent for a dropped read as well, or the progress would stay on display.
            hooks_.startProgress(std::nullopt);
        });
}

void LibraryReads::addFolder(const std::filesystem::path& folder, Progress progress,
                             std::function<void(std::optional<std::string>)> done) {
    change(
        [add = services_.addFolder, folder, progress = toGui(std::move(progress)),
         stop = background_.lifetime()]() -> std::optional<ScanReport> {
            if (!add) return std::nullopt;
            return add(folder, progress, stop);
        },
        std::move(done));
}

void LibraryReads::forgetFolder(const std::filesystem::path& folder,
                                std::function<void(std::optional<std::string>)> done) {
    change(
        [forget = services_.forgetFolder, folder]() -> std::optional<ScanReport> {
            if (forget) forget(folder);
            return std::nullopt;
        },
        std::move(done));
}

void LibraryReads::change(std::function<std::optional<ScanReport>()> change,
                          std::function<void(std::optional<std::string>)> done) {
    // Counted when the change is asked for, not when it finishes, so a start read that ends while
    // the change is still running is already out of date.
    ++folderChanges_;
    struct Changed {
        std::optional<std::string> error;
        LibraryRead read;
    };
    background_.run(
        [services = services_, change = std::move(change), stop = background_.lifetime(), shown = hooks_.shown()] {
            Changed changed;
            std::optional<ScanReport> scan;
            try {
                scan = change();
            } catch (const std::exception& e) {
                // The failure is kept and the read goes on, so the views get what the database
                // holds after a failed change too.
                changed.error = describe(e);
            }
            // The load skips scanning: a change that needs a scan has done its own, and that
            // report is attached below.
            changed.read = readSnapshot(
                [&] { return services.load ? services.load(LibraryScan::skip, {}, stop).library : MusicLibrary{}; },
                shown);
            changed.read.unstarted = askUnstarted(services);
            changed.read.scan = std::move(scan);
            return changed;
        },
        [this, done = std::move(done)](Changed changed) {
            // The read goes first, so `done` finds the model already up to date.
            hooks_.read(std::move(changed.read));
            done(std::move(changed.error));
        });
}

// Listing changes nothing, so it does not count as a change or read the library again. On failure
// `done` gets an empty list with the message.
void LibraryReads::listFolders(std::function<void(MusicFolderList, std::optional<std::string>)> done) {
    struct Listed {
        MusicFolderList folders;
        std::optional<std::string> error;
    };
    background_.run(
        [list = services_.listFolders] {
            Listed listed;
            try {
                if (list) listed.folders = list();
            } catch (const std::exception& e) {
                listed.error = describe(e);
            }
            return listed;
        },
        [done = std::move(done)](Listed listed) mutable { done(std::move(listed.folders), std::move(listed.error)); });
}

void LibraryReads::listSources(std::function<void(app::SourceChoices, std::optional<std::string>)> done) {
    struct Listed {
        app::SourceChoices choices;
        std::optional<std::string> error;
    };
    background_.run(
        [list = services_.listSources] {
            Listed listed;
            try {
                if (list) listed.choices = list();
            } catch (const std::exception& e) {
                listed.error = describe(e);
            }
            return listed;
        },
        [done = std::move(done)](Listed listed) mutable { done(std::move(listed.choices), std::move(listed.error)); });
}

void LibraryReads::useSource(SourceKind kind, std::string location,
                             std::function<void(std::optional<app::UsedSource>, std::optional<std::string>)> done) {
    // change() carries back only a scan report, so the result travels in a slot shared by both
    // closures. The worker writes it before the GUI thread's continuation reads it, so the two
    // never use it at once.
    auto used = std::make_shared<std::optional<app::UsedSource>>();
    change(
        [use = services_.useSource, kind, location = std::move(location), used,
         stop = background_.lifetime()]() -> std::optional<ScanReport> {
            if (use) *used = use(kind, location, stop);
            return std::nullopt;
        },
        [used, done = std::move(done)](std::optional<std::string> error) {
            // The arguments may be evaluated in either order; a moved-from optional still holds a
            // value, so the test on `error` comes out the same.
            done(error ? std::nullopt : std::move(*used), std::move(error));
        });
}

void LibraryReads::forgetSource(
    std::function<void(std::optional<ForgottenSource>, std::optional<std::string>)> done) {
    // Shared slot as in useSource; it stays empty when there was no source to forget.
    auto forgotten = std::make_shared<std::optional<ForgottenSource>>();
    change(
        [forget = services_.forgetSource, forgotten]() -> std::optional<ScanReport> {
            if (forget) *forgotten = forget();
            return std::nullopt;
        },
        [forgotten, done = std::move(done)](std::optional<std::string> error) {
            done(error ? std::nullopt : std::move(*forgotten), std::move(error));
        });
}

void LibraryReads::selectionSize(const SyncSettings& settings, std::function<void(SelectionSize)> done) {
    const std::shared_ptr<const MusicLibrary>& shown = hooks_.shown();
    if (!shown) {
        // Answered at once, before this function returns, as is a size already kept; other askers
        // are answered later from the event loop.
        done(SelectionSize{});
        return;
    }
    if (sizes_.library != shown) {
        // The exchange moves the cache's own reference out, so release() sees a true count and can
        // free the old snapshot on a worker.
        release(std::exchange(sizes_.library, shown));
        sizes_.sizes.clear();  // sizes in flight for the old snapshot answer their askers, and are not kept
    }
    for (const auto& [key, size] : sizes_.sizes)
        if (key == settings) {
            done(size);
            return;
        }
    // An asker joins a running job only if both selection and snapshot match. Three askers for one
    // selection thus cost one job and get three answers.
    for (auto& pending : sizes_.pending)
        if (pending.settings == settings && pending.library == shown.get()) {
            pending.waiting.push_back(std::move(done));
            return;
        }
    sizes_.pending.push_back({settings, shown.get(), {std::move(done)}});
    background_.run(
        [size = services_.selectionSize, library = shown, settings, stop = background_.lifetime()] {
            // Stays at its default value when the computation throws.
            SelectionSize s;
            try {
                s = size(*library, settings, stop);
            } catch (const std::exception&) {
                // Stopped: the model is going, and the answer with it.
            }
            // Only the snapshot's identity comes back: it is freed here, never on the GUI thread.
            return std::make_pair(library.get(), s);
        },
        [this, settings](std::pair<const MusicLibrary*, SelectionSize> result) {
            // The askers are moved out and the entry erased before any is called: an answer may
            // ask for another size, which can change the pending list.
            std::vector<std::function<void(SelectionSize)>> waiting;
            for (auto it = sizes_.pending.begin(); it != sizes_.pending.end(); ++it)
                if (it->settings == settings && it->library == result.first) {
                    waiting = std::move(it->waiting);
                    sizes_.pending.erase(it);
                    break;
                }
            // Stored before the askers run, so one that asks again for the same selection finds
            // it. A size for a snapshot since replaced is only handed out.
            if (result.first == sizes_.library.get()) sizes_.sizes.emplace_back(settings, result.second);
            for (auto& answer : waiting) answer(result.second);
        });
}

}  // namespace zorbits::desktop
