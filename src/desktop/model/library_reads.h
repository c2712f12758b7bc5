// LibraryReads: the engine that reads the library for AppModel. It reads the snapshot at
// start (the music folders scanned incrementally first, with the scan's progress), adds
// and forgets music folders, uses or forgets a player's library, and reads again after each
// change (a read begun before the latest change is dropped), lists the music folders and
// the players' libraries, and works out selection sizes against the snapshot shown (kept
// per snapshot; askers of a size being worked out wait for it). A snapshot equal to the one shown is compared off the GUI thread and never
// handed over: an unchanged library of any size costs the GUI nothing.
// It is not observable: what it reads goes to its Hooks, which the model turns into its
// fields and their signals. The blocking steps are its Services, which tests replace.
//
// GUI thread only; the services run on Background workers and must not touch the model.
#pragma once

#include "zorbits/app/library_sources.h"
#include "zorbits/app/selection.h"
#include "zorbits/core/environment.h"
#include "zorbits/library/live_library.h"
#include "zorbits/library/music_folders.h"
#include "zorbits/library/scanner.h"
#include "zorbits/model/library.h"
#include "zorbits/model/sync.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <utility>
#include <vector>

namespace zorbits::desktop {

class Background;

using SelectionSize = app::SelectionSize;

// One read's result for the model.
struct LibraryRead {
    std::shared_ptr<const MusicLibrary> library;  // null: unchanged or failed
    std::vector<LibraryArtist> artists;
    std::optional<std::string> error;
    std::optional<bool> unstarted;  // libraryIsUnstarted, when the read asked
    std::optional<ScanReport> scan;  // what the scan before the read found, when one ran
};

// The read of `library` for the views (a sync's read keeps the songs of other formats;
// the views get it as read without them, so a phone that converts changes nothing they
// show): nothing when it equals `shown`. Any thread.
LibraryRead snapshotForViews(const MusicLibrary& library, const std::shared_ptr<const MusicLibrary>& shown);

// The music folders as listed, with the files in them that could not be read.
struct MusicFolderList {
    std::vector<MusicFolder> folders;
    std::vector<UnreadableFile> unreadable;
};

class LibraryReads {
public:
    using Progress = std::function<void(const ScanProgress&)>;

    struct Services {
        // The snapshot (with what the scan found), its music folders scanned first unless
        // `scan` says skip; `progress` (may be null) gets the scan's reports on the scanning
        // thread.
        std::function<LiveLibrary(LibraryScan scan, Progress progress, std::stop_token)> load;
        // Whether the library is still to be started; nothing when the database can't tell.
        std::function<std::optional<bool>()> unstarted;
        // Adds the folder as a music folder and scans the music folders, returning what the
        // scan found; throws when it cannot be read (nothing is stored then).
        std::function<ScanReport(const std::filesystem::path& folder, Progress progress, std::stop_token)> addFolder;
        std::function<void(const std::filesystem::path& folder)> forgetFolder;
        std::function<MusicFolderList()> listFolders;
        // The players' libraries found on this computer and the one in use (app::sourceChoices).
        std::function<app::SourceChoices()> listSources;
        // Makes the player's library the source and reads it (app::useLibrarySource); throws
        // SourceError when it can't (nothing is stored then).
        std::function<app::UsedSource(SourceKind kind, const std::string& location, std::stop_token)> useSource;
        // The library takes no player's library any more; nothing when it took none.
        std::function<std::optional<ForgottenSource>()> forgetSource;
        // Ends with Cancelled on the stop (the model going).
        std::function<SelectionSize(const MusicLibrary&, const SyncSettings&, std::stop_token)> selectionSize =
            [](const MusicLibrary& library, const SyncSettings& settings, std::stop_token stop) {
                return app::selectionSize(library, settings, std::move(stop));
            };

        // The library database at `library`, the scanner configured from the environment.
        static Services standard(std::filesystem::path library, GetEnv getenv);
    };

    struct Hooks {
        // The snapshot shown (null before the first read).
        std::function<const std::shared_ptr<const MusicLibrary>&()> shown;
        std::function<void(LibraryRead read)> read;
        // The start's scan got this far (nothing: the read is over).
        std::function<void(std::optional<ScanProgress> progress)> startProgress;
    };

    LibraryReads(Services services, Hooks hooks, Background& background);
    LibraryReads(const LibraryReads&) = delete;
    LibraryReads& operator=(const LibraryReads&) = delete;
    ~LibraryReads();

    // The read at start, with (`scan`) or without a scan of the music folders first; dropped
    // when another snapshot was shown meanwhile (a sync's read is newer).
    void readAtStart(bool scan);
    // Adds the folder (absolute) and reads again; `progress` gets the scan's reports on
    // the GUI thread, `done` the failure's message or nothing, after the read was taken.
    void addFolder(const std::filesystem::path& folder, Progress progress,
                   std::function<void(std::optional<std::string>)> done);
    void forgetFolder(const std::filesystem::path& folder, std::function<void(std::optional<std::string>)> done);
    void listFolders(std::function<void(MusicFolderList, std::optional<std::string>)> done);
    // The players' libraries as the Music Sources dialog lists them.
    void listSources(std::function<void(app::SourceChoices, std::optional<std::string>)> done);
    // A player's library used, or none any more, and the library read again after it, as a
    // music folder's change is; `done` gets what was read or left, or the failure's message.
    void useSource(SourceKind kind, std::string location,
                   std::function<void(std::optional<app::UsedSource>, std::optional<std::string>)> done);
    void forgetSource(std::function<void(std::optional<ForgottenSource>, std::optional<std::string>)> done);
    // The size of the selection against the snapshot shown; nothing without one.
    void selectionSize(const SyncSettings& settings, std::function<void(SelectionSize)> done);
    // Frees the snapshot on a worker when this is the last reference (a large one takes a
    // while to free).
    void release(std::shared_ptr<const MusicLibrary> library);

private:
    // A music folder added or forgotten on a worker (`change`, which returns its scan's report
    // when it scanned), the library read again after it.
    void change(std::function<std::optional<ScanReport>()> change, std::function<void(std::optional<std::string>)> done);
    // Posts each report of a scan to the GUI thread as it comes, for `take`.
    Progress toGui(Progress take);

    Services services_;
    Hooks hooks_;
    Background& background_;
    bool reading_ = false;  // the read at start, with its scan, runs
    // Music folders added or forgotten so far: a read begun before the latest change is
    // older than that change's own read and is dropped.
    std::uint64_t folderChanges_ = 0;
    struct SizeCache {
        std::shared_ptr<const MusicLibrary> library;  // the snapshot the sizes are of
        std::vector<std::pair<SyncSettings, SelectionSize>> sizes;
        // Sizes being computed, each of one selection against one snapshot, with their askers.
        struct Pending {
            SyncSettings settings;
            const MusicLibrary* library;
            std::vector<std::function<void(SelectionSize)>> waiting;
        };
        std::vector<Pending> pending;
    } sizes_;
};

}  // namespace zorbits::desktop
