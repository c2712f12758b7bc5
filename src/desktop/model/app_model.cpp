/*
 * Keeps on the GUI thread what the window and the tray show, and leaves the slow work to three
 * engines: the phone watch, the library reads and the sync tasks. Their results come back through
 * hooks set in the constructor and end in setters that compare, store and then emit. rebuildRows
 * is where the sources of the phone list meet: pairing records, token answers, USB, Wi-Fi and
 * phones reached by address. Whatever changes one of these has to call it. The constructor already
 * lists the paired phones; start sets the first library read and the watch going, once. The
 * destructor stops the engines before their shared background is shut down.
 */
#include "desktop/model/app_model.h"

#include "zorbits/app/addresses.h"
#include "zorbits/app/pairing.h"
#include "zorbits/app/reach_failure.h"
#include "zorbits/app/rows.h"
#include "zorbits/app/sync_blocker.h"
#include "zorbits/core/error.h"
#include "zorbits/core/utf8.h"
#include "zorbits/library/database.h"
#include "zorbits/sync/conversion_settings.h"

#include "desktop/model/background.h"

#include <QDBusConnection>
#include <QTimer>

#include <algorithm>
#include <utility>

namespace zorbits::desktop {

namespace {

// How the window lets a user give a phone's address, for the message of a phone not found.
const std::string kAddressHint = "give its address with Phone \u203a Connect by Address\u2026";
// Blocking work never waits for a free thread behind a long sync.
constexpr int kMaxWorkers = 64;
constexpr std::chrono::milliseconds kWaveStep{350};

// Whether two states show the same: SyncState's equality, and the totals of a running
// sync's progress, which it passes over ("3 of 40" becoming "3 of 41" is a change).
bool sameState(const SyncState& a, const SyncState& b) {
    // Equal states must both carry progress or both carry none: below, only p is tested before q
    // is read as well.
    if (!(a == b)) return false;
    const SyncProgress* p = a.progress();
    const SyncProgress* q = b.progress();
    return !p || (p->filesTotal == q->filesTotal && p->bytesTotal == q->bytesTotal && p->filesFailed == q->filesFailed);
}

}  // namespace

// The fields, the caches and the engines behind the model. The order of the members matters twice:
// each one may use only those above it while it is built, and they are destroyed from the bottom
// up.
struct AppModel::State {
    // The store is the one given, else the standard one under the injected environment, else the
    // standard one of the process. The conversion choices are kept in that store's directory, so
    // the store has to be built before them.
    explicit State(Options o)
        : options(std::move(o)),
          store(options.store    ? options.store
                : options.getenv ? PairingStore::standard(options.getenv)
                                 : PairingStore::standard()),
          zorbits(store, {}, options.getenv),
          conversion(store->directory()) {
        // Filled in here because the engines get this path when the model's constructor builds
        // them, right after this State.
        if (options.libraryPath.empty()) options.libraryPath = LibraryDatabase::standardPath(getenv());
    }

    Options options;
    std::shared_ptr<PairingStore> store;
    // Gives the injected environment or that of the process, so its callers never hold an empty
    // function.
    GetEnv getenv() const { return options.getenv ? options.getenv : environment::process(); }
    Zorbits zorbits;
    ConversionSettings conversion;

    // Fields (GUI thread).
    std::shared_ptr<const MusicLibrary> library;
    std::vector<LibraryArtist> artists;
    std::optional<std::string> libraryError;
    bool libraryUnstarted = false;
    // Set exactly while a folder is being added, which is also how addMusicFolder refuses a second
    // one. The progress beside it stays empty until the first counts arrive.
    std::optional<std::filesystem::path> addingFolder;
    std::optional<ScanProgress> addingProgress;
    std::optional<ScanProgress> readingProgress;
    std::optional<ScanReport> lastScan;
    std::vector<PhoneRow> rows;
    std::optional<std::string> selectedId;
    // By row id; a row without an entry is idle.
    std::map<std::string, SyncState> syncStates;
    // The last answer of the can-sync rule per row, with what it was worked out from: a
    // running sync's reports redraw the footer many times a second, and the rule walks the
    // selection through the snapshot.
    struct Blocker {
        bool connected = false;
        bool unstarted = false;
        // Weak, so that a remembered answer does not keep a replaced snapshot in memory.
        std::weak_ptr<const MusicLibrary> library;
        SyncSettings settings;
        bool converts = false;
        // Empty when nothing holds the sync back, which is remembered like any other answer.
        std::optional<std::string> answer;
    };
    std::map<std::string, Blocker> blockers;
    // The storage refreshes in flight, by phone, with the route each asks over: a status
    // change (unplugged, another route) stops it, and its figures are not taken.
    struct Refresh {
        Transport route;
        std::stop_source stop;
    };
    // Shared with the callback of the fetch, which compares pointers to learn whether its refresh
    // is still the current one for the phone.
    std::map<std::string, std::shared_ptr<Refresh>> refreshes;
    // Counts the times the rule was really worked out, not answered from blockers.
    int blockerRuns = 0;
    // -1 means no sync is running; 0 to 3 is the frame of the wave.
    int menuBarWaves = -1;
    std::map<std::string, PhoneSpace> space;
    std::vector<Bonjour::Phone> wifiPhones;
    std::map<std::string, UsbPhone> usbDevices;
    bool usbToolMissing = false;
    std::map<std::string, app::AddressPhone> addressAnswered;
    // The phones whose songs of other formats are converted, as stored (read with the
    // rows and when a view asks, changed by setConverts): the views ask on every report.
    std::set<std::string> converting;

    // Machinery (GUI thread).
    bool started = false;
    // Whether each paired phone's token is stored, as last answered (the secret store may
    // be the keychain, a round trip each); pairing, unpairing and the keyring's own change
    // signal clear it. A store that could not be asked is not remembered: its phones stay
    // listed, and it is asked again at each rebuild and on tokenRetry's beat.
    std::map<std::string, bool> tokens;
    // Made the first time a token cannot be asked for, then kept and started or stopped as needed.
    QTimer* tokenRetry = nullptr;
    QTimer* animation = nullptr;
    int animationStep = 0;

    // Declared before the engines, which use it: destroyed after them.
    Background background{kMaxWorkers};
    std::unique_ptr<PhoneWatch> watch;
    std::unique_ptr<LibraryReads> reads;
    std::unique_ptr<SyncTasks> tasks;
};

AppModel::AppModel(QObject* parent) : AppModel(Options{}, parent) {}

AppModel::AppModel(Options options, QObject* parent)
    : QObject(parent), d_(std::make_unique<State>(std::move(options))) {
    State& d = *d_;
    // The hooks read and write fields of the GUI thread, so they have to be called there. They
    // capture the bare model pointer, which is why the destructor stops the engines first.
    // Services given in the options replace the standard ones here and for the two engines below.
    d.watch = std::make_unique<PhoneWatch>(
        d.options.phoneWatch ? *d.options.phoneWatch : PhoneWatch::Services::standard(d.zorbits, d.store, d.getenv()),
        PhoneWatch::Hooks{
            .usbDevices = [this]() -> const std::map<std::string, UsbPhone>& { return d_->usbDevices; },
            .usbPolled = [this](std::map<std::string, UsbPhone> devices,
                                bool toolMissing) { usbPolled(std::move(devices), toolMissing); },
            .wifiReported = [this](std::vector<Bonjour::Phone> phones) { wifiPhonesReported(std::move(phones)); },
            .wifiProbed = [this] { rebuildRows(); },
            .addressesChecked =
                [this](std::map<std::string, app::AddressPhone> answered) {
                    // The earlier answers are kept in the model, so an unchanged set can be told
                    // apart and costs no rebuild. The Wi-Fi answers live in the watch, with no
                    // copy here to compare, and so wifiProbed rebuilds each time.
                    if (assign(d_->addressAnswered, std::move(answered))) rebuildRows();
                },
        },
        d.background, d.options.usbPollInterval);
    d.reads = std::make_unique<LibraryReads>(
        d.options.libraryReads ? *d.options.libraryReads
                               : LibraryReads::Services::standard(d.options.libraryPath, d.getenv()),
        LibraryReads::Hooks{
            .shown = [this]() -> const std::shared_ptr<const MusicLibrary>& { return d_->library; },
            .read = [this](LibraryRead read) { takeLibraryRead(std::move(read)); },
            .startProgress =
                [this](std::optional<ScanProgress> progress) {
                    if (assign(d_->readingProgress, std::move(progress))) emit readingProgressChanged();
                },
        },
        d.background);
    SyncTasks::Services syncServices =
        d.options.syncTasks ? *d.options.syncTasks
                            : SyncTasks::Services::standard(d.zorbits, d.store, d.options.libraryPath, d.getenv());
    // Only the clock is replaced; the other services stay as chosen above.
    if (d.options.now) syncServices.now = d.options.now;
    d.tasks = std::make_unique<SyncTasks>(
        std::move(syncServices),
        SyncTasks::Hooks{
            .state = [this](const std::string& id) -> const SyncState* {
                // Hands out a pointer into the map, or null for an idle row. It stays valid until
                // that row's entry is erased, as std::map does not move its entries.
                const auto it = d_->syncStates.find(id);
                return it == d_->syncStates.end() ? nullptr : &it->second;
            },
            .assign = [this](const std::string& id,
                             std::optional<SyncState> state) { assignSyncState(id, std::move(state)); },
            .shownLibrary = [this]() -> const std::shared_ptr<const MusicLibrary>& { return d_->library; },
            .libraryRead = [this](LibraryRead read) { takeLibraryRead(std::move(read)); },
            .finished =
                [this](const std::string& id, std::optional<PhoneSpace> space) {
                    rebuildRows();
                    if (space) assignSpace(id, std::move(*space));
                },
            .refreshSpace = [this](const std::string& id) { refreshSpace(id); },
            .ended = [this](const std::string& id) { emit syncEnded(QString::fromStdString(id)); },
            .deletionsHeld =
                [this](const std::string& id, std::int64_t deletes, std::int64_t onPhone) {
                    emit deletionsHeld(QString::fromStdString(id), deletes, onPhone);
                },
            .spaceRefused = [this](const std::string& id,
                                   std::optional<std::int64_t> free) { spaceRefused(id, free); },
        },
        d.background);
    // A keyring unlocked after the start (an autostart before the login keyring opened):
    // the Secret Service says a collection changed, and the tokens are asked again.
    QDBusConnection::sessionBus().connect(QStringLiteral("org.freedesktop.secrets"),
                                          QStringLiteral("/org/freedesktop/secrets"),
                                          QStringLiteral("org.freedesktop.Secret.Service"),
                                          QStringLiteral("CollectionChanged"), this, SLOT(secretsChanged()));
    // Has to follow the making of the watch, because rebuildRows asks it which Wi-Fi phones
    // answered.
    rebuildRows();
}

// Every remembered answer is dropped, the definite ones too, since any token may have appeared or
// gone. The rebuild then asks the store about each paired phone again.
void AppModel::secretsChanged() {
    d_->tokens.clear();
    rebuildRows();
}

// The watch goes quiet first, then the syncs are told to stop, and the background they run on is
// shut down last. All of it happens while the State still exists, because the hooks reach into it.
AppModel::~AppModel() {
    d_->watch->stop();
    d_->tasks->stopAll();
    d_->background.shutDown();
}

// --- Fields ---------------------------------------------------------------------------------

const Zorbits& AppModel::zorbits() const { return d_->zorbits; }
PairingStore& AppModel::store() const { return *d_->store; }
const std::shared_ptr<const MusicLibrary>& AppModel::library() const { return d_->library; }
const std::vector<LibraryArtist>& AppModel::artists() const { return d_->artists; }
const std::optional<std::string>& AppModel::libraryError() const { return d_->libraryError; }
bool AppModel::libraryUnstarted() const { return d_->libraryUnstarted; }
const std::optional<std::filesystem::path>& AppModel::addingFolder() const { return d_->addingFolder; }
const std::optional<ScanProgress>& AppModel::addingProgress() const { return d_->addingProgress; }
const std::optional<ScanProgress>& AppModel::readingProgress() const { return d_->readingProgress; }
const std::optional<ScanReport>& AppModel::lastScan() const { return d_->lastScan; }
const std::vector<PhoneRow>& AppModel::rows() const { return d_->rows; }

// Finds a row by its id, or null. The pointer is good only until the next rebuildRows that changes
// the rows, so it must not be kept across calls that may rebuild.
const PhoneRow* AppModel::row(const std::string& id) const {
    for (const PhoneRow& r : d_->rows)
        if (r.id == id) return &r;
    return nullptr;
}

const std::optional<std::string>& AppModel::selectedId() const { return d_->selectedId; }

// Takes an id that no row has, too; rebuildRows puts such a selection right the next time it runs.
void AppModel::setSelectedId(std::optional<std::string> id) {
    if (assign(d_->selectedId, std::move(id))) emit selectedIdChanged();
}

const std::map<std::string, SyncState>& AppModel::syncStates() const { return d_->syncStates; }

SyncState AppModel::syncState(const std::string& rowId) const {
    const auto it = d_->syncStates.find(rowId);
    return it == d_->syncStates.end() ? SyncState::idle() : it->second;
}

int AppModel::menuBarWaves() const { return d_->menuBarWaves; }
const std::map<std::string, PhoneSpace>& AppModel::space() const { return d_->space; }
const std::vector<Bonjour::Phone>& AppModel::wifiPhones() const { return d_->wifiPhones; }
// These sets belong to the watch, so the reference shows its current state and not that of the
// last rebuild.
const std::set<std::string>& AppModel::wifiAnswered() const { return d_->watch->wifi().answered; }
const std::set<std::string>& AppModel::wifiChecking() const { return d_->watch->wifi().checking; }
const std::map<std::string, UsbPhone>& AppModel::usbDevices() const { return d_->usbDevices; }
bool AppModel::started() const { return d_->started; }
bool AppModel::usbToolMissing() const { return d_->usbToolMissing; }
// Looks ffmpeg up at each call and remembers nothing, so installing or removing it shows the next
// time a view asks.
bool AppModel::ffmpegInstalled() const { return Ffmpeg::locate(d_->getenv()).has_value(); }

// --- Setters that notify only on change -----------------------------------------------------

void AppModel::assignLibrary(std::shared_ptr<const MusicLibrary> library, std::vector<LibraryArtist> artists) {
    // Snapshots are told apart by pointer. The same snapshot again is no change, and artists
    // passed along with it are then ignored.
    if (library == d_->library) return;
    // The new snapshot takes its place first, and the old one is handed to the reads instead of
    // being dropped here. The artists follow before the signal, so a slot never sees the list of
    // one library beside the other.
    d_->reads->release(std::exchange(d_->library, std::move(library)));
    d_->artists = std::move(artists);
    emit libraryChanged();
}

void AppModel::assignLibraryError(std::optional<std::string> message) {
    if (assign(d_->libraryError, std::move(message))) emit libraryErrorChanged();
}

// Stores the state of a row, or forgets it when given null, after which the row reads as idle.
// Both signals come after the map is changed: the first names the row, the second stands for the
// whole map.
void AppModel::assignSyncState(const std::string& rowId, std::optional<SyncState> state) {
    const auto it = d_->syncStates.find(rowId);
    if (state) {
        // sameState is used and not plain equality, so that a sync whose total grows still reaches
        // the views, while a repeated report stops here.
        if (it != d_->syncStates.end() && sameState(it->second, *state)) return;
        d_->syncStates[rowId] = std::move(*state);
    } else {
        if (it == d_->syncStates.end()) return;
        d_->syncStates.erase(it);
    }
    emit syncStateChanged(QString::fromStdString(rowId));
    emit syncStatesChanged();
    // Comes after the map is updated, because it looks there for a sync still running.
    animateMenuBarIcon();
}

void AppModel::assignSpace(const std::string& phoneId, std::optional<PhoneSpace> space) {
    const auto it = d_->space.find(phoneId);
    if (space) {
        if (it != d_->space.end() && it->second == *space) return;
        d_->space[phoneId] = std::move(*space);
    } else {
        // There was nothing to remove, so the views are not told of a change.
        if (it == d_->space.end()) return;
        d_->space.erase(it);
    }
    emit spaceChanged();
}

void AppModel::assignUsbDevices(std::map<std::string, UsbPhone> devices) {
    if (assign(d_->usbDevices, std::move(devices))) emit usbDevicesChanged();
}

// Takes the result of a library read in parts. A part that is not set says nothing about its
// field, which then keeps its value; a read can so bring only a scan report, or only an error.
void AppModel::takeLibraryRead(LibraryRead read) {
    if (read.unstarted && assign(d_->libraryUnstarted, *read.unstarted)) emit libraryUnstartedChanged();
    if (read.scan && assign(d_->lastScan, std::move(read.scan))) emit lastScanChanged();
    // A failed read leaves the library shown as it was and puts the message beside it.
    if (read.error) {
        assignLibraryError(std::move(read.error));
        return;
    }
    if (read.library) assignLibrary(std::move(read.library), std::move(read.artists));
    // Reached by every read without an error, even one that brought no new snapshot, so an old
    // message does not outlive the trouble it told of.
    assignLibraryError(std::nullopt);
}

void AppModel::setLibraryForTesting(std::shared_ptr<const MusicLibrary> library) {
    // The artists are taken while the pointer still holds the library; the next line moves it
    // away.
    auto artists = library ? library->artists() : std::vector<LibraryArtist>{};
    assignLibrary(std::move(library), std::move(artists));
}

void AppModel::setLibraryErrorForTesting(std::optional<std::string> message) { assignLibraryError(std::move(message)); }

void AppModel::setSyncStateForTesting(const std::string& rowId, std::optional<SyncState> state) {
    assignSyncState(rowId, std::move(state));
}

void AppModel::setSpaceForTesting(const std::string& phoneId, std::optional<PhoneSpace> space) {
    assignSpace(phoneId, std::move(space));
}

void AppModel::setUsbDevicesForTesting(std::map<std::string, UsbPhone> devices) {
    assignUsbDevices(std::move(devices));
    rebuildRows();
}

void AppModel::setAddingFolderForTesting(std::optional<std::filesystem::path> folder,
                                         std::optional<ScanProgress> progress) {
    d_->addingFolder = std::move(folder);
    // Progress without a folder is dropped, in keeping with the rule that counts exist only while
    // a folder is being added.
    d_->addingProgress = d_->addingFolder ? progress : std::nullopt;
    emit addingFolderChanged();
}

void AppModel::setReadingProgressForTesting(std::optional<ScanProgress> progress) {
    if (assign(d_->readingProgress, std::move(progress))) emit readingProgressChanged();
}

// --- Rows -----------------------------------------------------------------------------------

void AppModel::rebuildRows() {
    app::RowSources sources;
    bool unknown = false;
    for (PairedPhone& record : d_->store->phones()) {
        bool listed = false;
        // An answer from an earlier rebuild is used as it stands, so the secret store is asked
        // once per phone and not at every USB or Wi-Fi change.
        if (const auto known = d_->tokens.find(record.phoneId); known != d_->tokens.end()) {
            listed = known->second;
        } else {
            switch (d_->store->tokenState(record.phoneId)) {
                case PairingStore::TokenState::stored:
                    listed = d_->tokens[record.phoneId] = true;
                    break;
                case PairingStore::TokenState::missing:
                    // "No token" is remembered as well. A phone paired later would stay hidden by
                    // it, which is why pair clears the answers.
                    d_->tokens[record.phoneId] = false;
                    break;
                // Could not ask (a locked keyring): the phone is still paired, and its sync
                // says why it cannot start; never "no token", which would ask for a new code.
                case PairingStore::TokenState::unknown:
                    listed = true;
                    unknown = true;
                    break;
            }
        }
        if (listed) sources.paired.push_back(std::move(record));
    }
    if (unknown && !d_->tokenRetry) {
        d_->tokenRetry = new QTimer(this);
        d_->tokenRetry->setInterval(d_->options.tokenRetryInterval);
        connect(d_->tokenRetry, &QTimer::timeout, this, &AppModel::rebuildRows);
    }
    if (d_->tokenRetry) {
        // Starting a QTimer that is already running begins its interval again. Without this test,
        // rebuilds coming faster than the interval would put the retry off forever.
        if (unknown && !d_->tokenRetry->isActive()) d_->tokenRetry->start();
        // All the tokens have a definite answer now, so the beat can end; a later unknown starts
        // the same timer again.
        if (!unknown) d_->tokenRetry->stop();
    }
    sources.usbDevices = d_->usbDevices;
    sources.wifiPhones = d_->wifiPhones;
    sources.wifiAnswered = d_->watch->wifi().answered;
    sources.addressAnswered = d_->addressAnswered;
    const bool changed = assign(d_->rows, app::buildRows(sources));
    // Needs the new rows in place, since it looks up in them the route each phone has now.
    if (changed) stopStaleRefreshes();
    // The records were read from the store just now: the choices kept beside them too.
    readStoredChoices();
    // Sent after the conversion choices are read, so a slot that asks converts for a new row gets
    // the stored answer.
    if (changed) emit rowsChanged();
    // Done even with unchanged rows, because the selection may have been set to an id that is not
    // listed. The rows come first, so whoever hears of the new selection can find its row.
    setSelectedId(app::repairSelection(d_->rows, d_->selectedId));
}

void AppModel::setSettings(const SyncSettings& settings, const std::string& phoneId) {
    try {
        d_->store->update(phoneId, [&](PairedPhone& phone) { phone.sync = settings; });
    } catch (const std::exception&) {
        // The selection shown stays the stored one.
    }
    // Reads the record back after a success and after a failure alike, so the rows follow the
    // store and not the wish.
    rebuildRows();
}

bool AppModel::converts(const std::string& phoneId) const { return d_->converting.contains(phoneId); }

void AppModel::readStoredChoices() {
    // Replaces the whole set with the stored one, so a choice changed only in memory would not
    // last beyond the next rebuild.
    if (assign(d_->converting, d_->conversion.convertingPhones())) emit conversionChanged();
}

void AppModel::setConverts(const std::string& phoneId, bool on) {
    // Writing the value it already has would touch the file and signal for nothing.
    if (converts(phoneId) == on) return;
    try {
        // Stored first, and taken into memory only when that worked; the set in memory so does not
        // run ahead of the stored one.
        d_->conversion.setConverts(phoneId, on);
    } catch (const std::exception&) {
        // The choice shown stays the stored one.
        return;
    }
    if (on)
        d_->converting.insert(phoneId);
    else
        d_->converting.erase(phoneId);
    emit conversionChanged();
}

// --- Start: the library, the Wi-Fi watcher, the USB loop -----------------------------------

void AppModel::start() {
    // A second call does nothing, so neither the first read nor the watch can be set going twice.
    if (d_->started) return;
    d_->started = true;
    d_->reads->readAtStart(d_->options.scanAtStart);
    d_->watch->start(d_->options.watchWiFi);
}

// --- The library ----------------------------------------------------------------------------

void AppModel::addMusicFolder(const std::filesystem::path& folder, QObject* context,
                              std::function<void(std::optional<std::string>)> done) {
    auto finish = guarded(context, std::move(done));
    // One folder at a time: there is a single pair of fields for the folder and its counts. The
    // refusal goes to `done` before this returns, and the running add is not disturbed.
    if (d_->addingFolder) {
        finish(pathText(*d_->addingFolder) + " is still being added.");
        return;
    }
    // Made absolute at once, so the folder read and the name shown do not depend on the working
    // directory later on.
    d_->addingFolder = std::filesystem::absolute(folder);
    d_->addingProgress.reset();
    emit addingFolderChanged();
    d_->reads->addFolder(
        *d_->addingFolder,
        [this](const ScanProgress& counts) {
            // Counts arriving after the end are dropped, and equal counts do not redraw. The first
            // ones pass, because an empty optional differs from any value.
            if (!d_->addingFolder || d_->addingProgress == counts) return;
            d_->addingProgress = counts;
            emit addingFolderChanged();
        },
        [this, finish](std::optional<std::string> error) {
            // Cleared before `finish` is called, so the caller may add the next folder from inside
            // its callback without being refused.
            d_->addingFolder.reset();
            d_->addingProgress.reset();
            emit addingFolderChanged();
            finish(std::move(error));
        });
}

void AppModel::forgetMusicFolder(const std::filesystem::path& folder, QObject* context,
                                 std::function<void(std::optional<std::string>)> done) {
    // The reads call back later, when the asking view may be closed. The guard makes the answer go
    // nowhere then, here and in the requests below.
    d_->reads->forgetFolder(folder, guarded(context, std::move(done)));
}

void AppModel::listMusicFolders(QObject* context, std::function<void(MusicFolderList, std::optional<std::string>)> done) {
    d_->reads->listFolders(guarded(context, std::move(done)));
}

void AppModel::selectionSize(const SyncSettings& settings, QObject* context, std::function<void(SelectionSize)> done) {
    d_->reads->selectionSize(settings, guarded(context, std::move(done)));
}

void AppModel::listSources(QObject* context,
                           std::function<void(app::SourceChoices, std::optional<std::string>)> done) {
    d_->reads->listSources(guarded(context, std::move(done)));
}

void AppModel::useSource(SourceKind kind, const std::string& location, QObject* context,
                         std::function<void(std::optional<app::UsedSource>, std::optional<std::string>)> done) {
    d_->reads->useSource(kind, location, guarded(context, std::move(done)));
}

void AppModel::forgetSource(QObject* context,
                            std::function<void(std::optional<ForgottenSource>, std::optional<std::string>)> done) {
    d_->reads->forgetSource(guarded(context, std::move(done)));
}

// --- Phones within reach --------------------------------------------------------------------

void AppModel::pollUSB() { d_->watch->pollUsb(); }

void AppModel::usbPolled(std::map<std::string, UsbPhone> devices, bool toolMissing) {
    // Handled before the devices are compared: the tool can appear or vanish while the list stays
    // empty both times.
    if (assign(d_->usbToolMissing, toolMissing)) emit usbToolMissingChanged();
    // Polls repeat all the time and mostly find the same devices; stopping here spares the signal
    // and the rebuild.
    if (app::sameDevices(devices, d_->usbDevices)) return;
    assignUsbDevices(std::move(devices));
    rebuildRows();
}

void AppModel::wifiPhonesReported(std::vector<Bonjour::Phone> phones) {
    if (assign(d_->wifiPhones, std::move(phones))) emit wifiPhonesChanged();
    // Probes on every report, even when the list is the same, so a phone that was silent gets
    // another chance. Answers that come later rebuild the rows through the wifiProbed hook.
    checkWiFiPhones();
    rebuildRows();
}

void AppModel::checkWiFiPhones() { d_->watch->probeWifi(d_->wifiPhones); }

void AppModel::connectByAddress(const std::string& host, int port, QObject* context,
                                std::function<void(std::optional<std::string>)> done) {
    auto finish = guarded(context, std::move(done));
    // Host and port are joined and read by one parser, so a bad host and a bad port are refused
    // alike, with the text as it was put together.
    const auto address = app::parseAddress(host + ":" + std::to_string(port));
    if (!address) {
        finish(host + ":" + std::to_string(port) + " is not HOST:PORT (for example 192.168.1.20:47265).");
        return;
    }
    d_->watch->probeAddress(*address, [this, address = *address, finish](PhoneWatch::Answered answer) {
        if (!answer.phone) {
            finish(app::reachFailureText(answer.error, {}, Transport{address}, false, kAddressHint));
            return;
        }
        // Kept under the id the phone itself gave, so connecting to it again replaces the answer
        // and adds no second one. The rebuild has to come before the selection, as the row may not
        // exist until then.
        d_->addressAnswered[answer.phoneId] = *answer.phone;
        rebuildRows();
        setSelectedId(answer.phoneId);
        finish(std::nullopt);
    });
}

// --- Storage, pairing, unpairing ------------------------------------------------------------

void AppModel::refreshSpace(const std::string& phoneId, QObject* context, std::function<void()> done) {
    auto finish = guarded(context, std::move(done));
    const PhoneRow* r = row(phoneId);
    const auto transport = r ? app::route(*r) : std::nullopt;
    // A phone that is not listed, not paired or without a route cannot be asked. `done` then runs
    // before this returns, and the old figures stay.
    if (!r || !r->paired || !transport) {
        finish();
        return;
    }
    auto refresh = std::make_shared<State::Refresh>(State::Refresh{*transport, {}});
    // A phone has one refresh at a time: the earlier one is told to stop, and the new one takes
    // its entry.
    if (const auto it = d_->refreshes.find(phoneId); it != d_->refreshes.end()) it->second->stop.request_stop();
    d_->refreshes[phoneId] = refresh;
    d_->tasks->fetchSpace(*transport, refresh->stop.get_token(),
                          [this, phoneId, finish, refresh](std::optional<PhoneSpace> figures) {
                              // Only the refresh that still owns the entry may erase it. When B
                              // has replaced A, the late answer of A finds B here and leaves it
                              // alone; otherwise B could no longer be stopped on a route change.
                              if (const auto it = d_->refreshes.find(phoneId); it != d_->refreshes.end() && it->second == refresh)
                                  d_->refreshes.erase(it);
                              // The figures of a stopped refresh are dropped even if they arrived
                              // whole, so A cannot overwrite what B has brought.
                              if (figures && !refresh->stop.stop_requested()) assignSpace(phoneId, std::move(*figures));
                              finish();
                          });
}

// Ends the refreshes whose phone is gone or is now reached another way. One begun over USB, for
// example, is stopped when the cable is pulled and the row's route becomes the Wi-Fi one.
void AppModel::stopStaleRefreshes() {
    for (auto it = d_->refreshes.begin(); it != d_->refreshes.end();) {
        const PhoneRow* r = row(it->first);
        const auto route = r ? app::route(*r) : std::nullopt;
        if (route && *route == it->second->route) {
            ++it;
            continue;
        }
        // The entry can be erased straight away, because the callback holds the refresh too and
        // will see there that a stop was asked for.
        it->second->stop.request_stop();
        it = d_->refreshes.erase(it);
    }
}
// The header and the storage bar say the free space the refusal told; the phone's own
// figures follow when it can be asked.
void AppModel::spaceRefused(const std::string& phoneId, std::optional<std::int64_t> free) {
    // Only the free space is known from the refusal, so it can correct earlier figures but not
    // stand in for them. Without an entry or a number, only the refresh below is left to bring
    // them.
    if (const auto it = d_->space.find(phoneId); free && it != d_->space.end()) {
        PhoneSpace space = it->second;
        space.free = *free;
        assignSpace(phoneId, std::move(space));
    }
    refreshSpace(phoneId);
}

void AppModel::pair(const PhoneRow& row, const std::string& code, QObject* context,
                    std::function<void(std::optional<std::string>)> done) {
    auto finish = guarded(context, std::move(done));
    const auto transport = app::route(row);
    if (!transport) {
        finish(describe(ZorbitsError::noPhoneOnWiFi()));
        return;
    }
    // Carries the outcome from the worker to the GUI thread: the phone on success, otherwise the
    // text to show.
    struct Paired {
        std::optional<PairedPhone> phone;
        std::string error;
    };
    // The worker gets copies of all it needs and does not touch the model. The stop token belongs
    // to the background, so quitting can end a pairing that waits for the phone.
    d_->background.run(
        [zorbits = d_->zorbits, transport = *transport, code, name = row.name, stop = d_->background.lifetime()] {
            Paired out;
            try {
                out.phone = app::pairAndRemember(zorbits, transport, code, stop).phone;
            } catch (const std::exception& e) {
                // Turned into text on the worker, so no exception leaves it and the GUI part only
                // has to choose between phone and message.
                out.error = app::reachFailureText(e, name, transport, false, kAddressHint);
            }
            return out;
        },
        [this, finish](Paired paired) {
            if (!paired.phone) {
                finish(paired.error);
                return;
            }
            // The phone may have been asked about before it was paired and be remembered as having
            // no token, which would keep its new row out of the list.
            d_->tokens.clear();
            rebuildRows();
            setSelectedId(paired.phone->phoneId);
            // Success is reported once the storage request is over, so the storage bar can be
            // filled by then. If the phone cannot be asked, `done` still runs, as refreshSpace
            // finishes on every path.
            refreshSpace(paired.phone->phoneId, this, [finish] { finish(std::nullopt); });
        });
}

// Forgets the phone on both sides where possible. The worker tests the store, tells the phone if
// it has a route, then removes the record; the GUI part clears what the model remembers of it and
// rebuilds.
void AppModel::unpair(const PhoneRow& row, QObject* context, std::function<void()> done) {
    auto finish = guarded(context, std::move(done));
    if (!row.paired) {
        finish();
        return;
    }
    // Copied, because the callback runs long after this returns, when the caller's row may have
    // been replaced.
    const std::string phoneId = row.paired->phoneId;
    // A sync of the phone ends first: it would only run into "unauthorized" once the phone
    // has forgotten this computer.
    stopSync(row.id);
    d_->background.run(
        [zorbits = d_->zorbits, transport = app::route(row), phone = *row.paired, stop = d_->background.lifetime()] {
            // A store that cannot forget the phone keeps it paired on both sides.
            try {
                zorbits.checkStoreWritable();
            } catch (const std::exception&) {
                return false;
            }
            // Not reachable (or stopped as the app quits): forgotten here all the same.
            try {
                // A phone that cannot be told does not stop the unpairing: the exception is
                // swallowed and the record is removed below all the same.
                if (transport)
                    app::tellPhoneToForget(phone, [&] { return zorbits.connect(*transport, true, stop); }, stop);
            } catch (const std::exception&) {
            }
            try {
                app::forgetPhone(*zorbits.store(), phone.phoneId);
            } catch (const std::exception&) {
            }
            return true;
        },
        [this, phoneId, finish](bool) {
            // The result of the worker is not looked at, since the rebuild below reads the store
            // itself. A phone the store kept is listed again, and its conversion choice returns
            // with readStoredChoices.
            d_->tokens.clear();
            d_->addressAnswered.erase(phoneId);
            d_->converting.erase(phoneId);
            assignSpace(phoneId, std::nullopt);
            // No sync state is left running (and the icon animating) for a phone no longer
            // listed as paired: a sync that had no task to end goes with it.
            if (isSyncing(phoneId) && !d_->tasks->hasTask(phoneId)) assignSyncState(phoneId, std::nullopt);
            rebuildRows();
            finish();
        });
}

// --- Syncs ----------------------------------------------------------------------------------

std::optional<std::string> AppModel::syncBlocker(const PhoneRow& row, const SyncSettings& settings) const {
    const bool connected = app::connected(row);
    const bool convert = row.paired && converts(row.paired->phoneId);
    const std::shared_ptr<const MusicLibrary>& library = d_->library;
    if (const auto it = d_->blockers.find(row.id); it != d_->blockers.end()) {
        const State::Blocker& b = it->second;
        // The two owner_before tests ask whether both pointers share one owner, which works
        // without locking the weak one and for empty pointers as well. A new snapshot at the
        // address of a freed one has another owner, so it is not mistaken for it.
        if (b.connected == connected && b.unstarted == d_->libraryUnstarted && b.converts == convert &&
            !b.library.owner_before(library) && !library.owner_before(b.library) && b.settings == settings)
            return b.answer;
    }
    ++d_->blockerRuns;
    auto answer = app::syncBlocker(connected, d_->libraryUnstarted, library.get(), settings, convert);
    // Replaces the row's earlier answer, so switching back and forth between two settings works
    // the rule out each time.
    d_->blockers[row.id] = State::Blocker{connected, d_->libraryUnstarted, library, settings, convert, answer};
    return answer;
}

int AppModel::syncRuleRunsForTesting() const { return d_->blockerRuns; }

std::optional<std::string> AppModel::syncBlocker(const PhoneRow& row) const {
    // A row that is not paired has no settings of its own and is judged by the default ones.
    return syncBlocker(row, row.paired ? row.paired->syncSettings() : SyncSettings{});
}

// Starts a sync or says what prevented it. The checks run in a fixed order and the first that
// fails is the answer: an unpaired phone out of reach gives notPaired, not notConnected.
AppModel::SyncStart AppModel::sync(const PhoneRow& row, std::optional<std::int64_t> allowedDeletes) {
    if (!row.paired) return SyncStart::notPaired;
    const auto transport = app::route(row);
    if (!transport) return SyncStart::notConnected;
    // Refused by the state shown and not by the task, so a row still marked as running cannot be
    // started a second time.
    if (isSyncing(row.id)) return SyncStart::alreadyRunning;
    // The settings come from the store and not from the row passed in, which may be a copy older
    // than the last choice. The blocker and the sync then work from the same settings.
    const auto record = d_->store->phone(row.paired->phoneId);
    const SyncSettings settings = record ? record->syncSettings() : SyncSettings{};
    if (syncBlocker(row, settings)) return SyncStart::heldBack;
    d_->tasks->start(row.id, row.name, *transport, *row.paired, settings, allowedDeletes);
    return SyncStart::started;
}

void AppModel::mergeReport(const SyncProgress& progress, const std::string& rowId) { d_->tasks->mergeReports({progress}, rowId); }

void AppModel::mergeConversionReport(const ConversionProgress& progress, const std::string& rowId) {
    d_->tasks->mergeConversionReport(progress, rowId);
}

void AppModel::takeStage(SyncSession::Stage stage, const std::string& rowId) { d_->tasks->takeStage(stage, rowId); }

void AppModel::stopSync(const std::string& rowId) { d_->tasks->stop(rowId); }

// Goes by the state shown, which can differ from whether the tasks still hold one for the row;
// unpair asks both for that reason.
bool AppModel::isSyncing(const std::string& rowId) const {
    const auto it = d_->syncStates.find(rowId);
    return it != d_->syncStates.end() && it->second.isRunning();
}

bool AppModel::anySyncing() const {
    return std::any_of(d_->syncStates.begin(), d_->syncStates.end(),
                       [](const auto& entry) { return entry.second.isRunning(); });
}

// Tries each paired phone in reach and returns what became of it; the others are left out. With
// three rows of which one is out of reach, the list has two entries. A refusal for one phone does
// not keep the next from starting.
std::vector<std::pair<std::string, AppModel::SyncStart>> AppModel::syncAllConnected() {
    std::vector<std::pair<std::string, SyncStart>> did;
    const std::vector<PhoneRow> rows = d_->rows;  // sync() may rebuild them
    for (const PhoneRow& r : rows)
        if (r.paired && app::connected(r)) did.emplace_back(r.id, sync(r));
    return did;
}

// --- The tray icon's waves ------------------------------------------------------------------

void AppModel::setMenuBarWaves(int waves) {
    if (assign(d_->menuBarWaves, waves)) emit menuBarWavesChanged();
}

// Brings the timer into line with the sync states. It is called after each change of one, so it
// has to do nothing when the icon is already as it should be.
void AppModel::animateMenuBarIcon() {
    if (anySyncing()) {
        // A second sync joins the running waves; starting over would make the icon jump back to
        // frame 0.
        if (d_->animation) return;
        d_->animation = new QTimer(this);
        d_->animation->setInterval(kWaveStep);
        // Frame 0 is set below without waiting for a tick, so the ticks go on with 1, 2, 3 and
        // then 4 % 4, which is 0.
        d_->animationStep = 1;
        connect(d_->animation, &QTimer::timeout, this, [this] { setMenuBarWaves(d_->animationStep++ % 4); });
        setMenuBarWaves(0);
        d_->animation->start();
        return;
    }
    if (d_->animation) {
        d_->animation->stop();
        d_->animation->deleteLater();
        // Forgotten at once, although the timer is deleted later from the event loop. The next
        // sync tests this pointer and makes a new timer.
        d_->animation = nullptr;
    }
    setMenuBarWaves(-1);
}

}  // namespace zorbits::desktop
