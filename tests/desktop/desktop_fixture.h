// Shared by the desktop tests and screenshots: an AppModel over a private ZORBITS_HOME
// (file secrets, nothing polled, no Wi-Fi watcher), paired records put in with
// store.save, a small library of real files, and helpers to find widgets by text.
#pragma once

#include "desktop/model/app_model.h"
#include "support/temp_dir.h"
#include "zorbits/model/library.h"
#include "zorbits/pairing/file_secret_store.h"
#include "zorbits/pairing/pairing_store.h"

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QSignalSpy>
#include <QTest>
#include <QWidget>

#include <chrono>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace zorbits::desktop::test {

// 2026-12-30 14:05:00 UTC and 2025-03-01, fixed so texts and screenshots do not move.
inline std::chrono::sys_seconds lastSyncTime() { return std::chrono::sys_seconds{std::chrono::seconds{1798639500}}; }
inline std::chrono::sys_seconds pairedTime() { return std::chrono::sys_seconds{std::chrono::seconds{1740787200}}; }

class DesktopFixture {
public:
    explicit DesktopFixture(std::map<std::string, std::string> env = {}) : env_(std::move(env)) {
        store_ = std::make_shared<PairingStore>(home_.path(), std::make_unique<FileSecretStore>(home_ / "tokens"));
        env_.emplace("ZORBITS_HOME", home_.path().string());
        // USB through the fake adb, which lists no device (CTest gives it an empty answers
        // folder): a missing tool would be passed over for the real adb, whose server takes
        // the user's port 5037 and sees the phones plugged into this machine.
        env_.emplace("ZORBITS_ADB", ZORBITS_FAKE_ADB);
    }

    // The model, made on first use (after the records the test saved).
    AppModel& model() {
        if (!model_) {
            AppModel::Options options;
            options.store = store_;
            options.libraryPath = home_ / "library.db";
            options.getenv = [this](const char* name) -> const char* {
                const auto it = env_.find(name);
                return it == env_.end() ? nullptr : it->second.c_str();
            };
            options.usbPollInterval = std::chrono::hours(1);
            options.watchWiFi = false;
            options.scanAtStart = scanAtStart;
            model_ = std::make_unique<AppModel>(std::move(options));
        }
        return *model_;
    }
    PairingStore& store() { return *store_; }
    // Whether start() scans the music folders before its read (set before model()).
    bool scanAtStart = false;
    const std::filesystem::path& home() const { return home_.path(); }

    PairedPhone pair(const std::string& id, const std::string& name, std::optional<SyncSettings> sync = std::nullopt,
                     std::optional<std::chrono::sys_seconds> lastSync = std::nullopt) {
        PairedPhone phone;
        phone.phoneId = id;
        phone.name = name;
        phone.keyFingerprintHex = std::string(64, 'a');
        phone.pairedAt = pairedTime();
        phone.sync = sync;
        phone.lastSync = lastSync;
        const std::vector<std::uint8_t> token(32, 7);
        store_->save(phone, token);
        if (model_) model_->rebuildRows();
        return phone;
    }

    // A library whose songs are real files of `bytesPerSong` bytes: artists with their song
    // counts, and playlists (name, smart, the first n songs of the library).
    struct PlaylistSpec {
        std::string name;
        bool smart = false;
        int songs = 0;
    };
    std::shared_ptr<const MusicLibrary> library(const std::vector<std::pair<std::string, int>>& artists,
                                                const std::vector<PlaylistSpec>& playlists = {}, int bytesPerSong = 1000) {
        auto library = std::make_shared<MusicLibrary>();
        std::vector<std::string> order;
        int n = 0;
        const auto dir = home_ / "music";
        std::filesystem::create_directories(dir);
        for (const auto& [artist, count] : artists) {
            for (int i = 0; i < count; ++i, ++n) {
                LibraryTrack track;
                track.pid = pidString(static_cast<std::uint64_t>(0x1000 + n));
                track.title = artist + " song " + std::to_string(i + 1);
                track.artist = artist;
                track.fileURL = (dir / (track.pid + ".mp3")).string();
                std::ofstream(track.fileURL, std::ios::binary) << std::string(static_cast<std::size_t>(bytesPerSong), 'x');
                order.push_back(track.pid);
                library->tracks.emplace(track.pid, std::move(track));
            }
        }
        int p = 0;
        for (const auto& wanted : playlists) {
            LibraryPlaylist playlist;
            playlist.pid = pidString(static_cast<std::uint64_t>(0x900000 + p++));
            playlist.name = wanted.name;
            playlist.isSmart = wanted.smart;
            for (int i = 0; i < wanted.songs && i < static_cast<int>(order.size()); ++i) playlist.trackPids.push_back(order[i]);
            library->playlists.push_back(std::move(playlist));
        }
        return library;
    }

private:
    zorbits::test::TempDir home_{"zorbits-desktop"};
    std::map<std::string, std::string> env_;
    std::shared_ptr<PairingStore> store_;
    std::unique_ptr<AppModel> model_;
};

// The visible label whose text is exactly `text` (or null).
inline QLabel* findLabel(QWidget* root, const QString& text) {
    for (QLabel* label : root->findChildren<QLabel*>())
        if (label->text() == text && label->isVisibleTo(root)) return label;
    return nullptr;
}

inline QAbstractButton* findButton(QWidget* root, const QString& text) {
    for (QAbstractButton* button : root->findChildren<QAbstractButton*>())
        if (button->text() == text && button->isVisibleTo(root)) return button;
    return nullptr;
}

}  // namespace zorbits::desktop::test
