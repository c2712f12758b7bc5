// Shared by the desktop model's figures: zorbits-phone on loopback reached "over USB"
// through the fake adb (its device list names one phone, its forward prints the phone's
// port), a pairing store with that phone paired, and an AppModel over them on a
// QCoreApplication. The environment (ZORBITS_ADB, FAKE_ADB_DIR, HOME) is set before any
// thread starts.
#pragma once

#include "library_bench_support.h"
#include "phone_bench_support.h"

#include "desktop/model/app_model.h"
#include "zorbits/library/database.h"
#include "zorbits/pairing/file_secret_store.h"
#include "zorbits/pairing/zorbits.h"

#include <fmt/format.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

#include <cstdlib>
#include <functional>

namespace zorbits::bench {

// Runs the event loop until `done` holds (asked every 20 ms) or `seconds` have passed;
// false on time-out.
inline bool spinUntil(const std::function<bool()>& done, double seconds = 300) {
    if (done()) return true;
    QEventLoop loop;
    QTimer check;
    QElapsedTimer clock;
    clock.start();
    bool held = false;
    QObject::connect(&check, &QTimer::timeout, [&] {
        if (done()) {
            held = true;
            loop.quit();
        } else if (static_cast<double>(clock.elapsed()) > seconds * 1000) {
            loop.quit();
        }
    });
    check.start(20);
    loop.exec();
    return held;
}

// Runs the event loop, and nothing else of ours, for `seconds`.
inline void idle(double seconds) {
    QEventLoop loop;
    QTimer::singleShot(static_cast<int>(seconds * 1000), Qt::PreciseTimer, &loop, &QEventLoop::quit);
    loop.exec();
}

// Puts `count` songs whose files are not on disk into the library, in one transaction: a
// large library's rows for the model to read, plan and show, without a tree to scan.
inline void addSongsNotOnDisk(LibraryDatabase& db, std::uint64_t count) {
    db.transaction([&] {
        for (std::uint64_t i = 1; i <= count; ++i) {
            LibraryItem item;
            item.persistentId = 0x3000000000000000ull + i * 7919;
            item.title = fmt::format("Far song {}", i);
            item.location = fmt::format("/nonexistent/Far {:03}/Album {:02}/{:03} Far song {}.mp3", i % 500, i % 20,
                                        i % 100, i);
            item.artist = LibraryItem::Artist{fmt::format("Far {:03}", i % 500), std::nullopt};
            item.album = {fmt::format("Album {:02}", i % 20), fmt::format("Far {:03}", i % 500), std::nullopt,
                          std::nullopt, 1, 1, 12, false};
            item.trackNumber = static_cast<std::int64_t>(i % 100);
            item.totalTime = 215000;
            db.putItem(item);
        }
    });
}

struct DesktopSetup {
    explicit DesktopSetup(const std::filesystem::path& root)
        : adbDir(root / "adb"), phoneDir(root / "phone"), storeDir(root / "store") {
        std::filesystem::create_directories(adbDir);
        std::filesystem::create_directories(root / "home");
        setenv("ZORBITS_ADB", ZORBITS_FAKE_ADB, 1);
        setenv("FAKE_ADB_DIR", adbDir.c_str(), 1);
        setenv("HOME", (root / "home").c_str(), 1);
        setenv("XDG_MUSIC_DIR", (root / "home").c_str(), 1);
        phone.emplace(std::string(ZORBITS_BINARY_DIR) + "/src/simphone/zorbits-phone",
                      test::SimPhoneProcess::Options{{"--total-bytes", "1000000000000", "--free-bytes", "900000000000"},
                                                     phoneDir,
                                                     {},
                                                     false});
        phone->control("POST", "/pairing", Json{{"code", "123456"}});
        const std::string port = std::to_string(phone->port());
        std::ofstream(adbDir / "devices.out")
            << "List of devices attached\nBENCH1  device usb:1-1 product:p model:Bench_Phone device:p transport_id:1\n\n";
        std::ofstream(adbDir / "forward.out") << port << "\n";
        store = std::make_shared<PairingStore>(storeDir, std::make_unique<FileSecretStore>(storeDir / "tokens"));
        // Paired as the app pairs: the facade over the USB route, with the code the phone shows.
        const Zorbits zorbits(store);
        const PhoneEndpoint endpoint = zorbits.open(Transport::usb("BENCH1"));
        phoneId = zorbits.pair(endpoint, "123456").phoneId;
    }

    desktop::AppModel::Options options(const std::filesystem::path& library) const {
        desktop::AppModel::Options o;
        o.store = store;
        o.libraryPath = library;
        o.watchWiFi = false;  // no DNS-SD daemon of its own here
        return o;
    }

    std::filesystem::path adbDir, phoneDir, storeDir;
    std::optional<test::SimPhoneProcess> phone;
    std::shared_ptr<PairingStore> store;
    std::string phoneId;
};

}  // namespace zorbits::bench
