// First scan of 20,000 small tagged files (into a fresh database each run) beside TagLib
// reading the same tags and duration in a bare loop, both with a warm cache.
#include "library_bench_support.h"
#include "zorbits/library/scanner.h"

int main() {
    using namespace zorbits;
    bench::Scratch scratch;
    const auto music = scratch.path() / "Music";
    const std::vector<std::filesystem::path> files = bench::makeTaggedTree(music, 20000);

    std::size_t sink = 0;
    auto bareLoop = [&] {
        for (const auto& file : files) {
            TagLib::FileRef ref(file.c_str(), true, TagLib::AudioProperties::Average);
            if (ref.isNull() || !ref.audioProperties()) continue;
            const TagLib::PropertyMap tags = ref.file()->properties();
            for (const char* key : {"TITLE", "ARTIST", "ALBUMARTIST", "ALBUM", "TRACKNUMBER", "DISCNUMBER", "DATE",
                                    "GENRE", "COMPOSER", "COMPILATION", "TITLESORT", "ARTISTSORT", "ALBUMARTISTSORT",
                                    "ALBUMSORT"}) {
                auto it = tags.find(key);
                if (it != tags.end() && !it->second.isEmpty()) sink += it->second.front().to8Bit(true).size();
            }
            sink += static_cast<std::size_t>(ref.audioProperties()->lengthInMilliseconds());
        }
    };
    int run = 0;
    auto firstScan = [&] {
        LibraryDatabase db(scratch.path() / fmt::format("library-{}.db", run++));
        db.addRoot(music);
        sink += static_cast<std::size_t>(LibraryScanner::scan(db).added);
    };
    bareLoop();  // warm the cache for both
    const auto [scanMs, taglibMs] = bench::bestOfTurns(7, firstScan, bareLoop);
    fmt::print("first scan 20k: {:.1f} ms, bare TagLib loop: {:.1f} ms\n", scanMs, taglibMs);
    fmt::print("figure scan_vs_taglib: {:.2f} x (goal <= 1.2)\n", scanMs / taglibMs);
    return sink == 0 ? 1 : 0;
}
