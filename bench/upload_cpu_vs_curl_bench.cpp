// The sender's CPU for one 2 GB track upload over loopback to zorbits-phone (a separate
// process): user plus system time of this process around PhoneClient::uploadTrack, beside
// curl's own (from wait4) sending the same file with the same headers to the same phone, by
// turns. The figure is our CPU over curl's; the phone's work counts for neither.
#include "phone_bench_support.h"

int main() {
    using namespace zorbits;
    bench::UploadSetup setup(2'000'000'000, bench::Fill::sparse);
    const auto& client = setup.client;
    const SyncPlan::Upload ours = bench::uploadOf(setup.file, "00000000000000C1");
    const SyncPlan::Upload theirs = bench::uploadOf(setup.file, "00000000000000C2");
    const bench::CurlUpload curl(setup.scratch.path(), *setup.phone, theirs);

    struct Round {
        double wall, cpu;
    };
    const auto viaClient = [&] {
        const double cpu = bench::cpuSecondsOfSelf();
        const double wall = bench::seconds([&] { client->uploadTrack(ours, 0, [](std::int64_t) {}); });
        const Round r{wall, bench::cpuSecondsOfSelf() - cpu};
        client->deleteTrack(ours.track.pid);
        return r;
    };
    const auto viaCurl = [&] {
        const auto run = curl.run();
        client->deleteTrack(theirs.track.pid);
        return Round{run.wallSeconds, run.cpuSeconds};
    };
    // The least CPU of each counts, as other work on the machine (cache and memory traffic)
    // only ever adds to a round.
    const auto [a, b] = bench::byTurns(4, viaClient, viaCurl);
    const auto least = [](const std::vector<Round>& rounds) {
        return *std::min_element(rounds.begin(), rounds.end(), [](auto& x, auto& y) { return x.cpu < y.cpu; });
    };
    const Round oursR = least(a), curlR = least(b);
    for (std::size_t i = 0; i < a.size(); ++i) {
        std::fprintf(stderr, "round %zu: ours %.2f s CPU in %.2f s, curl %.2f s CPU in %.2f s\n", i, a[i].cpu, a[i].wall,
                     b[i].cpu, b[i].wall);
    }
    std::fprintf(stderr, "ours %.2f s CPU (%.0f MB/s), curl %.2f s CPU (%.0f MB/s)\n", oursR.cpu, 2000 / oursR.wall,
                 curlR.cpu, 2000 / curlR.wall);
    std::printf("figure upload_cpu_vs_curl: %.2f x (goal <= 1.1)\n", oursR.cpu / curlR.cpu);
    return 0;
}
