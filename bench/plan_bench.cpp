// Planner figures: planning 100,000 selected songs against a 100,000-entry manifest
// beside std::sort of the same 100,000 phone paths (the yardstick: what ordering them costs),
// and TrackPaths::assign alone with a 20% share of non-ASCII names.
#include "tools/demo_library.h"
#include "zorbits/planner/sync_planner.h"
#include "zorbits/planner/track_paths.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <vector>

namespace {

template <class F>
double timedMs(F&& f) {
    const auto start = std::chrono::steady_clock::now();
    f();
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

double median(std::vector<double> times) {
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

}  // namespace

int main() {
    using namespace zorbits;
    const std::size_t songs = 100000;
    const demo::Generated g = demo::generate(songs, 0.2);
    std::vector<const LibraryTrack*> tracks;
    for (const auto& [pid, t] : g.library.tracks) tracks.push_back(&t);
    std::vector<std::string> paths;
    for (const auto& [pid, path] : TrackPaths::assign(tracks)) paths.push_back(path);

    const SyncSettings everything{true, {}, {}};
    std::size_t sink = 0;
    // Plan and sort runs alternate, so that both see the same machine.
    std::vector<double> planTimes, sortTimes, assignTimes;
    for (int run = 0; run < 9; ++run) {
        planTimes.push_back(timedMs([&] {
            const SyncPlan plan = SyncPlanner::plan(g.library, everything, g.manifest, demo::generatedInfo, nullptr);
            sink += plan.uploads.size();
        }));
        sortTimes.push_back(timedMs([&] {
            std::vector<std::string> copy = paths;
            std::sort(copy.begin(), copy.end());
            sink += copy.size();
        }));
        assignTimes.push_back(timedMs([&] { sink += TrackPaths::assign(tracks).size(); }));
    }
    const double planMs = median(planTimes), sortMs = median(sortTimes), assignMs = median(assignTimes);
    fmt::print("plan 100k: {:.1f} ms, sort 100k paths: {:.1f} ms\n", planMs, sortMs);
    fmt::print("figure plan_vs_sort: {:.1f} x (goal <= 3)\n", planMs / sortMs);
    fmt::print("figure assign_100k: {:.1f} ms (20% non-ASCII)\n", assignMs);
    return sink == 0 ? 1 : 0;
}
