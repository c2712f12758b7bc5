// Songs of other formats through the desktop app: a real .ogg made with ffmpeg in a music
// folder the model scans, zorbits-phone reached at its address, and the phone's detail
// view whose Music tab holds the choice. Off, the song is left out as of an unsupported
// format; on, it reaches the phone as the cached .m4a, the footer reading "Converting 1 of
// 1: …" while it is made, and the views' library stays the one read without conversion.
#include "desktop/model/app_model.h"
#include "desktop/views/phone_detail.h"
#include "support/sim_phone.h"
#include "support/temp_dir.h"
#include "zorbits/core/process.h"
#include "zorbits/library/database.h"
#include "zorbits/pairing/file_secret_store.h"
#include "zorbits/sync/conversion_settings.h"

#include <QCheckBox>
#include <QLabel>
#include <QSignalSpy>
#include <QTest>

#include <fstream>
#include <map>

using namespace zorbits;
using namespace zorbits::desktop;

namespace {

constexpr const char* kCode = "246810";

std::string readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Two seconds of a tone in Ogg Vorbis with its title, artist and album.
void makeOgg(const std::filesystem::path& dest, const std::string& title) {
    std::filesystem::create_directories(dest.parent_path());
    const auto ffmpeg = Ffmpeg::locate(environment::process());
    QVERIFY2(ffmpeg, "ffmpeg is not installed (scripts/setup installs it)");
    const ProcessResult made = runProcess(
        ffmpeg->path, {"-nostdin", "-hide_banner", "-loglevel", "error", "-f", "lavfi", "-i", "sine=frequency=440:duration=2",
                       "-c:a", "libvorbis", "-metadata", "title=" + title, "-metadata", "artist=The Artist", "-metadata",
                       "album=The Album", "-f", "ogg", "-y", "file:" + dest.string()});
    QVERIFY2(made.succeeded(), made.err.c_str());
}

}  // namespace

class ConversionITest : public QObject {
    Q_OBJECT

    std::unique_ptr<test::TempDir> dir;
    std::shared_ptr<PairingStore> store;
    std::map<std::string, std::string> env;

    std::filesystem::path music() const { return dir->path() / "music"; }
    std::filesystem::path cache() const { return dir->path() / "cache" / "zorbits" / "converted"; }

    AppModel::Options options() {
        AppModel::Options o;
        o.store = store;
        o.libraryPath = dir->path() / "library.db";
        o.getenv = [this](const char* name) -> const char* {
            if (const auto it = env.find(name); it != env.end()) return it->second.c_str();
            return std::getenv(name);
        };
        o.watchWiFi = false;
        o.usbPollInterval = std::chrono::hours(1);
        return o;
    }

    // The phone at its address, paired, with the entire library chosen.
    static void pairAtAddress(AppModel& model, const test::SimPhoneProcess& phone) {
        model.start();
        std::optional<std::optional<std::string>> result;
        model.connectByAddress("127.0.0.1", phone.port(), &model, [&](std::optional<std::string> e) { result = e; });
        QTRY_VERIFY_WITH_TIMEOUT(result.has_value(), 20000);
        QCOMPARE(*result, std::optional<std::string>());
        phone.control("POST", "/pairing", Json{{"code", kCode}});
        result.reset();
        model.pair(*model.row(phone.id()), kCode, &model, [&](std::optional<std::string> e) { result = e; });
        QTRY_VERIFY_WITH_TIMEOUT(result.has_value(), 30000);
        QCOMPARE(*result, std::optional<std::string>());
        model.setSettings(SyncSettings{true, {}, {}}, phone.id());
        QTRY_VERIFY_WITH_TIMEOUT(model.library() != nullptr, 20000);
    }

    static std::optional<SyncState::Finished> waitForFinish(AppModel& model, const std::string& id) {
        QSignalSpy ended(&model, &AppModel::syncEnded);
        if (!ended.wait(120000)) return std::nullopt;
        const SyncState state = model.syncState(id);
        const auto* finished = std::get_if<SyncState::Finished>(&state.value);
        return finished ? std::optional<SyncState::Finished>(*finished) : std::nullopt;
    }

    // The phone's songs: path -> file bytes.
    static std::map<std::string, std::string> onPhone(const test::SimPhoneProcess& phone) {
        std::map<std::string, std::string> out;
        const Json state = phone.control("GET", "/state");
        for (const Json& track : state["tracks"]) {
            const std::string path = track["path"].get<std::string>();
            out[path] = readFile(phone.dataDir() / "music" / path);
        }
        return out;
    }

private slots:
    void init() {
        dir = std::make_unique<test::TempDir>();
        store = std::make_shared<PairingStore>(dir->path() / "store",
                                               std::make_unique<FileSecretStore>(dir->path() / "store" / "tokens"));
        env = {{"XDG_CACHE_HOME", (dir->path() / "cache").string()}};
        LibraryDatabase(dir->path() / "library.db").addRoot(music());
        std::filesystem::create_directories(music() / "Album");
        std::filesystem::copy_file(std::filesystem::path(ZORBITS_FIXTURES_DIR) / "library" / "tone.mp3",
                                   music() / "Album" / "01 One.mp3");
        makeOgg(music() / "Album" / "02 Two.ogg", "Two");
    }

    void cleanup() {
        store.reset();
        dir.reset();
    }

    void oggIsLeftOutUntilTheMusicTabTurnsConversionOn() {
        test::SimPhoneProcess phone(ZORBITS_PHONE_BINARY, {{"--name", "Pixel 8"}, dir->path() / "phone", {}, false});
        AppModel model(options());
        pairAtAddress(model, phone);
        PhoneDetail detail(model, *model.row(phone.id()));
        detail.resize(900, 640);
        detail.show();
        QVERIFY(!detail.convertBox()->isChecked());

        // Off: as ever, the .ogg is reported and left out.
        model.sync(*model.row(phone.id()));
        const auto off = waitForFinish(model, phone.id());
        QVERIFY(off);
        QVERIFY2(off->summary.starts_with("1 song added ("), off->summary.c_str());
        QCOMPARE(off->problems, std::vector<std::string>{"Two: unsupported format (.ogg)"});
        QCOMPARE(onPhone(phone).size(), std::size_t(1));
        QVERIFY(!std::filesystem::exists(cache()));

        // On, through the Music tab: stored for the next sync, which converts the song.
        detail.convertBox()->click();
        QVERIFY(ConversionSettings(store->directory()).converts(phone.id()));
        QStringList footer;
        connect(&model, &AppModel::syncStatesChanged, this, [&] { footer << detail.progressLabel()->text(); });
        model.sync(*model.row(phone.id()));
        const auto on = waitForFinish(model, phone.id());
        disconnect(&model, nullptr, this, nullptr);
        QVERIFY(on);
        QVERIFY2(on->summary.starts_with("1 song added ("), on->summary.c_str());
        QVERIFY(on->problems.empty());
        QVERIFY2(footer.contains(QString::fromUtf8("Converting 1 of 1: Two")), qPrintable(footer.join(" | ")));

        // The phone holds the cached conversion byte for byte, under the song's path.
        std::string cached;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(cache()))
            if (entry.path().extension() == ".m4a") cached = readFile(entry.path());
        QVERIFY(!cached.empty());
        const auto songs = onPhone(phone);
        QCOMPARE(songs.size(), std::size_t(2));
        const auto converted = std::find_if(songs.begin(), songs.end(), [](const auto& s) { return s.first.ends_with("Two.m4a"); });
        QVERIFY(converted != songs.end());
        QVERIFY(converted->second == cached);
        // The views' snapshot is the library read without conversion.
        QCOMPARE(model.library()->tracks.size(), std::size_t(1));
        QCOMPARE(model.library()->skipped.size(), std::size_t(1));
        QVERIFY(model.library()->convertible.empty());

        // Again: nothing to convert, nothing to send.
        model.sync(*model.row(phone.id()));
        const auto again = waitForFinish(model, phone.id());
        QVERIFY(again);
        QCOMPARE(again->summary, std::string("Everything was already up to date."));
    }
};

QTEST_MAIN(ConversionITest)
#include "conversion_itest.moc"
