// The phone client against the simulated phone, where a well-behaved phone serves: a stop
// in the middle of an upload and the resume that finishes it, and a sync's mix of
// uploads and other calls at once on one client.
#include "simphone/sim_phone_fixture.h"

#include <gtest/gtest.h>

#include <thread>

namespace zorbits::simphone::test {
namespace {

class ClientAgainstSimPhone : public SimPhoneFixture {};

TEST_F(ClientAgainstSimPhone, StopDuringAnUploadCancelsItAndTheResumeFinishesTheFile) {
    start();
    const auto client = pairedClient(openAndPair());
    const auto u = upload("00000000000000C1", "Artist/Album/01 Long.flac", 3 * 1024 * 1024);
    std::stop_source stop;
    EXPECT_THROW(client->uploadTrack(
                     u, 0, [&](std::int64_t sent) { if (sent >= 512 * 1024) stop.request_stop(); }, stop.get_token()),
                 Cancelled);

    const Manifest m = client->manifest();
    EXPECT_TRUE(m.tracks.empty());
    const std::int64_t from = m.partial.empty() ? 0 : m.partial[0].received;
    ASSERT_LT(from, u.size);
    std::int64_t last = 0;
    client->uploadTrack(u, from, [&](std::int64_t sent) { last = sent; });
    EXPECT_EQ(last, u.size - from);
    EXPECT_EQ(contents(dir.path() / "phone" / "music" / u.path), contents(u.track.fileURL));
    EXPECT_EQ(client->manifest().tracks.size(), 1u);
}

TEST_F(ClientAgainstSimPhone, UploadsAndOtherCallsRunAtOnceOnOneClient) {
    start();
    const auto client = pairedClient(openAndPair());
    std::vector<SyncPlan::Upload> uploads;
    for (int i = 0; i < 3; ++i) {
        uploads.push_back(upload("00000000000000D" + std::to_string(i), "Artist/Album/0" + std::to_string(i) + ".mp3",
                                 1024 * 1024 + static_cast<std::size_t>(i)));
    }
    std::vector<std::thread> threads;
    for (const auto& u : uploads) threads.emplace_back([&] { client->uploadTrack(u, 0, [](std::int64_t) {}); });
    for (int i = 0; i < 3; ++i) {
        threads.emplace_back([&] {
            client->info();
            client->deleteTrack("00000000000000EE");
            client->stats(0);
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(client->manifest().tracks.size(), 3u);
    for (const auto& u : uploads) {
        EXPECT_EQ(contents(dir.path() / "phone" / "music" / u.path), contents(u.track.fileURL)) << u.path;
    }
}

}  // namespace
}  // namespace zorbits::simphone::test
