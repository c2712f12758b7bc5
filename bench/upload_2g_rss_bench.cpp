// Peak memory of this process over one 2 GB track upload to zorbits-phone (a separate
// process) on loopback: the body streams from the file, so it stays flat.
#include "phone_bench_support.h"

#include <sys/resource.h>

int main() {
    using namespace zorbits;
    bench::UploadSetup setup(2'000'000'000, bench::Fill::sparse);
    const auto& client = setup.client;
    const auto upload = bench::uploadOf(setup.file, "00000000000000D1");
    std::int64_t last = 0;
    const double s = bench::seconds([&] { client->uploadTrack(upload, 0, [&](std::int64_t sent) { last = sent; }); });
    if (last != upload.size) throw std::runtime_error("upload incomplete");
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    std::fprintf(stderr, "2 GB in %.1f s\n", s);
    std::printf("figure upload_2g_rss: %.1f MB (goal <= 64)\n", static_cast<double>(usage.ru_maxrss) / 1024.0);
    return 0;
}
