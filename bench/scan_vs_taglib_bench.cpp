// First scan of 20,000 small tagged files (into a fresh database each run) beside TagLib
// reading the same tags and duration in a bare loop, both with a warm cache: once with one
// thread each (scan_vs_taglib), once with the same number of threads each, the cores there
// are up to eight (scan_vs_taglib_threads).
#include "library_bench_support.h"
#include "zorbits/library/scanner.h"

int main() {
    using namespace zorbits;
    bench::Scratch scratch;
    const auto music = scratch.path() / "Music";
    const std::vector<std::filesystem::path> files = bench::makeTaggedTree(music, 20000);

    std::size_t sink = 0;
    int run = 0;
    const auto firstScan = [&](unsigned threads) {
        LibraryDatabase db(scratch.path() / fmt::format("library-{}.db", run++));
        db.addRoot(music);
        ScanOptions options;
        options.threads = threads;
        sink += static_cast<std::size_t>(LibraryScanner::scan(db, options).added);
    };
    sink += bench::bareTagLibLoop(files, 1);  // warm the cache for both
    const auto [scanMs, taglibMs] =
        bench::bestOfTurns(7, [&] { firstScan(1); }, [&] { sink += bench::bareTagLibLoop(files, 1); });
    fmt::print("first scan 20k: {:.1f} ms, bare TagLib loop: {:.1f} ms (1 thread each)\n", scanMs, taglibMs);
    fmt::print("figure scan_vs_taglib: {:.2f} x (goal <= 1.2)\n", scanMs / taglibMs);

    const unsigned threads = bench::scanThreads();
    const auto [parallelScanMs, parallelTaglibMs] = bench::bestOfTurns(
        7, [&] { firstScan(threads); }, [&] { sink += bench::bareTagLibLoop(files, threads); });
    fmt::print("first scan 20k: {:.1f} ms, bare TagLib loop: {:.1f} ms ({} threads each, {} cores here)\n",
               parallelScanMs, parallelTaglibMs, threads, std::thread::hardware_concurrency());
    fmt::print("figure scan_vs_taglib_threads: {:.2f} x (goal <= 1.2)\n", parallelScanMs / parallelTaglibMs);
    return sink == 0 ? 1 : 0;
}
