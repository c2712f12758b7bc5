// One 200 MB track upload over loopback to zorbits-phone: PhoneClient::uploadTrack beside
// curl (a separate process) sending the same file with the same headers to the same phone,
// by turns. The figure is our throughput over curl's.
#include "phone_bench_support.h"

int main() {
    using namespace zorbits;
    bench::UploadSetup setup(200'000'000);
    const auto& phone = *setup.phone;
    const auto& client = setup.client;
    const SyncPlan::Upload ours = bench::uploadOf(setup.file, "00000000000000B1");
    const SyncPlan::Upload theirs = bench::uploadOf(setup.file, "00000000000000B2");
    const bench::CurlUpload curl(setup.scratch.path(), phone, theirs);

    const auto viaClient = [&] {
        const double t = bench::seconds([&] { client->uploadTrack(ours, 0, [](std::int64_t) {}); });
        client->deleteTrack(ours.track.pid);
        return t;
    };
    const auto viaCurl = [&] {
        const double t = curl.run().wallSeconds;
        client->deleteTrack(theirs.track.pid);
        return t;
    };
    // The best round of each counts, as other work on the machine only ever slows a round down.
    const auto [a, b] = bench::byTurns(6, viaClient, viaCurl);
    const double oursS = *std::min_element(a.begin(), a.end()), curlS = *std::min_element(b.begin(), b.end());
    std::fprintf(stderr, "ours %.3f s (%.0f MB/s), curl %.3f s (%.0f MB/s)\n", oursS, 200 / oursS, curlS, 200 / curlS);
    std::printf("figure upload_vs_curl: %.2f x (goal >= 0.9)\n", curlS / oursS);
    return 0;
}
