// For the record: the first scan of 100,000 small tagged files (the tree scan_vs_taglib
// uses, five times over) into a fresh database, with a warm cache; the better of two runs.
#include "library_bench_support.h"
#include "zorbits/library/scanner.h"

int main() {
    using namespace zorbits;
    bench::Scratch scratch;
    const auto music = scratch.path() / "Music";
    bench::makeTaggedTree(music, 100000);
    int run = 0;
    std::int64_t added = 0;
    const auto firstScan = [&] {
        LibraryDatabase db(scratch.path() / fmt::format("library-{}.db", run++));
        db.addRoot(music);
        added += LibraryScanner::scan(db).added;
    };
    firstScan();  // warms the cache
    const double scanMs = bench::bestOfTurns(2, firstScan, [] {}).first;
    if (added != 3 * 100000) throw std::runtime_error("a scan missed files");
    fmt::print("figure scan_100k_s: {:.1f} s (first scan of 100,000 small tagged files)\n", scanMs / 1000);
}
