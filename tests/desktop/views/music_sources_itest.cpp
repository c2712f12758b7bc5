// Choosing a music player's library in the desktop app, on the stores the real Strawberry
// and Clementine wrote (the players fixture) at their standard places in a private home:
// a first start offers the player found before "Choose Music Folder…" and takes its songs;
// "Music Sources…" lists the player with its counts, uses it and tells what its read left
// out, takes another player's library chosen elsewhere, refuses a store that is not there
// without changing anything, and stops using it after asking; the app's sync writes the
// phone's plays into the player's store. The chooser answers through
// its test seam. Screenshots, light and dark.
#include "desktop/views/main_window.h"
#include "desktop/views/music_folders_dialog.h"
#include "desktop/views/music_sources_dialog.h"
#include "desktop/views/phone_detail.h"
#include "desktop/views/view_parts.h"
#include "desktop_fixture.h"
#include "screenshots.h"
#include "support/player_stores.h"
#include "support/sim_phone.h"
#include "zorbits/library/database.h"

#include <sqlite3.h>

#include <QMessageBox>
#include <QSignalSpy>
#include <QPushButton>
#include <QStackedWidget>
#include <QStyleFactory>
#include <QTreeWidget>

using namespace zorbits;
using namespace zorbits::desktop;
using namespace zorbits::desktop::test;

namespace {

// Each test that opens a window builds its own TempDir, then a DesktopFixture on playerHome's
// environment, then the window, so destruction in reverse order takes the window down before the
// model it uses. Actions start work that ends later, so a test polls with the QTRY macros, a
// QSignalSpy or a callback's result before it reads the outcome. Outcomes are checked in the
// widgets and, where it matters, in the SQLite files themselves. The chooser, style, locale and
// palette are shared by the whole process and outlast a test unless put back. songCount gives 0
// while no library is loaded, so it can be polled from the start.
std::size_t songCount(AppModel& model) { return model.library() ? model.library()->tracks.size() : 0; }

// A private home with Strawberry's library (as the real program wrote it, and a stream it
// lists, which is no file) at its standard place; no MPD to be found.
std::map<std::string, std::string> playerHome(const zorbits::test::TempDir& home, bool withStrawberry = true) {
    // This directory is both the parent of the copied store and the value of XDG_DATA_HOME below;
    // the two must agree, or the store would not stand where the app searches.
    const std::filesystem::path data = home / "data";
    if (withStrawberry) {
        const std::filesystem::path store = data / "strawberry/strawberry/strawberry.db";
        std::filesystem::create_directories(store.parent_path());
        // The tests work on a copy because the app may write into the store (the sync test expects
        // it to), and the fixture must stay the same for the next test.
        std::filesystem::copy_file(zorbits::test::playerStores() / "stores/strawberry.db", store);
        sqlite3* db = nullptr;
        sqlite3_open(store.c_str(), &db);
        // This fifth row is why the tests expect "5 songs" when the store is listed but only 4
        // songs when it is read: the stream is counted in the store and then left out.
        sqlite3_exec(db, "INSERT INTO songs(title, url) VALUES('Radio', 'http://radio.example/stream')", nullptr, nullptr,
                     nullptr);
        // Closed before the app starts, so the test holds no connection to the store while the app
        // reads or writes it.
        sqlite3_close(db);
    }
    // MPD_HOST names a socket that nothing creates. Without it, an MPD server running on the
    // developer's machine could add a row and upset the exact row counts below.
    return {{"HOME", home.path().native()},
            {"XDG_DATA_HOME", data.native()},
            {"XDG_CONFIG_HOME", (home / "config").native()},
            {"MPD_HOST", (home / "no-mpd.socket").native()}};
}

// The chooser answers `location` while it lives.
struct ChosenStore {
    // The lambda holds its own copy of the location and ignores the kind it is asked for, so the
    // test itself must pair the right file with the right SourceKind.
    explicit ChosenStore(std::optional<std::string> location) {
        setPlayerStoreChooserForTesting([location](QWidget*, SourceKind) { return location; });
    }
    // The seam is a free function's setting, not part of a dialog, so without this reset the
    // answer would carry over into later choices and tests.
    ~ChosenStore() { setPlayerStoreChooserForTesting({}); }
};

// Finds a button by its whole text, for buttons such as "Stop Using" that are not looked up by a
// standard button id. Gives null when none matches.
QAbstractButton* buttonOf(QMessageBox* box, const QString& text) {
    for (QAbstractButton* b : box->buttons())
        if (b->text() == text) return b;
    return nullptr;
}

}  // namespace

// Qt Test runs the private slots in the order they are declared, with initTestCase once before
// them. firstStart stands outside that section so that it is a helper and not a test.
class MusicSourcesITest : public QObject {
    Q_OBJECT

    // A paired phone on USB, the model started without a library, and the window.
    static PhoneDetail* firstStart(DesktopFixture& fixture, std::unique_ptr<MainWindow>& window) {
        // "P1" has to be the same here, in the USB device and in the space: it ties the plugged-in
        // device to the paired phone, so that the window shows a PhoneDetail and not the pair
        // view.
        fixture.pair("P1", "Anna's Pixel", SyncSettings{true, {}, {}});
        AppModel& model = fixture.model();
        model.setUsbDevicesForTesting({{"SER1", UsbPhone{"P1", "Anna's Pixel", std::nullopt}}});
        model.setSpaceForTesting("P1", PhoneSpace{128'000'000'000, 41'000'000'000, 0, "Pixel 8", "1.2.0"});
        model.start();
        // The caller owns the window through the out parameter. The returned detail belongs to the
        // window's side, so it must not be used after the window is gone.
        window = std::make_unique<MainWindow>(model);
        window->show();
        // The cast gives null if the window shows any other kind of detail, so a caller should
        // check it before use.
        return qobject_cast<PhoneDetail*>(window->detail());
    }

private slots:
    void initTestCase() {
        // A fixed style and locale keep the screenshots and the number formats in the compared
        // texts from depending on the machine's settings.
        QApplication::setStyle(QStyleFactory::create("Fusion"));
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    }

    void firstStartOffersThePlayerFound() {
        zorbits::test::TempDir home("zorbits-player-home");
        DesktopFixture fixture(playerHome(home));
        std::unique_ptr<MainWindow> window;
        PhoneDetail* detail = firstStart(fixture, window);
        QVERIFY(detail);
        AppModel& model = fixture.model();
        QTRY_VERIFY(model.libraryUnstarted());
        auto* offer = detail->noMusicState()->findChild<PlayerOffer*>();
        QVERIFY(offer);
        // The offer is empty until the search for players has ended, so this wait must come before
        // offered() is dereferenced below.
        QTRY_VERIFY(offer->offered());
        QCOMPARE(offer->offered()->kind, SourceKind::strawberry);
        QVERIFY(offer->isVisible());
        QCOMPARE(offer->button()->text(), QString("Use Strawberry's Library"));
        // The expected counts come from the same sourceCountsText and the same offer, so this
        // checks that the label shows them, not how they are worded.
        QVERIFY(findLabel(detail, "Strawberry's library on this computer: " + sourceCountsText(*offer->offered())));
        QCOMPARE(detail->noMusicState()->descriptionLabel()->text(),
                 QString("Use your Strawberry library, or choose the folder that holds your music."));
        // Offered before the folder.
        QVERIFY(offer->mapTo(detail, QPoint(0, 0)).y() <
                detail->chooseFolderButton()->mapTo(detail, QPoint(0, 0)).y());

        offer->button()->click();
        // Four, not five: the store's radio stream is no file and does not become a track.
        QTRY_COMPARE_WITH_TIMEOUT(songCount(model), std::size_t(4), 20000);
        QVERIFY(!model.libraryUnstarted());
        QTRY_VERIFY(detail->libraryStack()->currentWidget() != detail->noMusicState());
        // Reads the app's database over a separate read-only connection, which shows that the
        // choice was saved and is not just held in memory by the model.
        const LibraryDatabase database(fixture.home() / "library.db", LibraryDatabase::Mode::readOnly);
        QCOMPARE(chosenSource(database)->kind, SourceKind::strawberry);
    }

    // Without a player's library on this computer the first start is as it was.
    void firstStartWithoutAPlayerOffersTheFolderAlone() {
        zorbits::test::TempDir home("zorbits-player-home");
        DesktopFixture fixture(playerHome(home, false));
        std::unique_ptr<MainWindow> window;
        PhoneDetail* detail = firstStart(fixture, window);
        auto* offer = detail->noMusicState()->findChild<PlayerOffer*>();
        QVERIFY(offer);
        // "No offer" looks the same before the search has ended as after it found nothing. Waiting
        // for listed makes the checks below speak of a finished search, and the spy must exist
        // before the signal comes.
        QSignalSpy listed(offer, &PlayerOffer::listed);
        QVERIFY(listed.wait(10000));
        QVERIFY(!offer->offered());
        // isHidden asks whether the offer itself was hidden; a plain !isVisible would also hold if
        // just a parent were not shown.
        QVERIFY(offer->isHidden());
        QCOMPARE(detail->noMusicState()->descriptionLabel()->text(), QString("Choose the folder that holds your music."));
        QVERIFY(detail->chooseFolderButton()->isVisible());
    }

    void sourcesDialogUsesTellsAndStops() {
        zorbits::test::TempDir home("zorbits-player-home");
        DesktopFixture fixture(playerHome(home));
        AppModel& model = fixture.model();
        model.start();
        QTRY_VERIFY(model.libraryUnstarted());
        MainWindow window(model);
        window.show();
        window.showMusicFolders();
        MusicSourcesDialog* dialog = window.musicSourcesDialog();
        QVERIFY(dialog);
        QCOMPARE(dialog->windowTitle(), QString("Music Sources"));
        QVERIFY(dialog->folders());
        QTRY_COMPARE(dialog->playerList()->topLevelItemCount(), 1);
        QTreeWidgetItem* row = dialog->playerList()->topLevelItem(0);
        QCOMPARE(row->text(0), QString("Strawberry"));
        QCOMPARE(row->text(1), QString::fromStdString((home / "data/strawberry/strawberry/strawberry.db").native()));
        // The list counts the rows in the store, stream included, while the note after use counts
        // the 4 songs taken.
        QVERIFY2(row->text(2).startsWith("5 songs, "), qPrintable(row->text(2)));
        QVERIFY(dialog->useButton()->isEnabled());
        QVERIFY(!dialog->stopButton()->isEnabled());

        // Used: its songs in the library, the stream named as left out.
        QSignalSpy changed(dialog, &MusicSourcesDialog::changed);
        // The spy above is made before the click and serves the whole test: each later wait asks
        // for a further emission, so every operation needs its own wait before the next one
        // starts.
        dialog->useButton()->click();
        // Checked before the event loop runs again, so the click itself has to disable the button,
        // not the end of the read.
        QVERIFY(!dialog->useButton()->isEnabled());  // one at a time
        QVERIFY(changed.wait(20000));
        const QString note = dialog->playerNote()->text();
        QVERIFY2(note.startsWith("Strawberry's library: 4 songs added, "), qPrintable(note));
        QVERIFY2(note.endsWith("\nLeft out:\na song that is no local file: http://radio.example/stream"), qPrintable(note));
        QTRY_COMPARE(songCount(model), std::size_t(4));
        QTRY_COMPARE(dialog->playerList()->topLevelItem(0)->text(0), QString("Strawberry (in use)"));
        // The buttons have changed places since the start: the sole row is now the source in use,
        // so it can be stopped but not used again.
        QVERIFY(!dialog->useButton()->isEnabled());
        QVERIFY(dialog->stopButton()->isEnabled());

        // Another player's library, chosen where the user keeps it.
        const std::filesystem::path elsewhere = home / "backup/clementine.db";
        std::filesystem::create_directories(elsewhere.parent_path());
        std::filesystem::copy_file(zorbits::test::playerStores() / "stores/clementine.db", elsewhere);
        {
            // The block keeps the chooser's answer in place until changed has arrived, then clears
            // it.
            ChosenStore chosen(elsewhere.native());
            dialog->useOther(SourceKind::clementine);
            QVERIFY(changed.wait(20000));
        }
        QVERIFY2(dialog->playerNote()->text().startsWith("Clementine's library: 4 songs added"),
                 qPrintable(dialog->playerNote()->text()));
        // Strawberry's row stays because its store is still found at the standard place, but it
        // loses "(in use)": one player is in use at a time. Clementine is listed with the path
        // chosen for it.
        QTRY_COMPARE(dialog->playerList()->topLevelItemCount(), 2);
        QCOMPARE(dialog->playerList()->topLevelItem(0)->text(0), QString("Strawberry"));
        QCOMPARE(dialog->playerList()->topLevelItem(1)->text(0), QString("Clementine (in use)"));
        QCOMPARE(dialog->playerList()->topLevelItem(1)->text(1), QString::fromStdString(elsewhere.native()));
        // Still 4 and not 8 after "4 songs added": the new player's songs take the place of the
        // former one's.
        QTRY_COMPARE(songCount(model), std::size_t(4));

        // A store that is not there: told, nothing changes.
        {
            ChosenStore chosen((home / "gone/strawberry.db").native());
            dialog->useOther(SourceKind::strawberry);
            // changed is emitted for a failed attempt too, so the same wait works for success and
            // failure.
            QVERIFY(changed.wait(20000));
        }
        QCOMPARE(dialog->playerNote()->text(),
                 QString::fromStdString("Strawberry's library isn't at " + (home / "gone/strawberry.db").native() + "."));
        {
            // The block closes this read-only connection before the test goes on to stop the
            // source, which changes the library.
            const LibraryDatabase database(fixture.home() / "library.db", LibraryDatabase::Mode::readOnly);
            // The failed attempt asked for Strawberry, yet the saved location is still
            // Clementine's: a store is not recorded as chosen when it can't be found.
            QCOMPARE(chosenSource(database)->location, elsewhere.native());
        }
        QCOMPARE(songCount(model), std::size_t(4));

        // Stopped after asking; cancelling changes nothing.
        dialog->confirmStop();
        // confirmStop returns with the box still open instead of blocking until an answer, which
        // is what lets the test click its buttons in the next lines.
        QVERIFY(dialog->stopConfirmation());
        QCOMPARE(dialog->stopConfirmation()->text(), QString("Stop using Clementine's library?"));
        dialog->stopConfirmation()->button(QMessageBox::Cancel)->click();
        // Waits until the cancelled box is gone. Otherwise the check after the second confirmStop
        // could pass on the old box.
        QTRY_VERIFY(!dialog->stopConfirmation());
        dialog->confirmStop();
        QVERIFY(dialog->stopConfirmation());
        buttonOf(dialog->stopConfirmation(), "Stop Using")->click();
        QVERIFY(changed.wait(20000));
        QVERIFY2(dialog->playerNote()->text().startsWith("The library no longer takes Clementine's library: 4 songs"),
                 qPrintable(dialog->playerNote()->text()));
        QTRY_VERIFY(model.libraryUnstarted());
        QCOMPARE(songCount(model), std::size_t(0));
        // Clementine's store lies outside the standard places and was listed while in use, so its
        // row goes; Strawberry's is still found by the search.
        QTRY_COMPARE(dialog->playerList()->topLevelItemCount(), 1);
        QVERIFY(!dialog->stopButton()->isEnabled());
        // Stopping takes the songs out of the library but leaves the player's own file on disk.
        QVERIFY(std::filesystem::exists(elsewhere));

        // The folders' Close closes the whole dialog.
        QAbstractButton* close = findButton(dialog, "Close");
        QVERIFY(close);
        close->click();
        QTRY_VERIFY(!window.musicSourcesDialog());
    }

    // The desktop app's sync puts the phone's plays and rating into Strawberry's own store,
    // as the command line's does (the same write-back, chosen from the library's player).
    void aSyncFromTheAppWritesThePhonesPlaysIntoThePlayer() {
        zorbits::test::TempDir home("zorbits-player-home");
        DesktopFixture fixture(playerHome(home));
        const std::filesystem::path store = home / "data/strawberry/strawberry/strawberry.db";
        AppModel& model = fixture.model();
        model.start();
        // The outer optional says whether the callback has run, the inner one holds its error.
        // Success is therefore an engaged value with an empty inside, which is what the
        // comparisons with an empty optional string expect.
        std::optional<std::optional<std::string>> result;
        model.useSource(SourceKind::strawberry, {}, &model,
                        [&](std::optional<app::UsedSource>, std::optional<std::string> e) { result = e; });
        QTRY_VERIFY_WITH_TIMEOUT(result.has_value(), 20000);
        QCOMPARE(*result, std::optional<std::string>());
        QTRY_COMPARE(songCount(model), std::size_t(4));

        zorbits::test::SimPhoneProcess phone(ZORBITS_PHONE_BINARY, {"--name", "Pixel 8"});
        // Needed before each new request: with the last answer still in place, the wait below
        // would pass at once.
        result.reset();
        model.connectByAddress("127.0.0.1", phone.port(), &model, [&](std::optional<std::string> e) { result = e; });
        QTRY_VERIFY_WITH_TIMEOUT(result.has_value(), 20000);
        QCOMPARE(*result, std::optional<std::string>());
        // The simulated phone is told to open pairing with a known code first, so that the model
        // can then send the same one.
        phone.control("POST", "/pairing", Json{{"code", std::string(zorbits::test::SimPhoneProcess::kCode)}});
        result.reset();
        model.pair(*model.row(phone.id()), std::string(zorbits::test::SimPhoneProcess::kCode), &model,
                   [&](std::optional<std::string> e) { result = e; });
        QTRY_VERIFY_WITH_TIMEOUT(result.has_value(), 30000);
        QCOMPARE(*result, std::optional<std::string>());
        SyncSettings all;
        all.entireLibrary = true;
        model.setSettings(all, phone.id());
        // Gives the summary or a short text saying what went wrong. The QVERIFY macros return
        // without a value and can't be used in a lambda that returns a string, so failures show up
        // in the caller's check.
        const auto syncOnce = [&] {
            QSignalSpy ended(&model, &AppModel::syncEnded);
            model.sync(*model.row(phone.id()));
            if (!ended.wait(60000)) return std::string("no end");
            const SyncState state = model.syncState(phone.id());
            const auto* finished = std::get_if<SyncState::Finished>(&state.value);
            return finished ? finished->summary : std::string("not finished");
        };
        QVERIFY(syncOnce().starts_with("4 songs added ("));

        // The library's track ids are not known beforehand, so the one for "One" is looked up by
        // title and used in the events sent to the phone.
        std::string pid;
        for (const auto& [trackPid, track] : model.library()->tracks)
            if (track.title == "One") pid = trackPid;
        QVERIFY(!pid.empty());
        // The two plays have different times and count as two; the rating is a third event. They
        // wait on the phone until the next sync fetches them.
        phone.control("POST", "/stats",
                      Json{{"events", Json::array({{{"pid", pid}, {"kind", "play"}, {"at", 1767000000}},
                                                   {{"pid", pid}, {"kind", "play"}, {"at", 1767000100}},
                                                   {{"pid", pid}, {"kind", "rating"}, {"at", 1767000200}, {"value", 80}}})}});
        const std::string summary = syncOnce();
        QVERIFY2(summary.find("2 plays from the phone added to the library") != std::string::npos, summary.c_str());
        sqlite3* db = nullptr;
        sqlite3_open_v2(store.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
        sqlite3_stmt* s = nullptr;
        sqlite3_prepare_v2(db, "SELECT playcount, rating FROM songs WHERE title = 'One'", -1, &s, nullptr);
        QCOMPARE(sqlite3_step(s), SQLITE_ROW);
        const std::int64_t plays = sqlite3_column_int64(s, 0);
        const double rating = sqlite3_column_double(s, 1);
        // The values are copied out first, and the handles released before the comparisons, since
        // a failing QCOMPARE returns from the test at once.
        sqlite3_finalize(s);
        sqlite3_close(db);
        QCOMPARE(plays, std::int64_t(2));
        // The phone's 80 is stored by the player as a fraction: 80 / 100 = 0.8. QCOMPARE allows
        // doubles a small relative difference.
        QCOMPARE(rating, 0.8);
    }

    // Qt Test pairs this with screenshots() by its name, which therefore runs twice, once for each
    // row.
    void screenshots_data() {
        QTest::addColumn<bool>("dark");
        QTest::newRow("light") << false;
        QTest::newRow("dark") << true;
    }
    void screenshots() {
        QFETCH(bool, dark);
        // Set before any widget is made, so the windows are built in the palette they are pictured
        // in.
        QApplication::setPalette(dark ? zorbits::test::darkPalette() : QApplication::style()->standardPalette());
        const QString suffix = dark ? "-dark" : "-light";
        {
            // The inner block has its own home and fixture, both gone before the second set is
            // made under the same names.
            zorbits::test::TempDir home("zorbits-player-home");
            DesktopFixture fixture(playerHome(home));
            std::unique_ptr<MainWindow> window;
            PhoneDetail* detail = firstStart(fixture, window);
            auto* offer = detail->noMusicState()->findChild<PlayerOffer*>();
            QTRY_VERIFY(offer->isVisible());
            zorbits::test::saveScreenshot(*window, "no-music-yet-player" + suffix);
        }
        zorbits::test::TempDir home("zorbits-player-home");
        DesktopFixture fixture(playerHome(home));
        AppModel& model = fixture.model();
        model.start();
        MainWindow window(model);
        window.show();
        window.showMusicFolders();
        MusicSourcesDialog* dialog = window.musicSourcesDialog();
        QTRY_COMPARE(dialog->playerList()->topLevelItemCount(), 1);
        zorbits::test::saveScreenshot(*dialog, "music-sources" + suffix);
        QSignalSpy changed(dialog, &MusicSourcesDialog::changed);
        // No row is picked here, so this relies on the dialog having selected the one player it
        // found.
        dialog->useSelected();
        QVERIFY(changed.wait(20000));
        QTRY_COMPARE(dialog->playerList()->topLevelItem(0)->text(0), QString("Strawberry (in use)"));
        zorbits::test::saveScreenshot(*dialog, "music-sources-used" + suffix);
        dialog->confirmStop();
        QVERIFY(dialog->stopConfirmation());
        zorbits::test::saveScreenshot(*dialog->stopConfirmation(), "music-sources-stop" + suffix);
        dialog->stopConfirmation()->button(QMessageBox::Cancel)->click();
        // The palette belongs to the application, so a dark one would otherwise stay on after this
        // test.
        QApplication::setPalette(QApplication::style()->standardPalette());
    }
};

QTEST_MAIN(MusicSourcesITest)
#include "music_sources_itest.moc"
