#include "desktop/model/app_model.h"

#include "zorbits/app/probes.h"
#include "zorbits/app/reach_failure.h"
#include "zorbits/app/rows.h"
#include "zorbits/app/selection.h"
#include "zorbits/app/sync_blocker.h"
#include "zorbits/app/sync_view.h"
#include "zorbits/app/addresses.h"
#include "zorbits/app/phone_lookup.h"
#include "zorbits/core/error.h"
#include "zorbits/core/locked.h"
#include "zorbits/core/utf8.h"
#include "zorbits/library/database.h"
#include "zorbits/library/reader.h"
#include "zorbits/library/live_library.h"
#include "zorbits/sync/conversion_settings.h"
#include "zorbits/sync/sync_session.h"

#include "desktop/model/gui_inbox.h"
#include "desktop/model/worker_pool.h"

#include <QDBusConnection>
#include <QPointer>
#include <QTimer>

#include <algorithm>
#include <cstdlib>
#include <stop_token>
#include <utility>

namespace zorbits::desktop {

namespace detail {

struct LibraryRead {
    std::shared_ptr<const MusicLibrary> library;  // null: unchanged or failed
    std::vector<LibraryArtist> artists;
    std::optional<std::string> error;
    std::optional<bool> unstarted;  // libraryIsUnstarted, when the read asked
};

}  // namespace detail

using detail::LibraryRead;

namespace {

// How the window lets a user give a phone's address, for the message of a phone not found.
const std::string kAddressHint = "give its address with Phone \u203a Connect by Address\u2026";
// Blocking work never waits for a free thread behind a long sync.
constexpr int kMaxWorkers = 64;
constexpr std::chrono::milliseconds kWaveStep{350};
// Phones at a remembered address are not announced: they are asked again this often.
constexpr std::chrono::milliseconds kAddressCheckInterval{30000};

// Assigns and says whether the value changed.
template <class T>
bool assign(T& field, T value) {
    if (field == value) return false;
    field = std::move(value);
    return true;
}

// A done callback that runs only while its context (when one was given) exists; the
// model checks itself before calling.
template <class... Args>
std::function<void(Args...)> guarded(QObject* context, std::function<void(Args...)> done) {
    if (!done) return [](Args...) {};
    if (!context) return done;
    return [context = QPointer<QObject>(context), done = std::move(done)](Args... args) {
        if (context) done(std::forward<Args>(args)...);
    };
}

}  // namespace

struct AppModel::State {
    explicit State(Options o)
        : options(std::move(o)),
          store(options.store ? options.store
                              : options.getenv ? PairingStore::standard(options.getenv) : PairingStore::standard()),
          zorbits(store, {}, options.getenv),
          conversion(store->directory()) {
        if (!options.now) options.now = [] { return std::chrono::steady_clock::now(); };
        if (options.libraryPath.empty()) options.libraryPath = LibraryDatabase::standardPath(getenv());
    }

    Options options;
    std::shared_ptr<PairingStore> store;
    GetEnv getenv() const { return options.getenv ? options.getenv : environment::process(); }
    Zorbits zorbits;
    ConversionSettings conversion;

    // Fields (GUI thread).
    std::shared_ptr<const MusicLibrary> library;
    std::vector<LibraryArtist> artists;
    std::optional<std::string> libraryError;
    bool libraryUnstarted = false;
    std::optional<std::filesystem::path> addingFolder;
    std::optional<ScanProgress> addingProgress;
    bool reading = false;  // the first read, with its scan, runs
    std::optional<ScanProgress> readingProgress;
    // Music folders added or forgotten so far: a read begun before the latest change is
    // older than that change's own read and is dropped.
    std::uint64_t folderChanges = 0;
    std::vector<PhoneRow> rows;
    std::optional<std::string> selectedId;
    std::map<std::string, SyncState> syncStates;
    int menuBarWaves = -1;
    std::map<std::string, PhoneSpace> space;
    std::vector<Bonjour::Phone> wifiPhones;
    app::WifiProbes wifi;
    std::map<std::string, UsbPhone> usbDevices;
    bool usbToolMissing = false;
    std::map<std::string, app::AddressPhone> addressAnswered;

    // Machinery (GUI thread).
    bool started = false;
    bool polling = false;
    bool pollAgain = false;
    QTimer* pollTimer = nullptr;
    QTimer* addressTimer = nullptr;
    bool checkingAddresses = false;
    // Whether each paired phone's token is stored, as last answered (the secret store may
    // be the keychain, a round trip each); pairing, unpairing and the keyring's own change
    // signal clear it. A store that could not be asked is not remembered: its phones stay
    // listed, and it is asked again at each rebuild and on tokenRetry's beat.
    std::map<std::string, bool> tokens;
    QTimer* tokenRetry = nullptr;
    QTimer* animation = nullptr;
    int animationStep = 0;
    std::unique_ptr<Bonjour::Watcher> watcher;
    struct SyncTask {
        std::stop_source stop;
    };
    std::map<std::string, std::shared_ptr<SyncTask>> syncTasks;
    std::map<std::string, std::optional<std::chrono::steady_clock::time_point>> titleShownAt;
    std::map<std::string, std::optional<std::chrono::steady_clock::time_point>> conversionShownAt;
    std::map<std::string, app::SyncRate> rates;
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
    } sizeCache;

    // Ends every worker's blocking step when the model goes.
    std::stop_source lifetime;
    // What workers and the Wi-Fi watcher hand back to the GUI thread; it outlives them.
    GuiInbox inbox;
    // Declared last: destroyed first, after every worker has returned.
    WorkerPool pool{kMaxWorkers};
};

AppModel::AppModel(QObject* parent) : AppModel(Options{}, parent) {}

AppModel::AppModel(Options options, QObject* parent) : QObject(parent), d_(std::make_unique<State>(std::move(options))) {
    // A keyring unlocked after the start (an autostart before the login keyring opened):
    // the Secret Service says a collection changed, and the tokens are asked again.
    QDBusConnection::sessionBus().connect(QStringLiteral("org.freedesktop.secrets"), QStringLiteral("/org/freedesktop/secrets"),
                                          QStringLiteral("org.freedesktop.Secret.Service"),
                                          QStringLiteral("CollectionChanged"), this, SLOT(secretsChanged()));
    rebuildRows();
}

void AppModel::secretsChanged() {
    d_->tokens.clear();
    rebuildRows();
}

AppModel::~AppModel() {
    if (d_->watcher) d_->watcher->stop();
    d_->lifetime.request_stop();
    for (auto& [id, task] : d_->syncTasks) task->stop.request_stop();
    d_->pool.waitForDone();
}

// --- Running work off the GUI thread ------------------------------------------------------

// Both hand-overs, to a worker and back, go through a mutex of this program's own (the
// pool's, the inbox's), never through Qt's event queue alone: what one side wrote is seen
// by the other in an order a race checker can follow.

void AppModel::onGuiThread(std::function<void()> function) { d_->inbox.post(std::move(function)); }

// The scan's reports come at its pace (about ten a second) and are posted as they come;
// the inbox runs them in order, all before the scan's result.
std::function<void(const ScanProgress&)> AppModel::scanProgressToGui(std::function<void(const ScanProgress&)> take) {
    return [this, take = std::move(take)](const ScanProgress& counts) {
        onGuiThread([take, counts] { take(counts); });
    };
}

// Runs `work` on a worker thread and `then` with its result back on the GUI thread, while
// the model exists. `work` must not touch the model; it catches its own failures.
template <class Work, class Then>
void AppModel::inBackground(Work work, Then then) {
    d_->pool.start([this, work = std::move(work), then = std::move(then)]() mutable {
        onGuiThread([then = std::move(then), result = work()]() mutable { then(std::move(result)); });
    });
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
const std::vector<PhoneRow>& AppModel::rows() const { return d_->rows; }

const PhoneRow* AppModel::row(const std::string& id) const {
    for (const PhoneRow& r : d_->rows)
        if (r.id == id) return &r;
    return nullptr;
}

const std::optional<std::string>& AppModel::selectedId() const { return d_->selectedId; }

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
const std::set<std::string>& AppModel::wifiAnswered() const { return d_->wifi.answered; }
const std::set<std::string>& AppModel::wifiChecking() const { return d_->wifi.checking; }
const std::map<std::string, UsbPhone>& AppModel::usbDevices() const { return d_->usbDevices; }
bool AppModel::started() const { return d_->started; }

// --- Setters that notify only on change -----------------------------------------------------

void AppModel::assignLibrary(std::shared_ptr<const MusicLibrary> library, std::vector<LibraryArtist> artists) {
    if (library == d_->library) return;
    releaseOffGuiThread(std::exchange(d_->library, std::move(library)));
    d_->artists = std::move(artists);
    emit libraryChanged();
}

// A large snapshot takes a while to free: the last reference held here goes on a worker.
void AppModel::releaseOffGuiThread(std::shared_ptr<const MusicLibrary> library) {
    if (!library || library.use_count() > 1) return;  // someone else frees it
    d_->pool.start([library = std::move(library)]() mutable { library.reset(); });
}

void AppModel::assignLibraryError(std::optional<std::string> message) {
    if (assign(d_->libraryError, std::move(message))) emit libraryErrorChanged();
}

void AppModel::assignSyncState(const std::string& rowId, std::optional<SyncState> state) {
    if (state) d_->syncStates[rowId] = std::move(*state);
    else d_->syncStates.erase(rowId);
    emit syncStatesChanged();
    animateMenuBarIcon();
}

void AppModel::assignSpace(const std::string& phoneId, std::optional<PhoneSpace> space) {
    const auto it = d_->space.find(phoneId);
    if (space) {
        if (it != d_->space.end() && it->second == *space) return;
        d_->space[phoneId] = std::move(*space);
    } else {
        if (it == d_->space.end()) return;
        d_->space.erase(it);
    }
    emit spaceChanged();
}

void AppModel::assignUsbDevices(std::map<std::string, UsbPhone> devices) {
    if (assign(d_->usbDevices, std::move(devices))) emit usbDevicesChanged();
}

void AppModel::setLibraryForTesting(std::shared_ptr<const MusicLibrary> library) {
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
        if (const auto known = d_->tokens.find(record.phoneId); known != d_->tokens.end()) {
            listed = known->second;
        } else {
            switch (d_->store->tokenState(record.phoneId)) {
                case PairingStore::TokenState::stored: listed = d_->tokens[record.phoneId] = true; break;
                case PairingStore::TokenState::missing: d_->tokens[record.phoneId] = false; break;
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
        if (unknown && !d_->tokenRetry->isActive()) d_->tokenRetry->start();
        if (!unknown) d_->tokenRetry->stop();
    }
    sources.usbDevices = d_->usbDevices;
    sources.wifiPhones = d_->wifiPhones;
    sources.wifiAnswered = d_->wifi.answered;
    sources.addressAnswered = d_->addressAnswered;
    std::vector<PhoneRow> rows = app::buildRows(sources);
    const bool rowsChangedNow = assign(d_->rows, std::move(rows));
    if (rowsChangedNow) emit rowsChanged();
    setSelectedId(app::repairSelection(d_->rows, d_->selectedId));
}

void AppModel::setSettings(const SyncSettings& settings, const std::string& phoneId) {
    try {
        d_->store->update(phoneId, [&](PairedPhone& phone) { phone.sync = settings; });
    } catch (const std::exception&) {
        // The selection shown stays the stored one.
    }
    rebuildRows();
}

bool AppModel::converts(const std::string& phoneId) const { return d_->conversion.converts(phoneId); }

void AppModel::setConverts(const std::string& phoneId, bool on) {
    if (converts(phoneId) == on) return;
    try {
        d_->conversion.setConverts(phoneId, on);
    } catch (const std::exception&) {
        // The choice shown stays the stored one.
        return;
    }
    emit conversionChanged();
}

bool AppModel::usbToolMissing() const { return d_->usbToolMissing; }

bool AppModel::ffmpegInstalled() const { return Ffmpeg::locate(d_->getenv()).has_value(); }

// --- Start: the library, the Wi-Fi watcher, the USB loop -----------------------------------

void AppModel::start() {
    if (d_->started) return;
    d_->started = true;
    readLibrary();
    if (d_->options.watchWiFi) {
        // Called on the watcher's own thread: only hops to the GUI thread.
        d_->watcher = std::make_unique<Bonjour::Watcher>([this](std::vector<Bonjour::Phone> phones) {
            onGuiThread([this, phones = std::move(phones)]() mutable { wifiPhonesReported(std::move(phones)); });
        });
        d_->watcher->start();
    }
    d_->pollTimer = new QTimer(this);
    d_->pollTimer->setSingleShot(true);
    d_->pollTimer->setInterval(d_->options.usbPollInterval);
    connect(d_->pollTimer, &QTimer::timeout, this, &AppModel::pollUSB);
    d_->addressTimer = new QTimer(this);
    d_->addressTimer->setInterval(kAddressCheckInterval);
    connect(d_->addressTimer, &QTimer::timeout, this, &AppModel::checkAddresses);
    d_->addressTimer->start();
    pollUSB();
    checkAddresses();
}

namespace {

// The live library's read (its music folders scanned incrementally first, unless `scan`
// says skip): a failed scan leaves the database as it was for the read that follows.
LiveLibrary readLiveLibrary(const std::filesystem::path& library, LibraryScan scan, const GetEnv& getenv,
                            std::stop_token stop, std::function<void(const ScanProgress&)> progress = {}) {
    ScanOptions options = LibraryScanner::optionsFor(getenv, std::move(stop));
    options.progress = std::move(progress);
    return scanAndLoadMusicLibrary(library, scan, options);
}

// Reads the snapshot, with its artist list, unless it equals `previous` (compared here,
// off the GUI thread, so an unchanged library of any size costs the GUI nothing).
// `make` is called only when the library changed: it moves or copies it.
template <class Make>
LibraryRead changedSnapshot(const MusicLibrary& library, const std::shared_ptr<const MusicLibrary>& previous, Make make) {
    LibraryRead read;
    if (previous && *previous == library) return read;
    read.library = make();
    read.artists = read.library->artists();
    return read;
}

// The same for a snapshot read for a sync (Convertible::keep): the views get it as it is
// read without conversion, so a phone that converts changes nothing they show.
LibraryRead changedSnapshotForViews(const MusicLibrary& library, const std::shared_ptr<const MusicLibrary>& previous) {
    if (library.convertible.empty())
        return changedSnapshot(library, previous, [&] { return std::make_shared<const MusicLibrary>(library); });
    MusicLibrary shown = withoutConvertible(library);
    return changedSnapshot(shown, previous, [&] { return std::make_shared<const MusicLibrary>(std::move(shown)); });
}

// Whether the library is still to be started; absent when the database can't tell.
std::optional<bool> unstartedLibrary(const std::filesystem::path& library) {
    try {
        return libraryIsUnstarted(library);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

LibraryRead readSnapshot(const std::function<MusicLibrary()>& load, const std::shared_ptr<const MusicLibrary>& previous) {
    try {
        MusicLibrary library = load();
        return changedSnapshot(library, previous, [&] { return std::make_shared<const MusicLibrary>(std::move(library)); });
    } catch (const std::exception& e) {
        LibraryRead read;
        read.error = describe(e);
        return read;
    }
}

}  // namespace

void AppModel::readLibrary() {
    const std::filesystem::path path = d_->options.libraryPath;
    const bool scan = d_->options.scanAtStart;
    d_->reading = true;
    auto progress = scanProgressToGui([this](const ScanProgress& counts) {
        if (d_->reading && assign(d_->readingProgress, std::optional(counts))) emit readingProgressChanged();
    });
    inBackground(
        [path, scan, getenv = d_->getenv(), stop = d_->lifetime.get_token(), previous = d_->library,
         progress = std::move(progress)] {
            LibraryRead read = readSnapshot(
                [&] {
                    return readLiveLibrary(path, scan ? LibraryScan::scan : LibraryScan::skip, getenv, stop, progress)
                        .library;
                },
                previous);
            read.unstarted = unstartedLibrary(path);
            return read;
        },
        [this, changes = d_->folderChanges](LibraryRead read) {
            d_->reading = false;
            if (changes == d_->folderChanges) takeLibraryRead(std::move(read));
            if (assign(d_->readingProgress, std::optional<ScanProgress>())) emit readingProgressChanged();
        });
}

void AppModel::addMusicFolder(const std::filesystem::path& folder, QObject* context,
                              std::function<void(std::optional<std::string>)> done) {
    if (d_->addingFolder) {
        guarded(context, std::move(done))(pathText(*d_->addingFolder) + " is still being added.");
        return;
    }
    d_->addingFolder = std::filesystem::absolute(folder);
    d_->addingProgress.reset();
    emit addingFolderChanged();
    const auto progress = scanProgressToGui([this](const ScanProgress& counts) {
        if (!d_->addingFolder || d_->addingProgress == counts) return;
        d_->addingProgress = counts;
        emit addingFolderChanged();
    });
    changeMusicFolders(
        [folder = *d_->addingFolder, getenv = d_->getenv(), stop = d_->lifetime.get_token(),
         progress](const std::filesystem::path& library) {
            checkMusicFolder(folder);  // before a database is made for it
            LibraryDatabase database(library);
            ScanOptions options = LibraryScanner::optionsFor(getenv, stop);
            options.progress = progress;
            addMusicFolders(database, {folder}, options);
        },
        [this, done = guarded(context, std::move(done))](std::optional<std::string> error) {
            d_->addingFolder.reset();
            d_->addingProgress.reset();
            emit addingFolderChanged();
            done(std::move(error));
        });
}

void AppModel::forgetMusicFolder(const std::filesystem::path& folder, QObject* context,
                                 std::function<void(std::optional<std::string>)> done) {
    changeMusicFolders(
        [folder](const std::filesystem::path& library) {
            LibraryDatabase database(library);
            zorbits::forgetMusicFolder(database, folder);
        },
        guarded(context, std::move(done)));
}

void AppModel::changeMusicFolders(std::function<void(const std::filesystem::path&)> change,
                                  std::function<void(std::optional<std::string>)> done) {
    ++d_->folderChanges;
    struct Changed {
        std::optional<std::string> error;
        LibraryRead read;
    };
    inBackground(
        [path = d_->options.libraryPath, change = std::move(change), getenv = d_->getenv(),
         stop = d_->lifetime.get_token(), previous = d_->library] {
            Changed changed;
            try {
                change(path);
            } catch (const std::exception& e) {
                changed.error = describe(e);
            }
            changed.read = readSnapshot([&] { return readLiveLibrary(path, LibraryScan::skip, getenv, stop).library; },
                                        previous);
            changed.read.unstarted = unstartedLibrary(path);
            return changed;
        },
        [this, done = std::move(done)](Changed changed) {
            takeLibraryRead(std::move(changed.read));
            done(std::move(changed.error));
        });
}

void AppModel::listMusicFolders(QObject* context,
                                std::function<void(std::vector<MusicFolder>, std::optional<std::string>)> done) {
    struct Listed {
        std::vector<MusicFolder> folders;
        std::optional<std::string> error;
    };
    inBackground(
        [path = d_->options.libraryPath] {
            Listed listed;
            try {
                std::error_code ec;
                if (std::filesystem::exists(path, ec))
                    listed.folders = musicFolders(LibraryDatabase(path, LibraryDatabase::Mode::readOnly));
            } catch (const std::exception& e) {
                listed.error = describe(e);
            }
            return listed;
        },
        [done = guarded(context, std::move(done))](Listed listed) mutable {
            done(std::move(listed.folders), std::move(listed.error));
        });
}

void AppModel::takeLibraryRead(LibraryRead read) {
    if (read.unstarted && assign(d_->libraryUnstarted, *read.unstarted)) emit libraryUnstartedChanged();
    if (read.error) {
        assignLibraryError(std::move(read.error));
        return;
    }
    if (read.library) assignLibrary(std::move(read.library), std::move(read.artists));
    assignLibraryError(std::nullopt);
}

// --- USB ------------------------------------------------------------------------------------

void AppModel::pollUSB() {
    if (d_->polling) {
        d_->pollAgain = true;  // asked for while one runs: once more when it ends
        return;
    }
    d_->polling = true;
    if (d_->pollTimer) d_->pollTimer->stop();
    inBackground(
        [zorbits = d_->zorbits, store = d_->store, current = d_->usbDevices, getenv = d_->getenv(),
         stop = d_->lifetime.get_token()]() -> std::pair<std::optional<std::map<std::string, UsbPhone>>, bool> {
            try {
                const std::vector<ADB::Device> devices = ADB::locate(getenv).devices(stop);
                return {app::pollDevices(devices, current, [&](const std::string& serial, const std::string& label) {
                            return app::probeUsb(zorbits, *store, serial, label, stop);
                        }),
                        false};
            } catch (const ZorbitsError& e) {
                return {std::nullopt, e.is<ZorbitsError::AdbNotFound>()};  // no devices; a missing adb is said
            } catch (const std::exception&) {
                return {std::nullopt, false};  // adb failed: no devices, and nothing to say
            }
        },
        [this](std::pair<std::optional<std::map<std::string, UsbPhone>>, bool> polled) {
            d_->polling = false;
            auto& [devices, toolMissing] = polled;
            if (assign(d_->usbToolMissing, toolMissing)) emit usbToolMissingChanged();
            if (!devices) devices.emplace();
            if (!app::sameDevices(*devices, d_->usbDevices)) {
                assignUsbDevices(std::move(*devices));
                rebuildRows();
            }
            if (d_->pollAgain) {
                d_->pollAgain = false;
                pollUSB();
            } else if (d_->pollTimer) {
                d_->pollTimer->start();
            }
        });
}

// --- Wi-Fi ----------------------------------------------------------------------------------

void AppModel::wifiPhonesReported(std::vector<Bonjour::Phone> phones) {
    if (assign(d_->wifiPhones, std::move(phones))) emit wifiPhonesChanged();
    checkWiFiPhones();
    rebuildRows();
}

void AppModel::checkWiFiPhones() {
    for (const Bonjour::Phone& phone : d_->wifi.startChecks(d_->wifiPhones)) {
        const std::string id = *phone.phoneId;
        inBackground(
            [phone, stop = d_->lifetime.get_token()]() -> std::optional<std::string> {
                try {
                    return app::probeWifi(phone, stop);
                } catch (const std::exception&) {
                    return std::nullopt;
                }
            },
            [this, id](std::optional<std::string> answered) {
                d_->wifi.finishCheck(id, answered);
                rebuildRows();
            });
    }
}

// --- Remembered addresses -------------------------------------------------------------------

void AppModel::checkAddresses() {
    if (d_->checkingAddresses) return;
    d_->checkingAddresses = true;
    inBackground(
        [store = d_->store, stop = d_->lifetime.get_token()] {
            std::map<std::string, app::AddressPhone> answered;
            try {
                for (const auto& [id, address] : app::RememberedAddresses(store->directory()).all()) {
                    try {
                        const Hello hello = app::helloAt("https://" + app::addressText(address), stop);
                        if (hello.phoneId == id) answered[id] = app::AddressPhone{hello.phoneName, address};
                    } catch (const std::exception&) {
                        if (stop.stop_requested()) break;
                    }
                }
            } catch (const std::exception&) {
            }
            return answered;
        },
        [this](std::map<std::string, app::AddressPhone> answered) {
            d_->checkingAddresses = false;
            if (assign(d_->addressAnswered, std::move(answered))) rebuildRows();
        });
}

void AppModel::connectByAddress(const std::string& host, int port, QObject* context,
                                std::function<void(std::optional<std::string>)> done) {
    auto finish = guarded(context, std::move(done));
    const auto address = app::parseAddress(host + ":" + std::to_string(port));
    if (!address) {
        finish(host + ":" + std::to_string(port) + " is not HOST:PORT (for example 192.168.1.20:47265).");
        return;
    }
    struct Answer {
        std::optional<Hello> hello;
        std::string error;
    };
    inBackground(
        [store = d_->store, address = *address, stop = d_->lifetime.get_token()] {
            Answer answer;
            try {
                answer.hello = app::helloAt("https://" + app::addressText(address), stop);
                app::RememberedAddresses(store->directory()).remember(answer.hello->phoneId, address);
            } catch (const std::exception& e) {
                if (!answer.hello) answer.error = app::reachFailureText(e, {}, Transport{address}, false, kAddressHint);
                // else: reached, but not remembered; it is listed for this run all the same
            }
            return answer;
        },
        [this, address = *address, finish](Answer answer) {
            if (!answer.hello) {
                finish(answer.error);
                return;
            }
            d_->addressAnswered[answer.hello->phoneId] = app::AddressPhone{answer.hello->phoneName, address};
            rebuildRows();
            setSelectedId(answer.hello->phoneId);
            finish(std::nullopt);
        });
}

// --- Storage, pairing, unpairing ------------------------------------------------------------

void AppModel::refreshSpace(const std::string& phoneId, QObject* context, std::function<void()> done) {
    auto finish = guarded(context, std::move(done));
    const PhoneRow* r = row(phoneId);
    const auto transport = r ? app::route(*r) : std::nullopt;
    if (!r || !r->paired || !transport) {
        finish();
        return;
    }
    inBackground(
        [zorbits = d_->zorbits, transport = *transport, stop = d_->lifetime.get_token()]() -> std::optional<PhoneSpace> {
            try {
                const PairedConnection connection = zorbits.connect(transport, false, stop);  // closed when it goes
                return std::optional<PhoneSpace>(fetchSpace(*connection.client, stop));
            } catch (const std::exception&) {
                return std::nullopt;  // the figures shown stay as they were
            }
        },
        [this, phoneId, finish](std::optional<PhoneSpace> figures) {
            if (figures) assignSpace(phoneId, std::move(*figures));
            finish();
        });
}

void AppModel::pair(const PhoneRow& row, const std::string& code, QObject* context,
                    std::function<void(std::optional<std::string>)> done) {
    auto finish = guarded(context, std::move(done));
    const auto transport = app::route(row);
    if (!transport) {
        finish(describe(ZorbitsError::noPhoneOnWiFi()));
        return;
    }
    struct Paired {
        std::optional<PairedPhone> phone;
        std::string error;
    };
    inBackground(
        [zorbits = d_->zorbits, transport = *transport, code, name = row.name, stop = d_->lifetime.get_token()] {
            Paired out;
            try {
                const PhoneEndpoint endpoint = zorbits.open(transport, stop);  // closed when it goes
                out.phone = zorbits.pair(endpoint, code, stop);
            } catch (const std::exception& e) {
                out.error = app::reachFailureText(e, name, transport, false, kAddressHint);
            }
            if (out.phone) {
                if (const auto* address = std::get_if<Transport::Address>(&transport.route)) {
                    try {
                        app::RememberedAddresses(zorbits.store()->directory()).remember(out.phone->phoneId, *address);
                    } catch (const std::exception&) {
                    }
                }
            }
            return out;
        },
        [this, finish](Paired paired) {
            if (!paired.phone) {
                finish(paired.error);
                return;
            }
            d_->tokens.clear();
            rebuildRows();
            setSelectedId(paired.phone->phoneId);
            refreshSpace(paired.phone->phoneId, this, [finish] { finish(std::nullopt); });
        });
}

void AppModel::unpair(const PhoneRow& row, QObject* context, std::function<void()> done) {
    auto finish = guarded(context, std::move(done));
    if (!row.paired) {
        finish();
        return;
    }
    const std::string phoneId = row.paired->phoneId;
    // A sync of the phone ends first: it would only run into "unauthorized" once the phone
    // has forgotten this computer.
    stopSync(row.id);
    inBackground(
        [zorbits = d_->zorbits, transport = app::route(row), phoneId, stop = d_->lifetime.get_token()] {
            if (transport) {
                try {
                    const PairedConnection connection = zorbits.connect(*transport, true, stop);
                    try {
                        connection.client->unpair(stop);
                    } catch (const std::exception&) {
                    }
                    connection.endpoint.close();
                } catch (const std::exception&) {
                    // Not reachable: forgotten here all the same.
                }
            }
            try {
                zorbits.store()->remove(phoneId);
            } catch (const std::exception&) {
            }
            try {
                app::RememberedAddresses(zorbits.store()->directory()).forget(phoneId);
            } catch (const std::exception&) {
            }
            return true;
        },
        [this, phoneId, finish](bool) {
            d_->tokens.clear();
            d_->addressAnswered.erase(phoneId);
            assignSpace(phoneId, std::nullopt);
            // No sync state is left running (and the icon animating) for a phone no longer
            // listed as paired: a sync that had no task to end goes with it.
            if (isSyncing(phoneId) && !d_->syncTasks.contains(phoneId)) assignSyncState(phoneId, std::nullopt);
            rebuildRows();
            finish();
        });
}

// --- Selection size -------------------------------------------------------------------------

void AppModel::selectionSize(const SyncSettings& settings, QObject* context, std::function<void(SelectionSize)> done) {
    auto finish = guarded(context, std::move(done));
    State::SizeCache& cache = d_->sizeCache;
    if (!d_->library) {
        finish(SelectionSize{});
        return;
    }
    if (cache.library != d_->library) {
        releaseOffGuiThread(std::exchange(cache.library, d_->library));
        cache.sizes.clear();  // sizes in flight for the old snapshot answer their askers, and are not kept
    }
    for (const auto& [key, size] : cache.sizes)
        if (key == settings) {
            finish(size);
            return;
        }
    for (auto& pending : cache.pending)
        if (pending.settings == settings && pending.library == d_->library.get()) {
            pending.waiting.push_back(finish);
            return;
        }
    cache.pending.push_back({settings, d_->library.get(), {finish}});
    inBackground(
        [library = d_->library, settings] {
            const app::SelectionSize size = app::selectionSize(*library, settings);
            // Only the snapshot's identity comes back: it is freed here, never on the GUI thread.
            return std::make_pair(library.get(), SelectionSize{size.songs, size.bytes});
        },
        [this, settings](std::pair<const MusicLibrary*, SelectionSize> result) {
            State::SizeCache& c = d_->sizeCache;
            std::vector<std::function<void(SelectionSize)>> waiting;
            for (auto it = c.pending.begin(); it != c.pending.end(); ++it)
                if (it->settings == settings && it->library == result.first) {
                    waiting = std::move(it->waiting);
                    c.pending.erase(it);
                    break;
                }
            if (result.first == c.library.get()) c.sizes.emplace_back(settings, result.second);
            for (auto& answer : waiting) answer(result.second);
        });
}

// --- Syncs ----------------------------------------------------------------------------------

std::optional<std::string> AppModel::syncBlocker(const PhoneRow& row, const SyncSettings& settings) const {
    return app::syncBlocker(app::connected(row), d_->libraryUnstarted, d_->library.get(), settings,
                            row.paired && converts(row.paired->phoneId));
}

std::optional<std::string> AppModel::syncBlocker(const PhoneRow& row) const {
    return syncBlocker(row, row.paired ? row.paired->syncSettings() : SyncSettings{});
}

void AppModel::sync(const PhoneRow& row, std::optional<std::int64_t> allowedDeletes) {
    if (!row.paired) return;
    const auto transport = app::route(row);
    if (!transport) return;
    if (isSyncing(row.id)) return;
    const auto record = d_->store->phone(row.paired->phoneId);
    const SyncSettings settings = record ? record->syncSettings() : SyncSettings{};
    if (syncBlocker(row, settings)) return;

    const std::string id = row.id;
    d_->titleShownAt.erase(id);
    d_->conversionShownAt.erase(id);
    d_->rates.erase(id);
    // The session's first stage, until it tells it.
    assignSyncState(id, SyncState{SyncState::Running{.stage = SyncSession::Stage::readingLibrary}});
    auto task = std::make_shared<State::SyncTask>();
    d_->syncTasks[id] = task;

    SyncSession::Services services =
        SyncSession::standardServices(d_->zorbits, *transport, d_->options.libraryPath, d_->getenv());
    // A Wi-Fi name or an address can lead to another paired phone: the sync goes on only
    // with the row's own.
    services.connect = [connect = services.connect, phone = *row.paired](std::stop_token stop) {
        SyncSession::Connection connection = connect(stop);
        app::checkReached(connection.phone, phone);
        return connection;
    };
    // The library is live: the music folders are scanned (incrementally) before the read,
    // and Stop ends either step. It is the command line's read too, which keeps the songs of
    // other formats for the session to convert or leave out; the model takes the snapshot as
    // the views show it (compared with the one it has off the GUI thread).
    services.loadLibrary = [this, load = std::move(services.loadLibrary), previous = d_->library](LibraryScan scan,
                                                                                               std::stop_token stop) {
        LiveLibrary live = load(scan, std::move(stop));
        onGuiThread([this, read = changedSnapshotForViews(live.library, previous)]() mutable {
            takeLibraryRead(std::move(read));
        });
        return live;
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
        onGuiThread([this, id, reports] {
            const std::vector<SyncProgress> batch =
                reports->withLock([](std::vector<SyncProgress>& queue) { return std::exchange(queue, {}); });
            for (const SyncProgress& p : batch) show(p, id);
        });
    };
    // Conversion reports come from the converting threads, one as each song starts and
    // one at the end; they are few and posted as they come.
    callbacks.converting = [this, id](const ConversionProgress& progress) {
        onGuiThread([this, id, progress] { showConverting(progress, id); });
    };
    callbacks.stage = [this, id](SyncSession::Stage stage) { onGuiThread([this, id, stage] { showStage(stage, id); }); };

    struct Ended {
        bool ok = false;
        bool stopped = false;
        std::string summary;
        std::vector<std::string> problems;
        std::vector<std::string> notes;
        std::string error;
        std::optional<std::pair<std::int64_t, std::int64_t>> held;  // deletes, on the phone
    };
    SyncSession::Options options;
    options.settings = settings;
    // A music folder removed and added back, or a disk not mounted, must not empty the
    // phone without a word: the user is asked first.
    options.guardDeletes = true;
    options.maxDelete = allowedDeletes;
    inBackground(
        [services = std::move(services), store = d_->store, options, callbacks, name = row.name, route = *transport,
         stop = task->stop.get_token()] {
            Ended ended;
            try {
                const SyncSession session(services, *store);
                SyncSession::Outcome outcome = session.run(options, callbacks, stop);
                ended.ok = true;
                ended.summary = std::move(outcome.summary);
                // Only songs count as not synced; the music folders' notes and the plays
                // not written back are said beside them.
                ended.problems = SyncSession::notSynced(*outcome.report);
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
            }
            return ended;
        },
        [this, id, task](Ended ended) {
            const auto end = [this, id, task] {
                if (const auto it = d_->syncTasks.find(id); it != d_->syncTasks.end() && it->second == task)
                    d_->syncTasks.erase(it);
                emit syncEnded(QString::fromStdString(id));
            };
            if (ended.ok) {
                assignSyncState(id, SyncState::finished(std::move(ended.summary), std::move(ended.problems), std::move(ended.notes)));
                rebuildRows();
                refreshSpace(id, this, end);
            } else if (ended.stopped) {
                // Stopped means ended now: the figures are fetched afterwards, with no stop of
                // their own, and a phone that holds its answers must not hold the end with them.
                assignSyncState(id, SyncState::stopped());
                end();
                refreshSpace(id);
            } else {
                assignSyncState(id, SyncState::failed(std::move(ended.error)));
                end();
                if (ended.held) emit deletionsHeld(QString::fromStdString(id), ended.held->first, ended.held->second);
            }
        });
}

void AppModel::show(const SyncProgress& progress, const std::string& rowId) {
    const auto it = d_->syncStates.find(rowId);
    if (it == d_->syncStates.end() || !it->second.isRunning()) return;
    const auto& running = std::get<SyncState::Running>(it->second.value);
    const auto now = d_->options.now();
    auto next = app::mergeProgress(running.progress, progress, d_->titleShownAt[rowId], now);
    if (!next) return;
    app::SyncRate& rate = d_->rates[rowId];
    rate.add(now, next->bytesDone);
    // The runner's report ends a conversion shown.
    assignSyncState(rowId, SyncState{SyncState::Running{std::move(*next), std::nullopt, running.stage,
                                                        rate.bytesPerSecond()}});
}

void AppModel::showConverting(const ConversionProgress& progress, const std::string& rowId) {
    const auto it = d_->syncStates.find(rowId);
    if (it == d_->syncStates.end() || !it->second.isRunning()) return;
    SyncState::Running running = std::get<SyncState::Running>(it->second.value);
    if (progress.title.empty()) {
        if (!running.converting) return;
        running.converting.reset();
    } else {
        auto next = app::mergeConversion(running.converting, progress, d_->conversionShownAt[rowId], d_->options.now());
        if (!next) return;
        running.converting = std::move(next);
    }
    assignSyncState(rowId, SyncState{std::move(running)});
}

void AppModel::showStage(SyncSession::Stage stage, const std::string& rowId) {
    const auto it = d_->syncStates.find(rowId);
    if (it == d_->syncStates.end() || !it->second.isRunning()) return;
    SyncState::Running running = std::get<SyncState::Running>(it->second.value);
    if (running.stage == stage) return;
    running.stage = stage;
    assignSyncState(rowId, SyncState{std::move(running)});
}

void AppModel::stopSync(const std::string& rowId) {
    if (const auto it = d_->syncTasks.find(rowId); it != d_->syncTasks.end()) it->second->stop.request_stop();
}

bool AppModel::isSyncing(const std::string& rowId) const {
    const auto it = d_->syncStates.find(rowId);
    return it != d_->syncStates.end() && it->second.isRunning();
}

bool AppModel::anySyncing() const {
    return std::any_of(d_->syncStates.begin(), d_->syncStates.end(), [](const auto& entry) { return entry.second.isRunning(); });
}

void AppModel::syncAllConnected() {
    const std::vector<PhoneRow> rows = d_->rows;  // sync() may rebuild them
    for (const PhoneRow& r : rows)
        if (r.paired && app::connected(r)) sync(r);
}

// --- The tray icon's waves ------------------------------------------------------------------

void AppModel::setMenuBarWaves(int waves) {
    if (assign(d_->menuBarWaves, waves)) emit menuBarWavesChanged();
}

void AppModel::animateMenuBarIcon() {
    if (anySyncing()) {
        if (d_->animation) return;
        d_->animation = new QTimer(this);
        d_->animation->setInterval(kWaveStep);
        d_->animationStep = 1;
        connect(d_->animation, &QTimer::timeout, this, [this] { setMenuBarWaves(d_->animationStep++ % 4); });
        setMenuBarWaves(0);
        d_->animation->start();
        return;
    }
    if (d_->animation) {
        d_->animation->stop();
        d_->animation->deleteLater();
        d_->animation = nullptr;
    }
    setMenuBarWaves(-1);
}

}  // namespace zorbits::desktop
