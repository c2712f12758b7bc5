// Many syncs in one process, as the desktop app runs them all day: the whole road of the
// sync session against zorbits-phone over real TLS, the library's songs real files. The
// memory the process holds must not grow from one sync to the next.
#include "zorbits/sync/sync_session.h"

#include "support/sim_phone.h"
#include "support/temp_dir.h"
#include "zorbits/pairing/file_secret_store.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <fstream>
#include <malloc.h>

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ZORBITS_ASAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define ZORBITS_ASAN 1
#endif
#ifdef ZORBITS_ASAN
// The sanitizer's allocator's own count (its header does not come with every compiler).
extern "C" std::size_t __sanitizer_get_current_allocated_bytes();
#endif

namespace zorbits {
namespace {

// Bytes the process has allocated and not freed.
std::size_t heapInUse() {
#ifdef ZORBITS_ASAN
    return __sanitizer_get_current_allocated_bytes();
#else
    const struct mallinfo2 info = ::mallinfo2();
    return info.uordblks + info.hblkhd;
#endif
}

// The phone has no plays to bring back here; the writer is never given any.
class NoWriter final : public MusicAppWriter {
public:
    std::set<std::string> apply(const std::vector<StatChange>&, std::chrono::system_clock::time_point) override {
        return {};
    }
};

TEST(SyncSoakTest, ALongRunOfSyncsHoldsMemoryFlat) {
    test::SimPhoneProcess phone(ZORBITS_PHONE_PROGRAM);
    const Zorbits::Exchange exchange = phone.pairing();
    const std::shared_ptr<PhoneApi> client = std::make_shared<PhoneClient>(
        phone.baseURL(), PhoneClient::Trust::pinned(exchange.fingerprint), exchange.token);

    const test::TempDir dir("zorbits-soak");
    PairingStore store(dir.path() / "store", std::make_unique<FileSecretStore>(dir.path() / "store" / "tokens"));
    PairedPhone record;
    record.phoneId = phone.id();
    record.name = "Pixel";
    record.keyFingerprintHex = std::string(64, 'a');
    record.sync = SyncSettings{true, {}, {}};
    store.save(record, Bytes(32, 1));

    // A library of songs whose files are on disk, and a playlist of all of them.
    MusicLibrary library;
    LibraryPlaylist all;
    all.pid = "PL1";
    all.name = "All";
    for (int n = 0; n < 300; ++n) {
        LibraryTrack t;
        t.pid = pidString(0x5000 + static_cast<std::uint64_t>(n));
        t.title = "Song " + std::to_string(n);
        t.artist = "Artist " + std::to_string(n % 20);
        t.album = "Album " + std::to_string(n % 40);
        t.durationMs = 200'000;
        t.fileURL = (dir.path() / (t.pid + ".mp3")).string();
        std::ofstream(t.fileURL, std::ios::binary) << std::string(512 + n, static_cast<char>(n));
        all.trackPids.push_back(t.pid);
        library.tracks[t.pid] = std::move(t);
    }
    library.playlists.push_back(all);

    SyncSession::Services services;
    services.loadLibrary = [&](LibraryScan, std::stop_token) { return LiveLibrary{library, std::nullopt, std::nullopt, std::nullopt}; };
    services.connect = [&](std::stop_token) {
        return SyncSession::Connection{*store.phone(record.phoneId), client, "USB (Pixel)", [] {}};
    };
    services.makeWriter = [](const PairedPhone&) -> std::unique_ptr<MusicAppWriter> { return std::make_unique<NoWriter>(); };
    services.makeArtwork = [] { return nullptr; };
    const SyncSession session(services, store);
    SyncSession::Options options;
    options.libraryScan = LibraryScan::skip;

    const SyncSession::Outcome first = session.run(options);
    ASSERT_TRUE(first.report);
    ASSERT_EQ(first.report->uploaded, 300);

    // Settled after a few syncs (pools, caches, the allocator's own); flat from there on.
    for (int i = 0; i < 5; ++i) session.run(options);
    const std::size_t settled = heapInUse();
    for (int i = 0; i < 30; ++i) {
        const SyncSession::Outcome again = session.run(options);
        ASSERT_TRUE(again.report);
        EXPECT_EQ(again.report->uploaded, 0);
    }
    const std::size_t after = heapInUse();
    EXPECT_LT(after, settled + (1u << 20)) << "settled at " << settled << " bytes, " << after << " after 30 more syncs";
}

}  // namespace
}  // namespace zorbits
