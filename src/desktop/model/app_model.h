// AppModel: the one observable object of the desktop app. It holds everything the
// windows and the tray show (the library snapshot and its artists, the phone rows, the
// selected row, each phone's storage figures and each row's sync state) and offers the
// user's actions as operations. It lives on the GUI thread: every field is read and
// written there, and each field's signal fires only when its value really changed.
// Its machinery is three engines, none observable, each with the blocking steps it takes
// injected as Services (standard ones unless Options gives others): PhoneWatch (the
// phones within reach: USB, Wi-Fi, remembered addresses), LibraryReads (the library, its
// music folders, selection sizes) and SyncTasks (the syncs, their reports and their end).
// Their blocking work runs on workers (background.h); results come back to the GUI
// thread and are dropped when the model is gone.
//
// Asynchronous operations take a `context` QObject: their `done` callback runs on the GUI
// thread, and only while both the model and the context still exist.
#pragma once

#include "zorbits/app/library_sources.h"
#include "zorbits/app/phone_row.h"
#include "zorbits/app/sync_state.h"
#include "zorbits/library/conversion.h"
#include "zorbits/library/music_folders.h"
#include "zorbits/model/library.h"
#include "zorbits/model/sync.h"
#include "zorbits/pairing/pairing_store.h"
#include "zorbits/pairing/zorbits.h"
#include "zorbits/model/phone_space.h"
#include "zorbits/sync/sync_session.h"
#include "zorbits/transport/bonjour.h"

#include "desktop/model/library_reads.h"
#include "desktop/model/phone_watch.h"
#include "desktop/model/sync_tasks.h"

#include <QObject>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace zorbits::desktop {

using app::PhoneRow;
using app::SyncState;
using app::UsbPhone;

class AppModel : public QObject {
    Q_OBJECT

public:
    struct Options {
        // The pairing store; null: PairingStore::standard() (the keychain).
        std::shared_ptr<PairingStore> store;
        // The library database; empty: the standard place ($ZORBITS_LIBRARY, else XDG).
        std::filesystem::path libraryPath;
        // Environment variables (null for an unset one); null: the process's.
        std::function<const char*(const char*)> getenv;
        std::chrono::milliseconds usbPollInterval{3000};
        // The clock of the progress title hold; null: the sync services' (steady_clock).
        std::function<std::chrono::steady_clock::time_point()> now;
        // Watch Wi-Fi announcements at start (off in tests that have no Avahi daemon).
        bool watchWiFi = true;
        // Scan the library's music folders incrementally at start, before the first read.
        bool scanAtStart = true;
        // While the secret store cannot be asked whether a phone's token is stored (a
        // locked keyring), it is asked again this often, besides whenever it says a
        // collection changed (unlocked).
        std::chrono::milliseconds tokenRetryInterval{10000};
        // The engines' blocking steps; absent: the standard ones (adb, DNS-SD and the
        // network; the library database; SyncSession over the route).
        std::optional<PhoneWatch::Services> phoneWatch;
        std::optional<LibraryReads::Services> libraryReads;
        std::optional<SyncTasks::Services> syncTasks;
    };

    explicit AppModel(QObject* parent = nullptr);
    explicit AppModel(Options options, QObject* parent = nullptr);
    ~AppModel() override;

    // --- Fields (GUI thread) ---
    const Zorbits& zorbits() const;
    PairingStore& store() const;
    // The latest snapshot; null until the first read succeeded.
    const std::shared_ptr<const MusicLibrary>& library() const;
    // The snapshot's artist list, empty without one.
    const std::vector<LibraryArtist>& artists() const;
    // The last library-read failure's message; cleared by a successful read.
    const std::optional<std::string>& libraryError() const;
    // Whether the library is still to be started (no database, or one without music
    // folders and songs), as of the last read; false until a read told.
    bool libraryUnstarted() const;
    // The music folder addMusicFolder is adding and scanning, while it runs.
    const std::optional<std::filesystem::path>& addingFolder() const;
    // How far that scan has got, as last told; absent until its first report and after it.
    const std::optional<ScanProgress>& addingProgress() const;
    // How far the scan of the music folders before the first library read (start()) has
    // got, as last told; absent until its first report and once the read is over.
    const std::optional<ScanProgress>& readingProgress() const;
    // What the latest scan of the music folders found (the one at start, an added folder's,
    // a sync's), for its problems: absent until one ran.
    const std::optional<ScanReport>& lastScan() const;
    const std::vector<PhoneRow>& rows() const;
    // The row with this id, or null.
    const PhoneRow* row(const std::string& id) const;
    const std::optional<std::string>& selectedId() const;
    void setSelectedId(std::optional<std::string> id);
    // Keyed by row id; a row without an entry is idle.
    const std::map<std::string, SyncState>& syncStates() const;
    SyncState syncState(const std::string& rowId) const;
    // −1 while no sync runs, else 0 to 3: the wave arcs of the tray icon.
    int menuBarWaves() const;
    // Keyed by phone id: the storage figures last fetched.
    const std::map<std::string, PhoneSpace>& space() const;
    const std::vector<Bonjour::Phone>& wifiPhones() const;
    const std::set<std::string>& wifiAnswered() const;
    const std::set<std::string>& wifiChecking() const;
    // Keyed by serial: what the last successful USB poll saw.
    const std::map<std::string, UsbPhone>& usbDevices() const;
    bool started() const;

    // --- Operations (GUI thread) ---
    // Library read (after an incremental scan), the Wi-Fi watcher and the USB poll loop;
    // only the first call does anything.
    void start();
    void rebuildRows();
    // One USB poll now (the loop runs them every usbPollInterval, never two at once).
    void pollUSB();
    void checkWiFiPhones();
    // Fetches the phone's storage figures into space(); failures are silent.
    void refreshSpace(const std::string& phoneId, QObject* context = nullptr, std::function<void()> done = {});
    // Pairs the row's phone with the code as typed; `done` gets the failure's message, or
    // nothing on success (the rows are rebuilt and the new phone selected by then).
    void pair(const PhoneRow& row, const std::string& code, QObject* context,
              std::function<void(std::optional<std::string> error)> done);
    // Tells the phone to forget this computer when it can be reached, and forgets it here
    // in every case.
    void unpair(const PhoneRow& row, QObject* context = nullptr, std::function<void()> done = {});
    void setSettings(const SyncSettings& settings, const std::string& phoneId);
    // Whether songs of other formats (Ogg, Opus, ...) are converted for the phone, as
    // "conversion.json" in the store's folder said when last read (the command line's
    // `select --convert` writes the same file): with the rows, and by readStoredChoices.
    // setConverts stores the choice at once; when it cannot be stored, the choice stays as
    // it was. Each sync reads it afresh.
    bool converts(const std::string& phoneId) const;
    void setConverts(const std::string& phoneId, bool on);
    // Reads the stored choices again (a view that opens shows what the command line may
    // have changed); conversionChanged when they changed.
    void readStoredChoices();
    // Whether the ffmpeg a sync would convert with is there (Ffmpeg::locate, asked now).
    bool ffmpegInstalled() const;
    // The last USB poll found no adb to list devices with: USB phones cannot appear until
    // it is installed (the phone list says so, once).
    bool usbToolMissing() const;
    // The size of a selection against the current snapshot, computed off the GUI thread
    // (it asks the disk for every file's size).
    void selectionSize(const SyncSettings& settings, QObject* context, std::function<void(SelectionSize)> done);
    // Probes HOST:PORT with an unauthenticated hello and, when a phone answers, remembers
    // the address for it and lists its row; `done` gets the failure's message, or nothing.
    void connectByAddress(const std::string& host, int port, QObject* context,
                          std::function<void(std::optional<std::string> error)> done);

    // Adds `folder` as a music folder (the command line's `library scan DIR` road), scans
    // the music folders on a worker and reads the library again; addingFolder() tells it
    // meanwhile. `done` gets the failure's message (a folder that cannot be read is not
    // stored, and nothing else changes), or nothing.
    void addMusicFolder(const std::filesystem::path& folder, QObject* context,
                        std::function<void(std::optional<std::string> error)> done);
    // The music folders with their state and song counts, and the files in them that could
    // not be read, read on a worker (none without a database); `done` gets them, or the
    // failure's message.
    void listMusicFolders(QObject* context, std::function<void(MusicFolderList list, std::optional<std::string> error)> done);
    // Forgets the music folder (its songs leave the library, the files stay) and reads the
    // library again; `done` gets the failure's message, or nothing.
    void forgetMusicFolder(const std::filesystem::path& folder, QObject* context,
                           std::function<void(std::optional<std::string> error)> done);

    // The players' libraries found on this computer and the one the library takes
    // (app::sourceChoices), read on a worker; `done` gets them, or the failure's message.
    void listSources(QObject* context, std::function<void(app::SourceChoices choices, std::optional<std::string> error)> done);
    // Makes the player's library at `location` (its standard place when empty) the library's
    // source (app::useLibrarySource) and reads the library again; `done` gets the player's
    // read, or the failure's message (nothing changed then).
    void useSource(SourceKind kind, const std::string& location, QObject* context,
                   std::function<void(std::optional<app::UsedSource> used, std::optional<std::string> error)> done);
    // The library takes no player's library any more (its songs that no music folder holds
    // leave) and is read again; `done` gets what left, or the failure's message.
    void forgetSource(QObject* context,
                      std::function<void(std::optional<ForgottenSource> forgotten, std::optional<std::string> error)> done);

    // Why the row's sync can't start now, or nothing when it can: app::syncBlocker over the
    // library shown, with these settings (a selection being edited) or the row's stored ones.
    // The window's Sync, the tray's "Sync Now" and sync() all ask this.
    std::optional<std::string> syncBlocker(const PhoneRow& row, const SyncSettings& settings) const;
    std::optional<std::string> syncBlocker(const PhoneRow& row) const;
    // Starts the row's sync unless it is not paired, not connected, already runs or
    // syncBlocker(row) tells why it can't (nothing starts then); says which.
    // With the delete guard on: a plan that would remove more of the phone's songs than
    // the guard allows (more than half and more than SyncSession::kGuardFloor) ends before
    // anything changes, as failed, and deletionsHeld() asks the user. `allowedDeletes`: the
    // number the user agreed to (the guard's limit for this sync).
    enum class SyncStart { started, notPaired, notConnected, alreadyRunning, heldBack };
    SyncStart sync(const PhoneRow& row, std::optional<std::int64_t> allowedDeletes = std::nullopt);
    void stopSync(const std::string& rowId);
    // Merges one progress report of the row's running sync into its state: a report of an
    // earlier phase is ignored, counters never run backwards within a phase, and the song
    // title changes at most once a second (Options::now).
    void mergeReport(const SyncProgress& progress, const std::string& rowId);
    // Merges one report of the row's running sync converting songs before its plan: a
    // report older than the one shown is ignored and the line changes at most once a
    // second; the last report (no title) ends the conversion shown.
    void mergeConversionReport(const ConversionProgress& progress, const std::string& rowId);
    // Takes the stage the row's running sync has reached (its line shows until the
    // runner's reports take over).
    void takeStage(SyncSession::Stage stage, const std::string& rowId);
    bool isSyncing(const std::string& rowId) const;
    bool anySyncing() const;
    // sync() for every paired, connected row; what each did, by row id, in row order.
    std::vector<std::pair<std::string, SyncStart>> syncAllConnected();
    // Starts or stops the tray icon's wave animation (a wave every 0.35 s) to match
    // anySyncing(); runs after every change of syncStates.
    void animateMenuBarIcon();

    // --- For tests and screenshots: set a field as a worker's result would ---
    void setLibraryForTesting(std::shared_ptr<const MusicLibrary> library);
    void setLibraryErrorForTesting(std::optional<std::string> message);
    void setSyncStateForTesting(const std::string& rowId, std::optional<SyncState> state);
    void setSpaceForTesting(const std::string& phoneId, std::optional<PhoneSpace> space);
    void setUsbDevicesForTesting(std::map<std::string, UsbPhone> devices);
    // A folder shown as being added, with its scan's counts (nothing: none being added).
    void setAddingFolderForTesting(std::optional<std::filesystem::path> folder, std::optional<ScanProgress> progress);
    void setReadingProgressForTesting(std::optional<ScanProgress> progress);
    // How many times syncBlocker worked its rule out (an answer for inputs unchanged is
    // kept, not worked out again).
    int syncRuleRunsForTesting() const;

signals:
    void libraryChanged();  // library() and artists()
    void libraryErrorChanged();
    void libraryUnstartedChanged();
    void addingFolderChanged();  // addingFolder() and addingProgress()
    void readingProgressChanged();
    void lastScanChanged();
    void rowsChanged();
    void selectedIdChanged();
    // Some row's state changed (once for a batch of a sync's reports), after syncStateChanged.
    void syncStatesChanged();
    // The state of this row changed (syncState(rowId)).
    void syncStateChanged(const QString& rowId);
    void menuBarWavesChanged();
    void spaceChanged();
    void conversionChanged();  // converts() of some phone
    void wifiPhonesChanged();
    void usbDevicesChanged();
    void usbToolMissingChanged();
    // A sync of this row ended (finished, failed or stopped); syncState(rowId) tells how,
    // unless a newer sync of the row has begun. A finished sync's storage refresh comes
    // before; a stopped one's follows (space() changes when it is done).
    void syncEnded(const QString& rowId);
    // The row's sync stopped before changing anything: it would have removed `deletes` of
    // the `onPhone` songs on the phone. Syncing again with allowedDeletes = deletes goes on.
    void deletionsHeld(const QString& rowId, qint64 deletes, qint64 onPhone);

private slots:
    // The Secret Service said a collection changed (a keyring unlocked or locked): every
    // token is asked again.
    void secretsChanged();

private:
    struct State;

    void assignLibrary(std::shared_ptr<const MusicLibrary> library, std::vector<LibraryArtist> artists);
    void assignLibraryError(std::optional<std::string> message);
    void assignSyncState(const std::string& rowId, std::optional<SyncState> state);
    void assignSpace(const std::string& phoneId, std::optional<PhoneSpace> space);
    void assignUsbDevices(std::map<std::string, UsbPhone> devices);
    void setMenuBarWaves(int waves);
    void takeLibraryRead(LibraryRead read);
    void usbPolled(std::map<std::string, UsbPhone> devices, bool toolMissing);
    void spaceRefused(const std::string& phoneId, std::optional<std::int64_t> free);
    // Stops the storage refreshes of rows whose route changed or went.
    void stopStaleRefreshes();
    void wifiPhonesReported(std::vector<Bonjour::Phone> phones);

    std::unique_ptr<State> d_;
};

}  // namespace zorbits::desktop
