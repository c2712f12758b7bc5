// figure ui_stall_ms: the longest gap between two ticks of a 10 ms timer on the GUI
// thread while an AppModel starts with a 100,000-song library (2,000 real tagged files
// in a scanned music folder, 98,000 more songs of other artists whose files are not on
// this computer), sizes the entire library's selection, and syncs the 2,000 songs to
// zorbits-phone over the fake adb's forward. Nothing that grows with the library or the
// network may run on the GUI thread.
#include "desktop_bench_support.h"

#include "zorbits/library/database.h"
#include "zorbits/library/scanner.h"

int main(int argc, char** argv) {
    using namespace zorbits;
    using Clock = std::chrono::steady_clock;
    bench::Scratch scratch;
    bench::DesktopSetup setup(scratch.path());
    const auto libraryFile = scratch.path() / "library.db";
    {
        bench::makeTaggedTree(scratch.path() / "music", 2000);
        LibraryDatabase db(libraryFile);
        db.addRoot(scratch.path() / "music");
        LibraryScanner::scan(db);
        bench::addSongsNotOnDisk(db, 98000);
    }

    QCoreApplication app(argc, argv);
    desktop::AppModel model(setup.options(libraryFile));
    SyncSettings twoThousand;
    for (int a = 0; a < 20; ++a) twoThousand.artists.push_back(fmt::format("Artist {}", a));
    model.setSettings(twoThousand, setup.phoneId);

    double longestMs = 0;
    Clock::time_point last = Clock::now();
    const Clock::time_point origin = Clock::now();
    std::vector<std::pair<double, double>> gaps;  // (at s, gap ms) of every gap over 30 ms
    QTimer ticker;
    ticker.setTimerType(Qt::PreciseTimer);
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        const Clock::time_point now = Clock::now();
        const double gap = std::chrono::duration<double, std::milli>(now - last).count();
        longestMs = std::max(longestMs, gap);
        if (gap > 30) gaps.emplace_back(std::chrono::duration<double>(now - origin).count(), gap);
        last = now;
    });
    ticker.start(10);
    last = Clock::now();

    const auto phaseStart = Clock::now();
    const auto since = [](Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); };
    model.start();
    if (!bench::spinUntil([&] {
            const auto* row = model.row(setup.phoneId);
            return model.library() && row && app::connected(*row);
        })) {
        std::fprintf(stderr, "no library or no phone\n");
        return 1;
    }
    const double started = since(phaseStart);

    std::optional<desktop::SelectionSize> size;
    SyncSettings entire;
    entire.entireLibrary = true;
    model.selectionSize(entire, &model, [&](desktop::SelectionSize s) { size = s; });
    bench::spinUntil([&] { return size.has_value(); });
    const double sized = since(phaseStart);

    bool ended = false;
    QObject::connect(&model, &desktop::AppModel::syncEnded, [&] { ended = true; });
    model.sync(*model.row(setup.phoneId));
    bench::spinUntil([&] { return ended; }, 600);
    const double synced = since(phaseStart);
    ticker.stop();

    const app::SyncState state = model.syncState(setup.phoneId);
    const auto* finished = std::get_if<app::SyncState::Finished>(&state.value);
    std::fprintf(stderr, "%zu songs; started %.1f s, entire library sized at %.1f s (%lld songs), synced at %.1f s: %s\n",
                 model.library()->tracks.size(), started, sized, static_cast<long long>(size ? size->songs : -1), synced,
                 finished ? finished->summary.c_str() : "the sync did not finish");
    for (const auto& [at, gap] : gaps) std::fprintf(stderr, "  gap of %.1f ms at %.2f s\n", gap, at);
    if (!finished) return 1;
    std::printf("figure ui_stall_ms: %.1f ms (goal <= 50)\n", longestMs);
    return 0;
}
