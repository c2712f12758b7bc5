#include "zorbits/library/scanner.h"

#include "zorbits/core/error.h"
#include "zorbits/core/file_time.h"
#include "zorbits/core/text.h"
#include "zorbits/core/utf8.h"
#include "zorbits/library/database_impl.h"
#include "zorbits/library/playlist_file.h"
#include "zorbits/library/tags.h"
#include "zorbits/model/library.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <exception>
#include <future>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <unordered_map>
#include <utility>

namespace zorbits {

namespace {

constexpr std::size_t kBatchSize = 1000;
// Batches handed to the reading threads and not yet written, at most.
constexpr std::size_t kBatchesAhead = 4;
// Batches the writer commits between copies of the log into the database file.
constexpr std::size_t kBatchesPerCheckpoint = 8;
constexpr std::chrono::milliseconds kProgressInterval{100};

// The scan's counts, told to ScanOptions::progress at its pace. Without a listener the
// clock is never read; with one, once per folder walked and per file read.
class ProgressReporter {
public:
    explicit ProgressReporter(const std::function<void(const ScanProgress&)>& report) : report_(report) {}

    void found(std::size_t files) {
        counts_.files += static_cast<std::int64_t>(files);
        tick();
    }
    // The files read so far, over every root.
    std::int64_t readCount() const { return counts_.read; }
    void readTo(std::int64_t read) {
        counts_.read = read;
        tick();
    }
    void end() const {
        if (report_) report_(counts_);
    }

private:
    void tick() {
        if (!report_) return;
        const auto now = std::chrono::steady_clock::now();
        if (now < next_) return;
        next_ = now + kProgressInterval;
        report_(counts_);
    }

    const std::function<void(const ScanProgress&)>& report_;
    ScanProgress counts_;
    std::chrono::steady_clock::time_point next_{};
};

// The extension of a file name without the dot; none for "name" and ".hidden".
std::string_view extensionOf(std::string_view name) {
    const std::size_t dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return {};
    return name.substr(dot + 1);
}

// The rank of a cover image name (lower is preferred), or -1; lowerExt is its extension
// in lower case (the base name is only looked at for an image's).
int coverRank(std::string_view name, std::string_view lowerExt) {
    static constexpr std::string_view bases[] = {"cover", "folder", "front"};
    static constexpr std::string_view extensions[] = {"jpg", "jpeg", "png"};
    const auto ext = std::find(std::begin(extensions), std::end(extensions), lowerExt);
    if (ext == std::end(extensions)) return -1;
    const auto base = std::find(std::begin(bases), std::end(bases), lowercased(name.substr(0, name.rfind('.'))));
    if (base == std::end(bases)) return -1;
    return static_cast<int>((base - std::begin(bases)) * 3 + (ext - std::begin(extensions)));
}

// The extensions, in lower case, that LibraryScanner::isAudioExtension takes.
const std::set<std::string, std::less<>>& audioExtensions() {
    static const std::set<std::string, std::less<>> extensions = [] {
        std::set<std::string, std::less<>> all(MusicLibrary::syncableExtensions().begin(),
                                               MusicLibrary::syncableExtensions().end());
        // Not syncable, but songs all the same: the reader names them as skipped.
        for (const char* e : {"m4p", "m4b", "ogg", "oga", "opus", "wma", "ape", "wv", "mpc", "spx", "tta", "aifc",
                              "mp2"})
            all.insert(e);
        return all;
    }();
    return extensions;
}

struct Folder {
    std::string path;
    std::string cover;  // the preferred cover image, or empty
    int coverRank = 1000;
};

struct AudioFile {
    std::string path;
    std::string extension;  // lower case
    std::int64_t size = 0;
    std::int64_t mtime = 0;
    const Folder* dir = nullptr;  // in Walk::dirs
};

// One root's tree: its folders, audio files and playlist files, in a stable order
// (names sorted within each folder, depth first). Folders and files stay where they are
// made, so a file may be handed to the scanning thread while the walk goes on.
struct Walk {
    std::deque<Folder> dirs;
    std::deque<AudioFile> audio;
    std::vector<std::string> playlistFiles;
    std::vector<std::string> unreadable;  // folders below the root that could not be read
    std::vector<std::pair<std::string, std::string>> unreachable;  // audio files that could not be measured, and why
    std::vector<ScanProblem> problems;
    std::set<std::pair<dev_t, ino_t>> visited;
    bool rootEmpty = false;
};

std::string errnoText(int error) { return std::strerror(error); }

// Reads one folder; false when it cannot be opened.
bool readFolder(Walk& walk, const std::string& path, std::vector<std::string>& subfolders, int& error) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        error = errno;
        return false;
    }
    struct stat self {};
    if (::fstat(fd, &self) != 0 || !walk.visited.insert({self.st_dev, self.st_ino}).second) {
        ::close(fd);  // a link back to a folder already walked
        return true;
    }
    DIR* dir = ::fdopendir(fd);
    if (!dir) {
        error = errno;
        ::close(fd);
        return false;
    }
    // The names one after another, each ended by a NUL, so that sorting moves no text.
    struct Entry {
        std::uint32_t offset;
        std::uint32_t size;
        unsigned char type;
    };
    std::string names;
    std::vector<Entry> entries;
    std::size_t total = 0;
    errno = 0;
    while (const dirent* e = ::readdir(dir)) {
        if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
        ++total;
        if (e->d_name[0] == '.') continue;  // hidden files, and the resource forks other systems leave
        const std::size_t size = std::strlen(e->d_name);
        entries.push_back({static_cast<std::uint32_t>(names.size()), static_cast<std::uint32_t>(size), e->d_type});
        names.append(e->d_name, size + 1);
    }
    const bool listed = errno == 0;
    if (walk.dirs.empty()) walk.rootEmpty = total == 0;
    const auto nameOf = [&names](const Entry& e) { return std::string_view(names).substr(e.offset, e.size); };
    std::sort(entries.begin(), entries.end(), [&](const Entry& a, const Entry& b) { return nameOf(a) < nameOf(b); });

    Folder& folder = walk.dirs.emplace_back(Folder{path, {}, 1000});
    const int dfd = ::dirfd(dir);
    for (const Entry& entry : entries) {
        const std::string_view name = nameOf(entry);
        std::string full;  // made in one allocation
        full.reserve(path.size() + 1 + name.size());
        full.append(path).append(1, '/').append(name);
        const std::string lowerExt = lowercased(extensionOf(name));
        const bool audio = audioExtensions().contains(lowerExt);
        const bool playlist = isPlaylistFileExtension(lowerExt);
        const int rank = coverRank(name, lowerExt);
        unsigned char type = entry.type;
        struct stat st {};
        bool statted = false;
        if (type == DT_LNK || type == DT_UNKNOWN || audio) {
            if (::fstatat(dfd, names.c_str() + entry.offset, &st, 0) != 0) {
                // A link into a drive that is not there: its item stays, like the drive's own.
                if (audio) walk.unreachable.push_back({std::move(full), errnoText(errno)});
                continue;
            }
            statted = true;
            type = S_ISDIR(st.st_mode) ? DT_DIR : S_ISREG(st.st_mode) ? DT_REG : DT_UNKNOWN;
        }
        if (type == DT_DIR) {
            subfolders.push_back(std::move(full));
            continue;
        }
        if (type != DT_REG) continue;
        if (audio && statted) {
            walk.audio.push_back(AudioFile{std::move(full), lowerExt, static_cast<std::int64_t>(st.st_size),
                                           file_time::nanoseconds(st.st_mtim), &folder});
        } else if (playlist) {
            walk.playlistFiles.push_back(std::move(full));
        } else if (rank >= 0 && rank < folder.coverRank) {
            folder.cover = std::move(full);
            folder.coverRank = rank;
        }
    }
    ::closedir(dir);
    if (!listed) {
        error = EIO;
        return false;
    }
    return true;
}

// False when the root itself cannot be read. Folders in `others` (music folders of their
// own inside this one) are left to their own scan. `folderDone(first)` is called after each
// folder is read (or could not be), with the index in walk.audio of its first audio file.
// Ends early, as if done, on `stop`.
bool walkTree(Walk& walk, const std::string& root, const std::vector<std::string>& others, std::string& rootError,
              const std::function<void(std::size_t first)>& folderDone, std::stop_token stop) {
    struct stat st {};
    if (::stat(root.c_str(), &st) != 0) {
        rootError = errnoText(errno);
        return false;
    }
    if (!S_ISDIR(st.st_mode)) {
        rootError = "not a folder";
        return false;
    }
    std::vector<std::string> stack{root};
    while (!stack.empty() && !stop.stop_requested()) {
        std::string path = std::move(stack.back());
        stack.pop_back();
        if (std::find(others.begin(), others.end(), path) != others.end()) continue;
        std::vector<std::string> subfolders;
        int error = 0;
        const std::size_t audioBefore = walk.audio.size();
        const bool read = readFolder(walk, path, subfolders, error);
        if (!read) {
            if (path == root) {
                rootError = errnoText(error);
                return false;
            }
            walk.unreadable.push_back(path);
            walk.problems.push_back(ScanProblem{path, "couldn't read this folder: " + errnoText(error)});
            folderDone(audioBefore);
            continue;
        }
        folderDone(audioBefore);
        for (auto it = subfolders.rbegin(); it != subfolders.rend(); ++it) stack.push_back(std::move(*it));
    }
    return true;
}

// What the walking thread, the reading threads and the scanning thread hand each other,
// under one lock: the audio files the walk has found, folder by folder, and the batches of
// new and changed files to read, oldest first. A reader takes the next file of the oldest
// batch that has one left, so no reader waits for the others at a batch's end.
class ReadQueue {
public:
    struct Slot {
        std::optional<LibraryItem> item;
        std::string error;
    };
    struct Batch {
        std::vector<const AudioFile*> files;
        std::vector<Slot> slots;
        std::size_t next = 0;  // the next file to hand out
        std::size_t done = 0;  // files read
        bool read() const { return done == files.size(); }
    };

    // --- the walking thread
    void found(const std::deque<AudioFile>& audio, std::size_t first) {
        std::lock_guard lock(mutex_);
        for (std::size_t i = first; i < audio.size(); ++i) ready_.push_back(&audio[i]);
        rootRead_ = true;
        scanning_.notify_one();
    }
    void walkEnded() {
        std::lock_guard lock(mutex_);
        rootRead_ = walkEnded_ = true;
        scanning_.notify_one();
    }

    // --- the scanning thread
    // Waits until the root folder has been read, or the walk has ended.
    void waitForRoot() {
        std::unique_lock lock(mutex_);
        scanning_.wait(lock, [&] { return rootRead_; });
    }
    // Waits until files were found, the oldest batch has been read or the walk has ended
    // (each told once), `stop` fires or `tick` has passed; then takes the files found and
    // the oldest batch when read. False once the walk has ended, every file is taken and
    // no batch is left.
    bool next(std::vector<const AudioFile*>& found, std::unique_ptr<Batch>& read, bool& walkOver,
              std::stop_token stop, std::chrono::milliseconds tick) {
        found.clear();
        read.reset();
        // Made before the lock is taken: on a stop already requested it runs at once.
        std::stop_callback wake(stop, [this] {
            std::lock_guard l(mutex_);
            scanning_.notify_one();
        });
        std::unique_lock lock(mutex_);
        scanning_.wait_for(lock, tick, [&] {
            return !ready_.empty() || (!batches_.empty() && batches_.front()->read()) || (walkEnded_ && !walkTold_) ||
                   stop.stop_requested() || (walkTold_ && batches_.empty());
        });
        found.swap(ready_);
        if (!batches_.empty() && batches_.front()->read()) {
            read = std::move(batches_.front());
            batches_.pop_front();
        }
        bool endTold = false;
        if (walkEnded_ && found.empty() && !walkTold_) walkTold_ = endTold = true;
        walkOver = walkTold_;
        return endTold || read || !found.empty() || !batches_.empty() || !walkTold_;
    }
    std::size_t batchesOut() {
        std::lock_guard lock(mutex_);
        return batches_.size();
    }
    std::size_t filesRead() {
        std::lock_guard lock(mutex_);
        return filesRead_;
    }
    void add(std::vector<const AudioFile*> files) {
        auto batch = std::make_unique<Batch>();
        batch->slots.resize(files.size());
        batch->files = std::move(files);
        std::lock_guard lock(mutex_);
        batches_.push_back(std::move(batch));
        readers_.notify_all();
    }
    void quit() {
        std::lock_guard lock(mutex_);
        quit_ = true;
        readers_.notify_all();
    }

    // --- a reading thread: reads files with `read(file, slot)` until quit().
    void serve(const std::function<void(const AudioFile&, Slot&)>& read) {
        std::unique_lock lock(mutex_);
        for (;;) {
            Batch* batch = nullptr;
            readers_.wait(lock, [&] {
                for (const auto& b : batches_)
                    if (b->next < b->files.size()) {
                        batch = b.get();
                        break;
                    }
                return quit_ || batch;
            });
            if (quit_) return;
            const std::size_t i = batch->next++;
            lock.unlock();
            read(*batch->files[i], batch->slots[i]);
            lock.lock();
            ++filesRead_;
            if (++batch->done == batch->files.size() && batch == batches_.front().get()) scanning_.notify_one();
        }
    }

private:
    std::mutex mutex_;
    std::condition_variable scanning_, readers_;
    std::vector<const AudioFile*> ready_;
    std::deque<std::unique_ptr<Batch>> batches_;
    std::size_t filesRead_ = 0;
    bool rootRead_ = false, walkEnded_ = false, walkTold_ = false, quit_ = false;
};

bool under(std::string_view path, std::string_view folder) {
    return path.size() > folder.size() && path.substr(0, folder.size()) == folder && path[folder.size()] == '/';
}

bool underAny(std::string_view path, const std::vector<std::string>& folders) {
    return std::any_of(folders.begin(), folders.end(), [&](const std::string& f) { return under(path, f); });
}

// Texts kept for a whole scan one after another in large blocks, which never move: one
// allocation for many texts, and views of them stay valid.
class TextStore {
public:
    std::string_view keep(std::string_view text) {
        if (blocks_.empty() || blocks_.back().capacity() - blocks_.back().size() < text.size()) {
            blocks_.emplace_back();
            blocks_.back().reserve(std::max(kBlockBytes, text.size()));
        }
        std::string& block = blocks_.back();
        const std::size_t at = block.size();
        block.append(text);
        return std::string_view(block).substr(at, text.size());
    }

private:
    static constexpr std::size_t kBlockBytes = 64 * 1024;  // far beyond a string's own room
    std::vector<std::string> blocks_;
};

// Runs `write` over batches on a thread of its own, in the order they are pushed, while
// the pusher goes on: the scan reads the next files while the last ones are written, and a
// disk that stalls on a write holds the reading up only once kMaxQueued batches wait.
// An error of the writer comes back out of every push and finish() after it; batches after
// it are not written. Destroyed before finish() (the pusher threw), it writes what was pushed.
template <class Batch>
class BatchWriter {
public:
    explicit BatchWriter(std::function<void(Batch&)> write) : write_(std::move(write)), thread_([this] { run(); }) {}

    ~BatchWriter() {
        try {
            finish();
        } catch (...) {  // the pusher's exception is the one that goes on
        }
    }

    BatchWriter(const BatchWriter&) = delete;
    BatchWriter& operator=(const BatchWriter&) = delete;

    void push(Batch batch) {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return queue_.size() < kMaxQueued || error_; });
        rethrow();
        queue_.push_back(std::move(batch));
        changed_.notify_all();
    }

    // Waits until every batch is written.
    void finish() {
        {
            std::lock_guard lock(mutex_);
            if (done_) return rethrow();
            done_ = true;
            changed_.notify_all();
        }
        thread_.join();
        std::lock_guard lock(mutex_);
        rethrow();
    }

private:
    static constexpr std::size_t kMaxQueued = 4;

    void run() {
        std::unique_lock lock(mutex_);
        for (;;) {
            changed_.wait(lock, [&] { return !queue_.empty() || done_; });
            if (queue_.empty() || error_) return;
            Batch batch = std::move(queue_.front());
            lock.unlock();
            std::exception_ptr error;
            try {
                write_(batch);
            } catch (...) {
                error = std::current_exception();
            }
            lock.lock();
            queue_.pop_front();
            error_ = error;
            changed_.notify_all();
        }
    }

    void rethrow() {
        if (error_) std::rethrow_exception(error_);
    }

    std::function<void(Batch&)> write_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<Batch> queue_;  // the front is the one being written
    std::exception_ptr error_;
    bool done_ = false;
    std::thread thread_;  // last: it starts once the rest is made
};

struct KnownItem {
    std::uint64_t pid = 0;
    std::optional<std::int64_t> root, size, mtime;
    std::optional<std::int64_t> artworkKind;
    std::string artworkPath;  // for a cover file only
    bool seen = false;
};

class RootScan {
public:
    RootScan(LibraryDatabase& db, std::int64_t rootId, std::string root, std::vector<std::string> nested,
             const ScanOptions& options, ScanReport& report, ProgressReporter& progress)
        : db_(db), d_(db.impl()), rootId_(rootId), root_(std::move(root)), nested_(std::move(nested)),
          options_(options), report_(report), progress_(progress) {}

    void run() {
        // What the database knows under the root is read on a thread of its own while the
        // tree is walked on another; this thread takes the files the walk finds as it goes,
        // once what is known has been read, and reads the new and changed ones meanwhile.
        // The walk and the loading leave the connection to this thread; only the loading uses
        // it until it is done.
        std::future<void> known = std::async(std::launch::async, [this] { loadKnown(); });
        std::string rootError;
        bool walked = false;
        ReadQueue queue;
        std::jthread walker([&](std::stop_token stop) {
            walked = walkTree(walk_, root_, nested_, rootError,
                              [&](std::size_t first) { queue.found(walk_.audio, first); }, stop);
            queue.walkEnded();
        });
        known.get();
        queue.waitForRoot();
        // A root suddenly empty while the database knows songs under it (set with the root's
        // listing, before that was handed over) is a drive that is not there.
        const bool vanished = walk_.rootEmpty && !known_.empty();
        const std::size_t problemsBefore = report_.problems.size();
        if (vanished) walker.request_stop();
        else readChangedFiles(queue);
        walker.join();
        if (!walked || vanished) {
            // Dropping the items of a drive that is not there would read as the user deleting them.
            report_.unavailable.emplace_back(root_);
            if (!rootError.empty())
                report_.problems.push_back(ScanProblem{root_, "couldn't read this music folder: " + rootError});
            return;
        }
        // The walk's problems before those of reading files, as the walk met them first.
        report_.problems.insert(report_.problems.begin() + static_cast<std::ptrdiff_t>(problemsBefore),
                                std::make_move_iterator(walk_.problems.begin()),
                                std::make_move_iterator(walk_.problems.end()));
        for (const std::string& folder : walk_.unreadable) report_.unavailable.emplace_back(folder);
        finish();
    }

private:
    void loadKnown() {
        // Every item filed under the root, whoever put it there (the Library.xml import's
        // items are taken over with their persistent IDs), but for those of music folders
        // nested inside it.
        std::string low = root_.back() == '/' ? root_ : root_ + "/";
        std::string high = low;
        high.back() = '/' + 1;
        // One pass over the table beats the location index here: through the index every
        // row is a lookup of its own.
        sqlite::Use s(d_.statement(
            "SELECT location, persistent_id, root, file_size, file_mtime, artwork_kind, artwork_path FROM items "
            "NOT INDEXED WHERE location >= ?1 AND location < ?2"));
        s->bind(1, low);
        s->bind(2, high);
        while (s->step()) {
            const std::string_view location = s->textView(0);
            if (underAny(location, nested_)) continue;
            KnownItem k;
            k.pid = s->unsignedInteger(1);
            k.root = s->optionalInteger(2);
            k.size = s->optionalInteger(3);
            k.mtime = s->optionalInteger(4);
            k.artworkKind = s->optionalInteger(5);
            // The path is only compared for a cover file beside the song.
            if (k.artworkKind == static_cast<std::int64_t>(ArtworkKind::file)) k.artworkPath = s->text(6);
            known_.emplace(knownLocations_.keep(location), std::move(k));
        }
        sqlite::Use u(d_.statement("SELECT path, reason, file_size, file_mtime FROM unreadable_files WHERE root = ?1"));
        u->bind(1, rootId_);
        while (u->step())
            storedUnreadable_.emplace(u->text(0), Unreadable{u->text(1), u->optionalInteger(2), u->optionalInteger(3)});
    }

    std::optional<ArtworkLocation> coverOf(const AudioFile& file) const {
        const Folder& folder = *file.dir;
        if (folder.cover.empty()) return std::nullopt;
        return ArtworkLocation{ArtworkKind::file, folder.cover};
    }

    // `file`, when given, is the audio file as measured, kept so that it is not read again
    // while it stays as it is.
    void unreadableFile(const std::string& path, std::string reason, const AudioFile* file = nullptr) {
        report_.problems.push_back(ScanProblem{path, reason});
        Unreadable entry{std::move(reason), std::nullopt, std::nullopt};
        if (file) {
            entry.size = file->size;
            entry.mtime = file->mtime;
        }
        unreadable_.insert_or_assign(path, std::move(entry));
    }

    // The reason a file that could not be read last time still can't, when its size and
    // time are as they were then (a 4 GB file of zeros is not read again at every scan).
    const std::string* stillUnreadable(const AudioFile& file) const {
        const auto it = storedUnreadable_.find(file.path);
        if (it == storedUnreadable_.end() || it->second.size != file.size || it->second.mtime != file.mtime)
            return nullptr;
        return &it->second.reason;
    }

    void checkStop() const {
        if (options_.stop.stop_requested()) throw Cancelled();
    }

    // What a rescan does with a file the walk found: nothing when its size and time are as
    // the database has them (but for a cover beside it that came or went), else it is to
    // be read (added to `changed`) unless it held no audio at the same size and time.
    void classify(const AudioFile& file, std::vector<const AudioFile*>& changed) {
        auto it = known_.find(file.path);
        if (it == known_.end()) {
            if (const std::string* reason = stillUnreadable(file)) unreadableFile(file.path, *reason, &file);
            else changed.push_back(&file);
            return;
        }
        KnownItem& k = it->second;
        k.seen = true;
        if (!k.root || k.size != file.size || k.mtime != file.mtime) {
            if (const std::string* reason = stillUnreadable(file)) unreadableFile(file.path, *reason, &file);
            else changed.push_back(&file);
            return;
        }
        ++report_.unchanged;
        // A cover image beside an unchanged file may have come or gone.
        const std::string& cover = file.dir->cover;
        if (k.artworkKind == static_cast<std::int64_t>(ArtworkKind::embedded)) return;
        const bool same = cover.empty() ? !k.artworkKind
                                        : k.artworkKind == static_cast<std::int64_t>(ArtworkKind::file) &&
                                              k.artworkPath == cover;
        if (!same) artworkChanges_.emplace_back(k.pid, coverOf(file));
    }

    // Takes the walk's files as they come and reads the new and changed ones on reading
    // threads, in batches whose items are written in walk order (the library's), whichever
    // thread read which; each batch is written on the writer's thread while later ones are
    // read. At most kBatchesAhead batches are out at once, so memory stays bounded however
    // far the walk gets ahead. A rescan that finds nothing to read starts neither.
    void readChangedFiles(ReadQueue& queue) {
        const double added = std::chrono::duration<double>(options_.now.time_since_epoch()).count();
        const unsigned cores = options_.threads ? options_.threads : std::max(1u, std::thread::hardware_concurrency());
        std::atomic<bool> stopped{false};
        const auto read = [&](const AudioFile& file, ReadQueue::Slot& slot) {
            if (stopped.load(std::memory_order_relaxed) || options_.stop.stop_requested()) {
                stopped.store(true, std::memory_order_relaxed);
                return;
            }
            slot.item = readAudioFile(file.path, file.extension, slot.error);
        };
        // The connection is still used by one thread at a time: from the first batch on only
        // the writer uses it, until it has written the last. Declared before the readers,
        // which are told to quit and joined first, whatever ends the scan.
        std::optional<BatchWriter<std::vector<ReadFile>>> writer;
        struct Readers {
            ReadQueue& queue;
            std::vector<std::jthread> threads;
            ~Readers() {
                queue.quit();
                threads.clear();
            }
        } readers{queue, {}};
        const auto publish = [&](std::vector<const AudioFile*> files) {
            if (!writer) {
                writer.emplace([this](std::vector<ReadFile>& batch) { write(batch); });
                // The first batch is a whole one, or the only one.
                const std::size_t count = std::min<std::size_t>(cores, files.size());
                for (std::size_t i = 0; i < count; ++i) readers.threads.emplace_back([&] { queue.serve(read); });
            }
            queue.add(std::move(files));
        };
        const auto deliver = [&](ReadQueue::Batch& done) {
            std::vector<ReadFile> batch;
            batch.reserve(done.files.size());
            for (std::size_t i = 0; i < done.files.size(); ++i) {
                const AudioFile& file = *done.files[i];
                ReadQueue::Slot& slot = done.slots[i];
                if (!slot.item) {
                    // A file that was fine before keeps its item. One that holds no audio is
                    // not read again while its size and time stay; one that could not be
                    // read (no permission, an I/O error) is tried again next time.
                    const bool notAudio = slot.error == kNotReadableAudio;
                    unreadableFile(file.path, std::move(slot.error), notAudio ? &file : nullptr);
                    continue;
                }
                LibraryItem& item = *slot.item;
                if (!item.artwork) item.artwork = coverOf(file);
                item.addedDate = added;
                batch.push_back(ReadFile{&file, std::move(item)});
            }
            writer->push(std::move(batch));
        };

        std::vector<const AudioFile*> found, pending;  // pending from `start` on: to be read
        std::size_t start = 0;
        std::unique_ptr<ReadQueue::Batch> done;
        bool walkOver = false, unreachableTold = false;
        std::int64_t readBefore = progress_.readCount();
        // Woken at least every tick to tell how many files have been read.
        while (queue.next(found, done, walkOver, options_.stop, kProgressInterval)) {
            // A batch read is written, stop or not: what a stop keeps is what was read before it.
            if (done) {
                deliver(*done);
                done.reset();
            }
            progress_.found(found.size());
            progress_.readTo(readBefore + static_cast<std::int64_t>(queue.filesRead()));
            checkStop();
            if (stopped) throw Cancelled();
            for (const AudioFile* file : found) classify(*file, pending);
            if (walkOver && !unreachableTold) {
                unreachableTold = true;
                for (auto& [path, reason] : walk_.unreachable) {
                    if (auto it = known_.find(path); it != known_.end()) it->second.seen = true;
                    unreadableFile(path, "couldn't read this file: " + reason);
                }
            }
            std::size_t out = queue.batchesOut();
            for (std::size_t left; out < kBatchesAhead && (left = pending.size() - start) > 0 &&
                                   (left >= kBatchSize || walkOver);
                 ++out) {
                const auto first = pending.begin() + static_cast<std::ptrdiff_t>(start);
                const std::size_t count = std::min(left, kBatchSize);
                publish(std::vector<const AudioFile*>(first, first + static_cast<std::ptrdiff_t>(count)));
                start += count;
            }
            if (start == pending.size()) pending.clear(), start = 0;
        }
        checkStop();
        if (writer) {
            progress_.readTo(readBefore + static_cast<std::int64_t>(queue.filesRead()));
            writer->finish();
        }
    }

    struct ReadFile {
        const AudioFile* file;
        LibraryItem item;
    };

    // Only known_ is read here, which nothing changes while files are read; of the report,
    // only the counts this alone writes.
    void write(std::vector<ReadFile>& batch) {
        db_.transaction([&] {
            for (ReadFile& r : batch) {
                const AudioFile& file = *r.file;
                LibraryItem& item = r.item;
                auto it = known_.find(file.path);
                if (it != known_.end()) {
                    item.persistentId = it->second.pid;
                    ++report_.updated;
                } else {
                    item.persistentId = db_.newPersistentId();
                    ++report_.added;
                }
                d_.putItem(item, rootId_, file.size, file.mtime, /*keepHistory=*/true);
            }
        });
        // Copied from the log into the file now and then, on this thread, so that the scan's
        // end has only its last few batches to copy and wait for the disk over. Each copy
        // waits for the disk twice, which costs more than writing a batch does: not after
        // every batch. A reader holding pages of the log may keep some back; they are copied
        // at the next copy or at the end.
        if (++batchesWritten_ % kBatchesPerCheckpoint == 0) {
            sqlite3_wal_checkpoint_v2(db_.handle(), nullptr, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
        }
    }

    void finish() {
        db_.transaction([&] {
            for (const auto& [pid, artwork] : artworkChanges_) {
                sqlite::Use s(d_.statement("UPDATE items SET artwork_kind = ?2, artwork_path = ?3 WHERE persistent_id = ?1"));
                s->bind(1, pid);
                if (artwork) {
                    s->bind(2, static_cast<std::int64_t>(artwork->kind));
                    s->bind(3, artwork->path);
                }
                s->run();
            }
            for (const auto& [location, k] : known_) {
                if (k.seen || underAny(location, walk_.unreadable)) continue;
                sqlite::Use s(d_.statement("DELETE FROM items WHERE persistent_id = ?1"));
                s->bind(1, k.pid);
                s->run();
                ++report_.removed;
            }
            updatePlaylists();
            updateUnreadable();
        });
    }

    struct KnownPlaylist {
        std::int64_t rowId = 0;
        std::uint64_t pid = 0;
        PlaylistKind kind = PlaylistKind::regular;
        bool kept = false;
    };

    // The row of the playlist or folder made from sourcePath: updated when it exists
    // (keeping its persistent ID and place), else added. Returns its persistent ID.
    std::uint64_t keepPlaylist(const std::string& sourcePath, PlaylistKind kind, const std::string& name,
                               std::optional<std::uint64_t> parent, const std::vector<std::uint64_t>* items) {
        auto it = playlists_.find(sourcePath);
        if (it != playlists_.end() && it->second.kind == kind) {
            it->second.kept = true;
            sqlite::Use s(d_.statement(
                "UPDATE playlists SET name = ?2, parent_id = ?3 WHERE id = ?1 AND (name IS NOT ?2 OR parent_id IS NOT ?3)"));
            s->bind(1, it->second.rowId);
            s->bind(2, name);
            s->bind(3, parent);
            s->run();
            if (items) d_.replacePlaylistItems(it->second.rowId, *items);
            return it->second.pid;
        }
        PlaylistRecord p;
        p.persistentId = db_.newPersistentId();
        p.name = name;
        p.kind = kind;
        p.parentId = parent;
        if (items) p.items = *items;
        const std::int64_t rowId = d_.addPlaylist(p, rootId_, sourcePath);
        playlists_.insert_or_assign(sourcePath, KnownPlaylist{rowId, p.persistentId, kind, true});
        return p.persistentId;
    }

    std::uint64_t folderFor(const std::string& dir) {
        if (dir == root_) return 0;
        const std::size_t slash = dir.rfind('/');
        const std::string parentDir = dir.substr(0, slash);
        const std::uint64_t parent = folderFor(parentDir);
        return keepPlaylist(dir, PlaylistKind::folder, fileNameText(std::string_view(dir).substr(slash + 1)),
                            parent ? std::optional(parent) : std::nullopt, nullptr);
    }

    std::optional<std::uint64_t> itemOf(const PlaylistEntry& entry) {
        sqlite::Use s(d_.statement("SELECT persistent_id FROM items WHERE location = ?1"));
        for (const std::filesystem::path& file : entry.files) {
            s->bind(1, file);
            if (s->step()) return s->unsignedInteger(0);
            s->reset();
        }
        return std::nullopt;
    }

    static std::string missingReason(const PlaylistEntry& entry) {
        const bool exists = std::any_of(entry.files.begin(), entry.files.end(), [](const std::filesystem::path& file) {
            struct stat st {};
            return ::stat(file.c_str(), &st) == 0;
        });
        return exists ? "not in the library" : "no such file";
    }

    // The unreadable files stored for this root become the ones this scan found, but for
    // those in folders it could not read (their items were kept too).
    void updateUnreadable() {
        for (const auto& [path, entry] : storedUnreadable_) {
            if (unreadable_.contains(path) || underAny(path, walk_.unreadable)) continue;
            sqlite::Use s(d_.statement("DELETE FROM unreadable_files WHERE path = ?1"));
            s->bind(1, path);
            s->run();
        }
        for (const auto& [path, entry] : unreadable_) {
            if (auto it = storedUnreadable_.find(path); it != storedUnreadable_.end() && it->second == entry) continue;
            sqlite::Use s(d_.statement(
                "INSERT INTO unreadable_files(path, root, reason, file_size, file_mtime) VALUES(?1, ?2, ?3, ?4, ?5) "
                "ON CONFLICT(path) DO UPDATE SET root = excluded.root, reason = excluded.reason, "
                "file_size = excluded.file_size, file_mtime = excluded.file_mtime"));
            s->bind(1, path);
            s->bind(2, rootId_);
            s->bind(3, entry.reason);
            s->bind(4, entry.size);
            s->bind(5, entry.mtime);
            s->run();
        }
    }

    void updatePlaylists() {
        {
            sqlite::Use s(d_.statement("SELECT source_path, id, persistent_id, kind FROM playlists WHERE root = ?1"));
            s->bind(1, rootId_);
            while (s->step())
                playlists_.emplace(s->text(0), KnownPlaylist{s->integer(1), s->unsignedInteger(2),
                                                             static_cast<PlaylistKind>(s->integer(3)), false});
        }
        for (const std::string& file : walk_.playlistFiles) {
            std::string error;
            bool tooLarge = false;
            const std::optional<std::string> text = readPlaylistText(file, error, tooLarge);
            if (!text) {
                unreadableFile(file, std::move(error));
                // Too large to read is no playlist: an empty one would stand for it on the
                // phone. Any other failure (an I/O error) keeps the entries it had.
                if (tooLarge) continue;
            }
            std::vector<std::uint64_t> items;
            if (text) {
                std::int64_t missing = 0;
                forEachPlaylistEntry(*text, std::filesystem::path(file).parent_path(), [&](const PlaylistEntry& entry) {
                    if (const std::optional<std::uint64_t> item = itemOf(entry)) {
                        items.push_back(*item);
                        return;
                    }
                    // A count and the first few: a playlist of a million missing lines
                    // costs no more to report than one of ten.
                    if (++missing <= static_cast<std::int64_t>(ScanReport::kMissingEntriesKept))
                        report_.missingEntries.push_back(
                            MissingPlaylistEntry{file, entry.line, entry.text, missingReason(entry)});
                });
                if (missing > 0) report_.missingCounts.push_back(MissingPlaylistLines{file, missing});
                ++report_.playlists;
            }
            const std::size_t slash = file.rfind('/');
            const std::string dir = file.substr(0, slash);
            const std::uint64_t parent = folderFor(dir);
            std::string_view name = std::string_view(file).substr(slash + 1);
            name = name.substr(0, name.rfind('.'));
            keepPlaylist(file, PlaylistKind::regular, fileNameText(name), parent ? std::optional(parent) : std::nullopt,
                         text ? &items : nullptr);
        }
        for (const auto& [source, p] : playlists_) {
            if (p.kept || underAny(source, walk_.unreadable)) continue;
            sqlite::Use s(d_.statement("DELETE FROM playlists WHERE id = ?1"));
            s->bind(1, p.rowId);
            s->run();
        }
    }

    LibraryDatabase& db_;
    LibraryDatabase::Impl& d_;
    std::int64_t rootId_;
    std::string root_;
    std::vector<std::string> nested_;
    const ScanOptions& options_;
    ScanReport& report_;
    ProgressReporter& progress_;
    Walk walk_;
    TextStore knownLocations_;
    std::unordered_map<std::string_view, KnownItem> known_;  // by location, kept in knownLocations_
    std::vector<std::pair<std::uint64_t, std::optional<ArtworkLocation>>> artworkChanges_;
    std::size_t batchesWritten_ = 0;  // by the writer alone
    std::map<std::string, KnownPlaylist> playlists_;
    struct Unreadable {
        std::string reason;
        std::optional<std::int64_t> size, mtime;  // of an audio file that was measured
        bool operator==(const Unreadable&) const = default;
    };
    std::map<std::string, Unreadable> unreadable_;  // what this scan found, by path
    // What the database holds for this root (loaded with known_), by path.
    std::unordered_map<std::string, Unreadable> storedUnreadable_;
};

}  // namespace

std::filesystem::path LibraryScanner::defaultMusicFolder() { return defaultMusicFolder(environment::process()); }

std::filesystem::path LibraryScanner::defaultMusicFolder(const GetEnv& getenv) {
    return environment::userDirectory(getenv, "MUSIC").value_or(environment::homeFolder(getenv) / "Music");
}

ScanOptions LibraryScanner::optionsFor(const GetEnv& getenv, std::stop_token stop) {
    ScanOptions options;
    options.defaultFolder = defaultMusicFolder(getenv);
    options.stop = std::move(stop);
    options.getenv = getenv;
    return options;
}

std::optional<std::filesystem::path> LibraryScanner::defaultFolderToStore(const ScanOptions& options) {
    std::filesystem::path folder = options.defaultFolder.empty() ? defaultMusicFolder() : options.defaultFolder;
    std::error_code error;
    if (!folder.is_absolute() || !std::filesystem::is_directory(folder, error)) return std::nullopt;
    return folder;
}

bool LibraryScanner::isAudioExtension(std::string_view extension) {
    return audioExtensions().contains(lowercased(extension));
}

namespace {

// A scan's batches are committed without waiting for the disk: after a crash the file is
// still whole (the write-ahead log sees to that), and what the last batches held is found
// again by the next scan. The writer copies each batch from the log into the file on its
// own thread (see RootScan::write), so the log is not left to copy itself at a commit the
// scan waits for: it may only do so once it has grown to 10,000 pages (40 MB). At the end
// what is left is copied once. Other changes keep waiting for the disk.
class RelaxedSync {
public:
    explicit RelaxedSync(LibraryDatabase& db) : db_(db) {
        sqlite::exec(db.handle(), db.path(), "PRAGMA synchronous = NORMAL; PRAGMA wal_autocheckpoint = 10000");
    }
    ~RelaxedSync() {
        // Readers of the database may hold pages of the log: what they hold is copied later.
        sqlite3_exec(db_.handle(), "PRAGMA wal_autocheckpoint = 1000; PRAGMA wal_checkpoint(PASSIVE); PRAGMA synchronous = FULL",
                     nullptr, nullptr, nullptr);
    }
    RelaxedSync(const RelaxedSync&) = delete;
    RelaxedSync& operator=(const RelaxedSync&) = delete;

private:
    LibraryDatabase& db_;
};

}  // namespace

ScanReport LibraryScanner::scan(LibraryDatabase& database, const ScanOptions& options) {
    const RelaxedSync relaxed(database);
    if (database.roots().empty()) {
        if (const auto folder = defaultFolderToStore(options)) database.addRoot(*folder);
    }
    ScanReport report;
    ProgressReporter progress(options.progress);
    const std::vector<std::filesystem::path> roots = database.roots();
    for (const std::filesystem::path& root : roots) {
        const std::optional<std::int64_t> id = database.impl().rootId(root);
        if (!id) continue;
        std::vector<std::string> nested;
        for (const std::filesystem::path& other : roots)
            if (under(other.string(), root.string())) nested.push_back(other.string());
        RootScan(database, *id, root.string(), std::move(nested), options, report, progress).run();
    }
    progress.end();
    return report;
}

}  // namespace zorbits
