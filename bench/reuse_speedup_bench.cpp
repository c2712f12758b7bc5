// What connection reuse buys: 1,000 sequential deleteTrack calls on one PhoneClient
// against 1,000 calls each on a fresh client (a new connection and TLS handshake), to
// zorbits-phone over loopback.
#include "phone_bench_support.h"

int main() {
    using namespace zorbits;
    bench::PhoneScratch scratch;
    bench::RunningPhone phone(scratch.path() / "phone");
    constexpr int kCalls = 1000;
    const auto pid = [](int i) { return fmt::format("{:016X}", 0xE000000000000000ull + static_cast<unsigned>(i)); };

    std::vector<double> reused, fresh;
    for (int round = 0; round < 3; ++round) {
        reused.push_back(bench::seconds([&] {
            const auto client = phone.client();
            for (int i = 0; i < kCalls; ++i) client->deleteTrack(pid(i));
        }));
        fresh.push_back(bench::seconds([&] {
            for (int i = 0; i < kCalls; ++i) phone.client()->deleteTrack(pid(i));
        }));
    }
    const double r = bench::median(reused), f = bench::median(fresh);
    std::fprintf(stderr, "one client %.3f s, fresh clients %.3f s\n", r, f);
    std::printf("figure reuse_speedup: %.1f x (goal >= 5)\n", f / r);
    return 0;
}
