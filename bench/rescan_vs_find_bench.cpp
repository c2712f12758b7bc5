// Incremental rescan of 20,000 unchanged files, as each sync runs it before its library
// read (the live library's scan, opening the database by its path), beside a plain stat
// walk of the same tree (find -printf of size, time and path), both with a warm cache.
#include "library_bench_support.h"
#include "zorbits/library/live_library.h"
#include "zorbits/library/scanner.h"

int main() {
    using namespace zorbits;
    bench::Scratch scratch;
    const auto music = scratch.path() / "Music";
    bench::makeTaggedTree(music, 20000);
    LibraryDatabase db(scratch.path() / "library.db");
    db.addRoot(music);
    const ScanReport first = LibraryScanner::scan(db);
    if (first.added != 20000) throw std::runtime_error("first scan found " + std::to_string(first.added));

    std::int64_t unchanged = 0;
    const auto [rescanMs, findMs] = bench::bestOfTurns(
        9, [&] { unchanged += scanMusicFolders(db.path()).value_or(ScanReport{}).unchanged; },
        [&] { bench::run("find '" + music.string() + "' -printf '%s %T@ %p\\n' >/dev/null"); });
    if (unchanged != 9 * 20000) throw std::runtime_error("a rescan opened files");
    fmt::print("rescan 20k unchanged: {:.1f} ms, find -printf: {:.1f} ms\n", rescanMs, findMs);
    fmt::print("figure rescan_vs_find: {:.2f} x (goal <= 1.2)\n", rescanMs / findMs);
}
