/*
 * Holds on the GUI thread what the desktop views show: the library snapshot, the phone rows, the
 * selection, sync states and storage figures. Values enter through the assign and set methods,
 * which store first and emit afterwards, so a slot that reads back sees the new value. rebuildRows
 * turns stored pairings and the phones in reach into rows, then repairs the selection against
 * them. Sync states drive the tray icon: assigning one starts or ends the wave timer. Blocking
 * work goes to a thread pool through inBackground, and the destructor waits for that pool before
 * the fields are destroyed.
 */
#include "desktop/app_model.h"

#include "zorbits/app/probes.h"
#include "zorbits/app/progress_merge.h"
#include "zorbits/app/rows.h"
#include "zorbits/app/selection.h"
#include "zorbits/core/error.h"
#include "zorbits/library/database.h"

#include <QCoreApplication>
#include <QPointer>
#include <QThreadPool>
#include <QTimer>

#include <algorithm>
#include <cstdlib>
#include <stop_token>
#include <utility>

namespace zorbits::desktop {

namespace {

// Blocking work never waits for a free thread behind a long sync.
constexpr int kMaxWorkers = 64;
// One frame of the tray animation. A cycle is the four frames 0 to 3, so it takes 1.4 seconds.
constexpr std::chrono::milliseconds kWaveStep{350};

// Assigns and says whether the value changed.
template <class T>
bool assign(T& field, T value) {
    // The comparison comes before the move: an equal value leaves the field untouched, and the
    // caller then emits nothing.
    if (field == value) return false;
    field = std::move(value);
    return true;
}

// A done callback that runs only while its context (when one was given) exists; the
// model checks itself before calling.
template <class... Args>
std::function<void(Args...)> guarded(QObject* context, std::function<void(Args...)> done) {
    // An empty callback becomes one that does nothing, so callers can invoke the result without
    // testing it.
    if (!done) return [](Args...) {};
    if (!context) return done;
    // QPointer turns null when the object is destroyed, and it is tested at the call, not here. A
    // context that dies while the work is under way therefore silences its callback.
    return [context = QPointer<QObject>(context), done = std::move(done)](Args... args) {
        if (context) done(std::forward<Args>(args)...);
    };
}

}  // namespace

struct AppModel::State {
    // Members are initialised in the order they are declared: options takes the argument, store
    // reads options, zorbits reads store. Moving a declaration would make one of them read a
    // member not yet built.
    explicit State(Options o)
        : options(std::move(o)),
          store(options.store ? options.store : PairingStore::standard()),
          zorbits(store) {
        if (!options.now) options.now = [] { return std::chrono::steady_clock::now(); };
        // An empty path means the standard place, looked up through the injected environment when
        // there is one.
        if (options.libraryPath.empty())
            options.libraryPath = options.getenv ? LibraryDatabase::standardPath(options.getenv)
                                                 : LibraryDatabase::standardPath();
        pool.setMaxThreadCount(kMaxWorkers);
    }

    Options options;
    std::shared_ptr<PairingStore> store;
    Zorbits zorbits;

    // Fields (GUI thread).
    std::shared_ptr<const MusicLibrary> library;
    // Belongs to the snapshot in library; assignLibrary replaces the two together.
    std::vector<LibraryArtist> artists;
    std::optional<std::string> libraryError;
    std::vector<PhoneRow> rows;
    std::optional<std::string> selectedId;
    // By row id. A row without an entry counts as idle.
    std::map<std::string, SyncState> syncStates;
    // -1 while no sync runs, else the frame shown, 0 to 3.
    int menuBarWaves = -1;
    std::map<std::string, PhoneSpace> space;
    std::vector<Bonjour::Phone> wifiPhones;
    app::WifiProbes wifi;
    std::map<std::string, UsbPhone> usbDevices;
    std::map<std::string, app::AddressPhone> addressAnswered;

    // Machinery (GUI thread).
    bool started = false;
    bool polling = false;
    bool pollAgain = false;
    QTimer* pollTimer = nullptr;
    QTimer* animation = nullptr;
    int animationStep = 0;
    std::unique_ptr<Bonjour::Watcher> watcher;
    struct SyncTask {
        std::stop_source stop;
    };
    std::map<std::string, std::shared_ptr<SyncTask>> syncTasks;
    std::map<std::string, std::optional<std::chrono::steady_clock::time_point>> titleShownAt;
    struct SizeCache {
        std::shared_ptr<const MusicLibrary> library;  // the snapshot the sizes are of
        std::vector<std::pair<SyncSettings, SelectionSize>> sizes;
        std::vector<std::pair<SyncSettings, std::vector<std::function<void(SelectionSize)>>>> pending;
    } sizeCache;

    // Ends every worker's blocking step when the model goes.
    std::stop_source lifetime;
    // Declared last: destroyed first, after every worker has returned.
    QThreadPool pool;
};

AppModel::AppModel(QObject* parent) : AppModel(Options{}, parent) {}

// Rows are built before the constructor returns, so a view finds the paired phones listed at once.
// Signals sent from here reach no view, as none can be connected yet.
AppModel::AppModel(Options options, QObject* parent) : QObject(parent), d_(std::make_unique<State>(std::move(options))) {
    rebuildRows();
}

// The stops are requested before the wait: waitForDone has no time limit, and a worker in a
// blocking step would hold the exit until that step ended by itself.
AppModel::~AppModel() {
    if (d_->watcher) d_->watcher->stop();
    d_->lifetime.request_stop();
    for (auto& [id, task] : d_->syncTasks) task->stop.request_stop();
    d_->pool.waitForDone();
}

// --- Running work off the GUI thread ------------------------------------------------------

// Runs `work` on a worker thread and `then` with its result back on the GUI thread, while
// the model exists. `work` must not touch the model; it catches its own failures.
template <class Work, class Then>
void AppModel::inBackground(Work work, Then then) {
    // The worker only carries this pointer along. It is tested in the queued call, on the thread
    // that destroys the model, so the model cannot go between the test and the use.
    QPointer<AppModel> self(this);
    QThreadPool& pool = d_->pool;
    pool.start([self, work = std::move(work), then = std::move(then)]() mutable {
        auto result = std::make_shared<decltype(work())>(work());
        // Queued to the application object because the worker must not use the model as the
        // receiver: it may be going away at that moment. The queue also puts `then` on the GUI
        // thread.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [self, then = std::move(then), result]() mutable {
                if (self) then(std::move(*result));
            },
            Qt::QueuedConnection);
    });
}

// --- Fields ---------------------------------------------------------------------------------

const Zorbits& AppModel::zorbits() const { return d_->zorbits; }
PairingStore& AppModel::store() const { return *d_->store; }
const std::shared_ptr<const MusicLibrary>& AppModel::library() const { return d_->library; }
const std::vector<LibraryArtist>& AppModel::artists() const { return d_->artists; }
const std::optional<std::string>& AppModel::libraryError() const { return d_->libraryError; }
const std::vector<PhoneRow>& AppModel::rows() const { return d_->rows; }

// The pointer leads into the rows vector and dangles once rebuildRows replaces it. Null when no
// row has the id.
const PhoneRow* AppModel::row(const std::string& id) const {
    for (const PhoneRow& r : d_->rows)
        if (r.id == id) return &r;
    return nullptr;
}

const std::optional<std::string>& AppModel::selectedId() const { return d_->selectedId; }

// The id is not checked against the rows here; the next rebuildRows repairs a selection that fits
// none of them.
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
    // Compares the pointers, not the contents: a fresh snapshot counts as a change even when it
    // holds the same songs.
    if (library == d_->library) return;
    d_->library = std::move(library);
    d_->artists = std::move(artists);
    emit libraryChanged();
}

void AppModel::assignLibraryError(std::optional<std::string> message) {
    if (assign(d_->libraryError, std::move(message))) emit libraryErrorChanged();
}

// Null removes the entry, which makes the row idle again. The signal goes out on every call, and
// the icon is brought up to date after the map, since it looks there for running syncs.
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
        // Removing figures that were not there is no change, so no signal is sent.
        if (it == d_->space.end()) return;
        d_->space.erase(it);
    }
    emit spaceChanged();
}

void AppModel::assignUsbDevices(std::map<std::string, UsbPhone> devices) {
    if (assign(d_->usbDevices, std::move(devices))) emit usbDevicesChanged();
}

void AppModel::setLibraryForTesting(std::shared_ptr<const MusicLibrary> library) {
    // Read from the library before the next line moves the pointer away.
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
    // USB devices are one of the sources of the rows, which would otherwise still show the earlier
    // ones.
    rebuildRows();
}

// --- Rows -----------------------------------------------------------------------------------

void AppModel::rebuildRows() {
    app::RowSources sources;
    // A pairing record without its token is left out of the paired phones.
    for (PairedPhone& record : d_->store->phones())
        if (d_->store->hasToken(record.phoneId)) sources.paired.push_back(std::move(record));
    sources.usbDevices = d_->usbDevices;
    sources.wifiPhones = d_->wifiPhones;
    sources.wifiAnswered = d_->wifi.answered;
    sources.addressAnswered = d_->addressAnswered;
    std::vector<PhoneRow> rows = app::buildRows(sources);
    const bool rowsChangedNow = assign(d_->rows, std::move(rows));
    if (rowsChangedNow) emit rowsChanged();
    // Repaired after the new rows are in place, so a slot of selectedIdChanged can look its row
    // up. It runs even when the rows are unchanged, as setSelectedId accepts ids that no row has.
    setSelectedId(app::repairSelection(d_->rows, d_->selectedId));
}

void AppModel::setSettings(const SyncSettings& settings, const std::string& phoneId) {
    try {
        d_->store->update(phoneId, [&](PairedPhone& phone) { phone.sync = settings; });
    } catch (const std::exception&) {
        // The selection shown stays the stored one.
    }
    // The rows are read back from the store whether the update worked or threw, so the views show
    // what is really stored.
    rebuildRows();
}

// --- Start, USB, Wi-Fi ----------------------------------------------------------------------

void AppModel::start() {}

void AppModel::pollUSB() {}

void AppModel::checkWiFiPhones() {}

void AppModel::refreshSpace(const std::string& phoneId, QObject* context, std::function<void()> done) {
    (void)phoneId;
    auto finish = guarded(context, std::move(done));
    finish();
}

void AppModel::pair(const PhoneRow& row, const std::string& code, QObject* context,
                    std::function<void(std::optional<std::string>)> done) {
    (void)row;
    (void)code;
    auto finish = guarded(context, std::move(done));
    finish(std::string("Pairing is not available yet."));
}

void AppModel::unpair(const PhoneRow& row, QObject* context, std::function<void()> done) {
    (void)row;
    auto finish = guarded(context, std::move(done));
    finish();
}

// Works out the size on the calling thread, and `done` runs before this returns. Without a library
// the answer is a default SelectionSize.
void AppModel::selectionSize(const SyncSettings& settings, QObject* context, std::function<void(SelectionSize)> done) {
    auto finish = guarded(context, std::move(done));
    if (!d_->library) {
        finish(SelectionSize{});
        return;
    }
    const app::SelectionSize size = app::selectionSize(*d_->library, settings);
    finish(SelectionSize{size.songs, size.bytes});
}

void AppModel::connectByAddress(const std::string& host, int port, QObject* context,
                                std::function<void(std::optional<std::string>)> done) {
    (void)host;
    (void)port;
    auto finish = guarded(context, std::move(done));
    finish(std::string("Not available yet."));
}

// --- Syncs ----------------------------------------------------------------------------------

void AppModel::sync(const PhoneRow& row) { (void)row; }

void AppModel::stopSync(const std::string& rowId) {
    // Only asks the task to stop; the row's state is not touched here. An id without a task is
    // ignored.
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

// Can be called after any state change: the timer exists exactly while the waves move, so repeated
// calls neither add a second timer nor restart the cycle.
void AppModel::animateMenuBarIcon() {
    if (anySyncing()) {
        if (d_->animation) return;
        d_->animation = new QTimer(this);
        d_->animation->setInterval(kWaveStep);
        // Frame 0 is shown at once below, so the timer begins with 1. The frames run 0, then 1, 2,
        // 3, 0 at the ticks, because 4 % 4 is 0 again.
        d_->animationStep = 1;
        connect(d_->animation, &QTimer::timeout, this, [this] { setMenuBarWaves(d_->animationStep++ % 4); });
        setMenuBarWaves(0);
        d_->animation->start();
        return;
    }
    if (d_->animation) {
        d_->animation->stop();
        // Deleted from the event loop, not on the spot, as this may run inside a slot that the
        // timer's own tick set off.
        d_->animation->deleteLater();
        d_->animation = nullptr;
    }
    setMenuBarWaves(-1);
}

}  // namespace zorbits::desktop
