// One 200 MB track upload over loopback to zorbits-phone: PhoneClient::uploadTrack beside
// curl (a separate process) sending the same file with the same headers to the same phone,
// by turns. The figure is our throughput over curl's.
#include "phone_bench_support.h"

#include <cstdlib>

#include <fcntl.h>
#include <unistd.h>

int main() {
    using namespace zorbits;
    bench::UploadSetup setup(200'000'000);
    const auto& scratch = setup.scratch;
    const auto& file = setup.file;
    const auto& phone = *setup.phone;
    const auto& client = setup.client;
    const SyncPlan::Upload ours = bench::uploadOf(file, "00000000000000B1");
    const SyncPlan::Upload theirs = bench::uploadOf(file, "00000000000000B2");

    // The token goes to curl in a private file, never on its command line.
    const auto headers = scratch.path() / "curl-headers";
    {
        const int fd = ::open(headers.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        const TrackHeader h{theirs.path, theirs.size, theirs.sourceModified, theirs.track.title, theirs.track.artist,
                            theirs.track.durationMs};
        const std::string text = "Authorization: Bearer " + base64UrlNoPad(phone.token()) + "\r\nZorbits-Track: " +
                                 base64(asBytes(json::compact(Json(h)))) +
                                 "\r\nContent-Type: application/octet-stream\r\nExpect:\r\n";
        if (fd < 0 || ::write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size())) return 1;
        ::close(fd);
    }
    const auto status = scratch.path() / "curl-status";
    const std::string curl = fmt::format("curl -sk --http1.1 -o /dev/null -w '%{{http_code}}' -H @'{}' -T '{}' '{}' > '{}'",
                                         headers.string(), file.string(),
                                         phone.baseURL() + "/v1/tracks/" + theirs.track.pid, status.string());

    const auto viaClient = [&] {
        const double t = bench::seconds([&] { client->uploadTrack(ours, 0, [](std::int64_t) {}); });
        client->deleteTrack(ours.track.pid);
        return t;
    };
    const auto viaCurl = [&] {
        const double t = bench::seconds([&] {
            if (std::system(curl.c_str()) != 0) throw std::runtime_error("curl failed");
        });
        std::ifstream in(status);
        std::string code;
        in >> code;
        if (code != "204" && code != "200") throw std::runtime_error("curl got " + code);
        client->deleteTrack(theirs.track.pid);
        return t;
    };
    // By turns, each going first every other round; the best round of each counts, as
    // other work on the machine only ever slows a round down.
    std::vector<double> a, b;
    for (int round = 0; round < 6; ++round) {
        if (round % 2 == 0) {
            a.push_back(viaClient());
            b.push_back(viaCurl());
        } else {
            b.push_back(viaCurl());
            a.push_back(viaClient());
        }
    }
    const double oursS = *std::min_element(a.begin(), a.end()), curlS = *std::min_element(b.begin(), b.end());
    std::fprintf(stderr, "ours %.3f s (%.0f MB/s), curl %.3f s (%.0f MB/s)\n", oursS, 200 / oursS, curlS, 200 / curlS);
    std::printf("figure upload_vs_curl: %.2f x (goal >= 0.9)\n", curlS / oursS);
    return 0;
}
