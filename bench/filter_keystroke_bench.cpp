// The Music tab of a 100,000-song library with 5,000 artists: how long one keystroke in
// the artist search field, and one tick of an artist's checkbox, take from the key press
// to the repainted window (the events it posts processed). Median of 50 of each.
// Prints: figure filter_keystroke_ms: MS ms (goal <= 16)
//         figure tick_artist_ms: MS ms (goal <= 16)
// (key press to repainted window), the GUI thread's whole busy time per action, and, as
// the yardstick of the same run, one pass of the one-off containment test over every
// artist name.
#include "desktop/model/app_model.h"
#include "desktop/views/phone_detail.h"
#include "desktop/views/search_field.h"
#include "desktop/views/selection_list.h"
#include "zorbits/core/text.h"
#include "zorbits/pairing/file_secret_store.h"

#include <QApplication>
#include <QKeyEvent>
#include <QListView>
#include <QTest>

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

using namespace zorbits;
using namespace zorbits::desktop;

namespace {

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

template <class F>
double timeMs(F&& f) {
    const auto start = std::chrono::steady_clock::now();
    f();
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

// 5,000 names from 50 first and 100 second words, some with diacritics, 20 songs each.
std::shared_ptr<MusicLibrary> makeLibrary() {
    const std::vector<std::string> first = {
        "Anna", "Björk", "Carlos", "Dora", "Émile", "Fela", "Greta", "Hugo", "Inés", "Jonas", "Kofi", "Lena", "Mário",
        "Nina", "Oskar", "Paula", "Quinn", "Rosa", "Søren", "Tomás", "Ursula", "Vera", "Wim", "Xavier", "Yara", "Zoë",
        "The", "Los", "Les", "Die", "Mikko", "Noor", "Olu", "Pia", "Ravi", "Sana", "Theo", "Uma", "Vik", "Wanda",
        "Ximena", "Yusuf", "Zeno", "Ada", "Bea", "Cyd", "Dax", "Eli", "Fay", "Gus"};
    const std::vector<std::string> second = {
        "Orchestra", "Band", "Quartet", "Brothers", "Sisters", "Collective", "Ensemble", "Trio", "Project", "Experience",
        "Müller", "Nakamura", "Okafor", "Petrov", "Quispe", "Rossi", "Schmidt", "Tanaka", "Ubeda", "Vargas", "Weiß",
        "Xu", "Yilmaz", "Zhang", "Abbott", "Baker", "Costa", "Dubois", "Evans", "Fischer", "García", "Hansen", "Ivanova",
        "Jensen", "Kowalski", "López", "Martin", "Nielsen", "O'Brien", "Popescu", "Quinn", "Rodríguez", "Silva", "Thomas",
        "Urban", "Vasquez", "Walker", "Xiong", "Young", "Zimmermann", "Allen", "Brown", "Clark", "Davis", "Edwards",
        "Foster", "Green", "Harris", "Irwin", "Johnson", "King", "Lewis", "Moore", "Nash", "Owens", "Parker", "Reed",
        "Scott", "Turner", "Underwood", "Vaughn", "White", "Xander", "York", "Zane", "Atlas", "Beacon", "Comet", "Delta",
        "Echo", "Falcon", "Glacier", "Harbor", "Island", "Jungle", "Kingdom", "Lagoon", "Meadow", "Nebula", "Ocean",
        "Prairie", "Quarry", "River", "Summit", "Tundra", "Upland", "Valley", "Willow", "Yonder", "Zenith"};
    auto library = std::make_shared<MusicLibrary>();
    int n = 0;
    for (const auto& a : first)
        for (const auto& b : second)
            for (int i = 0; i < 20; ++i, ++n) {
                LibraryTrack track;
                track.pid = pidString(static_cast<std::uint64_t>(0x100000 + n));
                track.title = fmt::format("Song {}", n);
                track.artist = a + " " + b;
                track.fileURL = "/nonexistent/zorbits-bench/" + track.pid + ".mp3";
                library->tracks.emplace(track.pid, std::move(track));
            }
    return library;
}

}  // namespace

int main(int argc, char** argv) {
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication app(argc, argv);
    std::string pattern = (std::filesystem::temp_directory_path() / "zorbits-bench-XXXXXX").string();
    if (!mkdtemp(pattern.data())) return 1;
    const std::filesystem::path home = pattern;
    int result = 0;
    {
        auto store = std::make_shared<PairingStore>(home, std::make_unique<FileSecretStore>(home / "tokens"));
        PairedPhone phone;
        phone.phoneId = "P1";
        phone.name = "Bench phone";
        phone.keyFingerprintHex = std::string(64, 'a');
        phone.sync = SyncSettings{};
        const std::vector<std::uint8_t> token(32, 7);
        store->save(phone, token);
        AppModel::Options options;
        options.store = store;
        options.libraryPath = home / "library.db";
        options.getenv = [](const char*) -> const char* { return nullptr; };
        options.watchWiFi = false;
        options.scanAtStart = false;
        options.usbPollInterval = std::chrono::hours(1);
        AppModel model(options);
        const auto library = makeLibrary();
        model.setLibraryForTesting(library);
        PhoneDetail detail(model, *model.row("P1"));
        detail.resize(860, 560);
        detail.show();
        QCoreApplication::processEvents();
        if (detail.artistList()->rowCount() != 5000) {
            fmt::print(stderr, "filter_keystroke: expected 5,000 artists, got {}\n", detail.artistList()->rowCount());
            result = 1;
        }

        // Each action is timed twice: to the repainted window (the posted events, the
        // repaint among them, processed: the frame) and to the idle GUI thread (timers too,
        // the stored selection among them). The next action comes after a pause, as a
        // user's would, so the selection sizes computed meanwhile are not counted.
        std::vector<double> keyFrames, keyBusy, tickFrames, tickBusy;
        const auto measure = [&](auto&& action, std::vector<double>& frames, std::vector<double>& busy) {
            const auto start = std::chrono::steady_clock::now();
            action();
            QCoreApplication::sendPostedEvents();
            const auto frame = std::chrono::steady_clock::now();
            QCoreApplication::processEvents();
            const auto idle = std::chrono::steady_clock::now();
            frames.push_back(std::chrono::duration<double, std::milli>(frame - start).count());
            busy.push_back(std::chrono::duration<double, std::milli>(idle - start).count());
            QTest::qWait(30);
        };

        // Typing: words letter by letter, each then erased with Backspace.
        SearchField* field = detail.artistSearch();
        field->setFocus();
        const std::vector<QString> words = {"mari", "bey", "the", "söre", "oc", "an", "zen", "quin"};
        for (const QString& word : words) {
            for (const QChar c : word)
                measure(
                    [&] {
                        // A key event carrying the letter, as a keyboard layout with it sends.
                        QKeyEvent press(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, QString(c));
                        QKeyEvent release(QEvent::KeyRelease, Qt::Key_unknown, Qt::NoModifier, QString(c));
                        QApplication::sendEvent(field, &press);
                        QApplication::sendEvent(field, &release);
                    },
                    keyFrames, keyBusy);
            for (int i = 0; i < word.size(); ++i) measure([&] { QTest::keyClick(field, Qt::Key_Backspace); }, keyFrames, keyBusy);
            if (keyFrames.size() >= 50) break;
        }
        keyFrames.resize(std::min<std::size_t>(keyFrames.size(), 50));
        keyBusy.resize(keyFrames.size());

        // Ticking: the row under the keyboard cursor, toggled with Space, across the list.
        QListView* view = detail.artistView();
        for (int i = 0; i < 50; ++i) {
            const QModelIndex index = detail.artistList()->index((i * 97) % 5000);
            view->setCurrentIndex(index);
            view->scrollTo(index);
            QCoreApplication::processEvents();
            measure([&] { QTest::keyClick(view, Qt::Key_Space); }, tickFrames, tickBusy);
        }
        if (detail.settings().artists.size() != 50) {
            fmt::print(stderr, "filter_keystroke: expected 50 ticked artists, got {}\n", detail.settings().artists.size());
            result = 1;
        }

        // The yardstick: one filtering pass testing each name with a searcher of its own.
        const auto& artists = model.artists();
        std::vector<double> naive;
        for (int i = 0; i < 5; ++i)
            naive.push_back(timeMs([&] {
                std::size_t hits = 0;
                for (const auto& a : artists) hits += localizedContains(a.name, "mari");
                if (hits == 0) result = 1;
            }));

        fmt::print("figure filter_keystroke_ms: {:.2f} ms (goal <= 16)\n", median(keyFrames));
        fmt::print("figure tick_artist_ms: {:.2f} ms (goal <= 16)\n", median(tickFrames));
        fmt::print("  GUI thread busy per action until idle: keystroke {:.2f} ms, tick {:.2f} ms (the tick stores the selection)\n",
                   median(keyBusy), median(tickBusy));
        fmt::print("  yardstick: one pass of one-off containment tests over 5,000 names takes {:.2f} ms\n", median(naive));
    }
    std::error_code ec;
    std::filesystem::remove_all(home, ec);
    return result;
}
