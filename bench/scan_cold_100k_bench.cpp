// The first scan of 100,000 small tagged files (the tree scan_100k_s scans) with their
// contents out of the page cache, on the cores there are up to eight; the better of two
// runs. Before each run every file of the tree is written out and dropped from the cache
// (posix_fadvise DONTNEED, which needs no privilege and leaves the other programs' pages
// alone); the folders' entries stay cached. A tree in memory (tmpfs) has no cold state:
// the figure is skipped then, with a note (set TMPDIR to a folder on a disk).
#include "library_bench_support.h"
#include "zorbits/library/scanner.h"

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/vfs.h>
#include <unistd.h>

namespace {

// Drops the contents of every file under `root` from the page cache.
void dropFromCache(const std::filesystem::path& root) {
    const int dir = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0 || ::syncfs(dir) != 0) throw std::runtime_error("couldn't write out " + root.string());
    ::close(dir);
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
        if (!entry.is_regular_file()) continue;
        const int fd = ::open(entry.path().c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) throw std::runtime_error("couldn't open " + entry.path().string());
        ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
        ::close(fd);
    }
}

}  // namespace

int main() {
    using namespace zorbits;
    bench::Scratch scratch;
    struct statfs fs {};
    if (::statfs(scratch.path().c_str(), &fs) == 0 && (fs.f_type == TMPFS_MAGIC || fs.f_type == RAMFS_MAGIC)) {
        fmt::print("figure scan_cold_100k_s: skipped ({} is in memory, so nothing is ever cold there; "
                   "set TMPDIR to a folder on a disk) (goal <= 2.5)\n",
                   scratch.path().parent_path().string());
        return 0;
    }
    const auto music = scratch.path() / "Music";
    bench::makeTaggedTree(music, 100000);
    const unsigned threads = bench::scanThreads();
    int run = 0;
    std::int64_t added = 0;
    double best = 1e300;
    for (int i = 0; i < 2; ++i) {
        dropFromCache(music);
        best = std::min(best, bench::timeMs([&] {
            LibraryDatabase db(scratch.path() / fmt::format("library-{}.db", run++));
            db.addRoot(music);
            ScanOptions options;
            options.threads = threads;
            added += LibraryScanner::scan(db, options).added;
        }));
    }
    if (added != 2 * 100000) throw std::runtime_error("a scan missed files");
    fmt::print("scan_cold_100k: {} threads ({} cores here); the files' contents dropped from the page cache, "
               "the folders' entries cached\n",
               threads, std::thread::hardware_concurrency());
    fmt::print("figure scan_cold_100k_s: {:.2f} s (goal <= 2.5)\n", best / 1000);
}
