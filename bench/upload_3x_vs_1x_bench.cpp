// Three concurrent 200 MB uploads on one PhoneClient against one upload alone, to
// zorbits-phone over loopback. The figure is the aggregate throughput of three over one.
#include "phone_bench_support.h"

#include <thread>

int main() {
    using namespace zorbits;
    bench::UploadSetup setup(200'000'000);
    const auto& client = setup.client;
    std::vector<SyncPlan::Upload> uploads;
    for (int i = 0; i < 3; ++i) uploads.push_back(bench::uploadOf(setup.file, "00000000000000C" + std::to_string(i)));
    const auto clear = [&] {
        for (const auto& u : uploads) client->deleteTrack(u.track.pid);
    };

    const auto alone = [&] {
        const double t = bench::seconds([&] { client->uploadTrack(uploads[0], 0, [](std::int64_t) {}); });
        clear();
        return t;
    };
    const auto together = [&] {
        const double t = bench::seconds([&] {
            std::vector<std::thread> threads;
            for (const auto& u : uploads) threads.emplace_back([&] { client->uploadTrack(u, 0, [](std::int64_t) {}); });
            for (auto& t : threads) t.join();
        });
        clear();
        return t;
    };
    // The best round of each counts.
    const auto [one, three] = bench::byTurns(4, alone, together);
    const double t1 = *std::min_element(one.begin(), one.end()), t3 = *std::min_element(three.begin(), three.end());
    std::fprintf(stderr, "one %.3f s (%.0f MB/s), three %.3f s (%.0f MB/s)\n", t1, 200 / t1, t3, 600 / t3);
    std::printf("figure upload_3x_vs_1x: %.2f x (goal >= 1)\n", 3 * t1 / t3);
    return 0;
}
