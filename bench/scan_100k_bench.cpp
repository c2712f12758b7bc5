// The first scan of 100,000 small tagged files (the tree scan_vs_taglib uses, five times
// over) into a fresh database, with a warm cache, on the cores there are up to eight; the
// better of two runs.
#include "library_bench_support.h"
#include "zorbits/library/scanner.h"

int main() {
    using namespace zorbits;
    bench::Scratch scratch;
    const auto music = scratch.path() / "Music";
    bench::makeTaggedTree(music, 100000);
    const unsigned threads = bench::scanThreads();
    int run = 0;
    std::int64_t added = 0;
    const auto firstScan = [&] {
        LibraryDatabase db(scratch.path() / fmt::format("library-{}.db", run++));
        db.addRoot(music);
        ScanOptions options;
        options.threads = threads;
        added += LibraryScanner::scan(db, options).added;
    };
    firstScan();  // warms the cache
    const double scanMs = bench::bestOfTurns(2, firstScan, [] {}).first;
    if (added != 3 * 100000) throw std::runtime_error("a scan missed files");
    fmt::print("scan_100k: {} threads ({} cores here)\n", threads, std::thread::hardware_concurrency());
    fmt::print("figure scan_100k_s: {:.2f} s (goal <= 1.2)\n", scanMs / 1000);
}
