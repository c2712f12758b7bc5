// A sync run of twenty 20 MB uploads with three at a time against the same run one at a
// time, through SyncRunner and one PhoneClient to zorbits-phone over loopback. The figure
// is the time of three at a time over one at a time: below 1, concurrency pays.
#include "phone_bench_support.h"
#include "zorbits/sync/sync_runner.h"

int main() {
    using namespace zorbits;
    bench::UploadSetup setup(20'000'000);
    PhoneClient& client = *setup.client;
    SyncPlan plan;
    for (int i = 0; i < 20; ++i) plan.uploads.push_back(bench::uploadOf(setup.file, fmt::format("00000000000052{:02X}", i)));
    plan.bytesNeeded = plan.bytesToSend();

    const auto timedRun = [&](std::int64_t concurrency) {
        const double t = bench::seconds([&] {
            const SyncReport report = SyncRunner::run(plan, client, concurrency, [](const SyncProgress&) {});
            if (report.uploaded != 20) throw std::runtime_error("the run did not upload every file");
        });
        for (const SyncPlan::Upload& u : plan.uploads) client.deleteTrack(u.track.pid);
        return t;
    };
    // By turns, each going first every other round; the best round of each counts.
    std::vector<double> one, three;
    for (int round = 0; round < 4; ++round) {
        if (round % 2 == 0) {
            one.push_back(timedRun(1));
            three.push_back(timedRun(3));
        } else {
            three.push_back(timedRun(3));
            one.push_back(timedRun(1));
        }
    }
    const double t1 = *std::min_element(one.begin(), one.end()), t3 = *std::min_element(three.begin(), three.end());
    std::fprintf(stderr, "one at a time %.3f s (%.0f MB/s), three at a time %.3f s (%.0f MB/s)\n", t1, 400 / t1, t3,
                 400 / t3);
    std::printf("figure runner_3_vs_1: %.2f x (goal <= 0.6)\n", t3 / t1);
    return 0;
}
