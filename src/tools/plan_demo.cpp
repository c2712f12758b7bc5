// zorbits-plan-demo: plans a generated library against a generated phone manifest and
// prints the plan's summary. Usage: zorbits-plan-demo [SONGS]
#include "tools/demo_library.h"
#include "zorbits/core/bytecount.h"
#include "zorbits/planner/sync_planner.h"

#include <fmt/format.h>

#include <chrono>
#include <cstdlib>
#include <iostream>

int main(int argc, char** argv) {
    using namespace zorbits;
    // Text that is no number reads as 0, which plans an empty library.
    const std::size_t songs = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 2000;
    const demo::Generated g = demo::generate(songs);
    // Started after the library is generated, so the time printed covers the planning alone.
    const auto start = std::chrono::steady_clock::now();
    const SyncPlan plan = SyncPlanner::plan(g.library, SyncSettings{true, {}, {}}, g.manifest, demo::generatedInfo, nullptr);
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    std::size_t resumed = 0;
    for (const auto& u : plan.uploads) resumed += u.resumeFrom > 0 ? 1 : 0;
    // For the default 2000 songs, every 50th is a partial upload, which makes 40. The other 1960
    // and 20 stale songs (one per hundred) make 1980 files on the phone.
    fmt::print("Planned {} songs against a phone holding {} files and {} partial uploads in {:.1f} ms.\n", songs,
               g.manifest.tracks.size(), g.manifest.partial.size(), ms);
    fmt::print("  to upload:  {} ({} resumed), {}\n", plan.uploads.size(), resumed, byteCount(plan.bytesToSend()));
    fmt::print("  unchanged:  {}\n", plan.unchanged);
    fmt::print("  to delete:  {}\n", plan.deletes.size());
    fmt::print("  metadata:   {} songs\n", plan.library.size());
    fmt::print("  net growth: {}\n", byteCount(plan.bytesNeeded));
    // front() is undefined on an empty list, and a plan may have nothing to upload.
    if (!plan.uploads.empty()) fmt::print("  first upload: {}\n", plan.uploads.front().path);
    return 0;
}
