// The phone detail: a phone never configured, the entire library, ticking artists and
// the segment titles, the filter and its empty lines, the song counts, the footer's
// progress and outcome lines (a conversion's among them), the choice to convert songs of
// other formats, the General tab, and unpairing.
#include "zorbits/app/auto_sync.h"
#include "desktop/views/capacity_bar.h"
#include "desktop/views/phone_detail.h"
#include "desktop/views/search_field.h"
#include "desktop/views/selection_list.h"
#include "desktop/views/view_parts.h"
#include "desktop_fixture.h"
#include "zorbits/sync/conversion_settings.h"
#include "zorbits/sync/fill_settings.h"

#include <QAccessible>
#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QDir>
#include <QListView>
#include <QListWidget>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedWidget>

using namespace zorbits;
using namespace zorbits::desktop;
using namespace zorbits::desktop::test;

Q_DECLARE_METATYPE(zorbits::SyncProgress)

namespace {
// A paired phone attached by USB, and its detail over a small library.
struct Detail {
    DesktopFixture fixture;
    std::unique_ptr<PhoneDetail> view;
    explicit Detail(std::optional<SyncSettings> sync = std::nullopt, bool connected = true,
                    std::map<std::string, std::string> env = {})
        : fixture(std::move(env)) {
        fixture.pair("P1", "Alpha phone", sync);
        auto& model = fixture.model();
        if (connected) model.setUsbDevicesForTesting({{"SER1", UsbPhone{"P1", "Alpha phone", std::nullopt}}});
        model.setLibraryForTesting(fixture.library({{"ABBA", 3}, {"Beyoncé", 2}, {"Solo", 1}},
                                                   {{"Road trip", false, 2}, {"Top rated", true, 4}}));
        reopen();
    }
    // A new view of the phone, as selecting its row again makes.
    void reopen() {
        view = std::make_unique<PhoneDetail>(fixture.model(), *fixture.model().row("P1"));
        view->resize(700, 520);
        view->show();
    }
    QStringList shownArtists() const {
        QStringList out;
        for (int i = 0; i < view->artistList()->rowCount(); ++i) out << view->artistList()->index(i).data().toString();
        return out;
    }
    void tick(int row) {
        auto* list = view->artistList();
        QVERIFY(list->setData(list->index(row), Qt::Checked, Qt::CheckStateRole));
    }
    // The selection as the store holds it now.
    SyncSettings stored() { return fixture.store().phone("P1").value_or(PairedPhone{}).syncSettings(); }
    void waitForSummary(const QString& text) { QTRY_COMPARE(view->summaryLabel()->text(), text); }
};
}  // namespace

class PhoneDetailTest : public QObject {
    Q_OBJECT
private slots:
    // A running sync's reports redraw the footer many times a second: the can-sync rule (a
    // walk of the selection through the library) is not worked out again for each of them,
    // only when what it depends on changes.
    void syncProgressDoesNotRunTheCanSyncRule() {
        Detail d(SyncSettings{false, {}, {"ABBA"}});
        AppModel& model = d.fixture.model();
        model.setSyncStateForTesting("P1", SyncState::running(SyncProgress{SyncProgress::Phase::uploading, 0, 400, 0, 4000, "Song"}));
        const int before = model.syncRuleRunsForTesting();
        for (int i = 1; i <= 400; ++i)
            model.setSyncStateForTesting(
                "P1", SyncState::running(SyncProgress{SyncProgress::Phase::uploading, i, 400, i * 10, 4000, "Song"}));
        QCOMPARE(d.view->progressLabel()->isVisible(), true);
        QCOMPARE(model.syncRuleRunsForTesting(), before);
        // What it depends on changed (the selection, the snapshot): worked out again.
        const PhoneRow row = *model.row("P1");
        const std::optional<std::string> choose("Choose artists or playlists to sync first.");
        QCOMPARE(model.syncBlocker(row, SyncSettings{}), choose);
        QCOMPARE(model.syncRuleRunsForTesting(), before + 1);
        QCOMPARE(model.syncBlocker(row, SyncSettings{false, {}, {"ABBA"}}), std::optional<std::string>());
        model.setLibraryForTesting(d.fixture.library({{"Solo", 1}}));  // ABBA gone
        QCOMPARE(model.syncBlocker(row, SyncSettings{false, {}, {"ABBA"}}), choose);
    }

    void neverConfigured() {
        Detail d;
        QVERIFY(d.view->selectedButton()->isChecked());
        QCOMPARE(d.view->summaryLabel()->text(), QString("Choose artists or playlists below."));
        QVERIFY(!d.view->syncButton()->isEnabled());
        QCOMPARE(d.view->syncButton()->toolTip(), QString("Choose artists or playlists to sync first."));
        QCOMPARE(d.view->tab(), PhoneDetail::Tab::music);
        QCOMPARE(d.view->artistsSegment()->text(), QString("Artists"));
    }

    void entireLibrary() {
        Detail d(SyncSettings{false, {}, {"ABBA", "Solo"}});
        QCOMPARE(d.view->artistsSegment()->text(), QString("Artists (2)"));
        QTest::mouseClick(d.view->entireButton(), Qt::LeftButton);
        QVERIFY(d.view->settings().entireLibrary);
        QTRY_VERIFY(d.stored().entireLibrary);  // stored at once
        QCOMPARE(d.view->artistsSegment()->text(), QString("Artists"));
        for (int i = 0; i < d.view->artistList()->rowCount(); ++i) {
            const QModelIndex index = d.view->artistList()->index(i);
            QCOMPARE(index.data(Qt::CheckStateRole).toInt(), int(Qt::Checked));
            QVERIFY(!(index.flags() & Qt::ItemIsEnabled));
        }
        d.waitForSummary("6 songs, 6 KB");
        QVERIFY(d.view->syncButton()->isEnabled());
    }

    void tickingArtists() {
        Detail d;
        QCOMPARE(d.shownArtists(), (QStringList{"ABBA", "Beyoncé", "Solo"}));
        d.tick(0);
        d.tick(2);
        QCOMPARE(d.view->artistsSegment()->text(), QString("Artists (2)"));
        QCOMPARE(d.view->settings().artists, (std::vector<std::string>{"ABBA", "Solo"}));
        QTRY_VERIFY(d.stored().artists == (std::vector<std::string>{"ABBA", "Solo"}));
        d.waitForSummary("4 songs, 4 KB");
        QVERIFY(d.view->syncButton()->isEnabled());
        // Unticking removes the name; the playlists count their own.
        QVERIFY(d.view->artistList()->setData(d.view->artistList()->index(0), Qt::Unchecked, Qt::CheckStateRole));
        QCOMPARE(d.view->artistsSegment()->text(), QString("Artists (1)"));
        QVERIFY(d.view->playlistList()->setData(d.view->playlistList()->index(1), Qt::Checked, Qt::CheckStateRole));
        QCOMPARE(d.view->playlistsSegment()->text(), QString("Playlists (1)"));
        d.waitForSummary("5 songs, 5 KB");
    }

    void changeJustBeforeTheViewGoesIsStored() {
        auto d = std::make_unique<Detail>();
        d->tick(1);
        auto& store = d->fixture.store();
        d->view.reset();
        QCOMPARE(store.phone("P1").value().syncSettings().artists, (std::vector<std::string>{"Beyoncé"}));
    }

    void filter_data() {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QStringList>("shown");
        QTest::addColumn<QString>("emptyLine");
        QTest::newRow("word with spaces") << "  abba  " << QStringList{"ABBA"} << QString();
        QTest::newRow("diacritics ignored") << "beyonce" << QStringList{"Beyoncé"} << QString();
        QTest::newRow("case ignored, grown query") << "SO" << QStringList{"Solo"} << QString();
        QTest::newRow("no match") << " zappa " << QStringList{} << QString::fromUtf8("No artists match \u201czappa\u201d.");
        QTest::newRow("empty") << "" << QStringList{"ABBA", "Beyoncé", "Solo"} << QString();
    }
    void filter() {
        QFETCH(QString, typed);
        QFETCH(QStringList, shown);
        QFETCH(QString, emptyLine);
        Detail d;
        QTest::keyClicks(d.view->artistSearch(), typed);
        QCOMPARE(d.shownArtists(), shown);
        QCOMPARE(d.view->artistEmptyLine()->isVisible(), !emptyLine.isEmpty());
        if (!emptyLine.isEmpty()) QCOMPARE(d.view->artistEmptyLine()->text(), emptyLine);
        // Deleting back to nothing shows every artist again.
        d.view->artistSearch()->clear();
        QCOMPARE(d.shownArtists().size(), 3);
    }

    void counts() {
        Detail d;
        const auto count = [&](SelectionList* list, int row) { return list->index(row).data(SelectionList::CountTextRole).toString(); };
        QCOMPARE(count(d.view->artistList(), 2), QString("1 song"));
        QCOMPARE(count(d.view->artistList(), 0), QString("3 songs"));
        QCOMPARE(count(d.view->playlistList(), 0), QString("2 songs"));
        QVERIFY(!d.view->playlistList()->index(0).data(Qt::DecorationRole).isNull());
    }

    void emptyLibrary() {
        DesktopFixture fixture;
        fixture.pair("P1", "Alpha phone");
        auto& model = fixture.model();
        model.setLibraryForTesting(std::make_shared<MusicLibrary>());
        PhoneDetail view(model, *model.row("P1"));
        view.show();
        QCOMPARE(view.artistEmptyLine()->text(), QString("No artists in the library yet."));
        QCOMPARE(view.playlistEmptyLine()->text(), QString("No playlists in the library yet."));
    }

    void libraryStates() {
        DesktopFixture fixture;
        fixture.pair("P1", "Alpha phone");
        auto& model = fixture.model();
        PhoneDetail view(model, *model.row("P1"));
        view.show();
        QVERIFY(findLabel(&view, QString::fromUtf8("Reading your music library\u2026")));
        model.setLibraryErrorForTesting("The library database is damaged.");
        QVERIFY(findLabel(&view, "Can't read the music library"));
        QVERIFY(findLabel(&view, "The library database is damaged."));
        QVERIFY(!view.artistView()->isVisible());
    }

    void progress_data() {
        QTest::addColumn<SyncProgress>("progress");
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("bar");
        using Phase = SyncProgress::Phase;
        QTest::newRow("deleting") << SyncProgress{Phase::deleting, 0, 0, 0, 0, {}}
                                  << QString::fromUtf8("Syncing Music \u2013 Removing songs you unchecked\u2026") << 0;
        QTest::newRow("copying 4 of 10") << SyncProgress{Phase::uploading, 3, 10, 250, 1000, "Song"}
                                         << QString::fromUtf8("Syncing Music \u2013 Copying 4 of 10: Song") << 250;
        QTest::newRow("10 of 10, never 11") << SyncProgress{Phase::uploading, 10, 10, 1000, 1000, std::nullopt}
                                            << QString::fromUtf8("Syncing Music \u2013 Copying 10 of 10") << 1000;
        QTest::newRow("playlists") << SyncProgress{Phase::playlists, 10, 10, 1000, 1000, {}}
                                   << QString::fromUtf8("Syncing Music \u2013 Writing playlists\u2026") << 1000;
        // No bytes to send: the bar goes by the files.
        QTest::newRow("done") << SyncProgress{Phase::done, 10, 10, 5, 0, {}}
                              << QString::fromUtf8("Syncing Music \u2013 Finishing\u2026") << 1000;
    }
    void progress() {
        QFETCH(SyncProgress, progress);
        QFETCH(QString, text);
        QFETCH(int, bar);
        Detail d(SyncSettings{true, {}, {}});
        d.fixture.model().setSyncStateForTesting("P1", SyncState::running(progress));
        QCOMPARE(d.view->progressLabel()->text(), text);
        QCOMPARE(d.view->progressBar()->value(), bar);
        QVERIFY(d.view->stopButton()->isVisible());
        QVERIFY(!d.view->syncButton()->isVisible());
        QVERIFY(!d.view->capacityBar()->isVisible());
    }

    // The Music tab's choice to convert songs of other formats: stored at once in
    // "conversion.json" (which the command line writes too), shown as stored by the next
    // view, the selection left alone; a note says when there is no ffmpeg to convert with.
    void conversionChoice_data() {
        QTest::addColumn<bool>("ffmpeg");
        QTest::newRow("ffmpeg installed") << true;
        QTest::newRow("no ffmpeg") << false;
    }
    void conversionChoice() {
        QFETCH(bool, ffmpeg);
        std::map<std::string, std::string> env;
        if (ffmpeg) env["ZORBITS_FFMPEG"] = "/bin/true";  // any executable file is taken as it
        env["PATH"] = (QDir::tempPath() + "/zorbits-no-such-folder").toStdString();
        Detail d(SyncSettings{true, {}, {}}, true, std::move(env));
        const ConversionSettings stored(d.fixture.store().directory());
        QCheckBox* box = d.view->convertBox();
        QVERIFY(box->isVisible());
        QCOMPARE(box->text(), QString::fromUtf8("Convert other formats (Ogg, Opus, \u2026) for this phone"));
        QVERIFY(!box->isChecked());
        QVERIFY(!d.view->convertNote()->isVisible());
        box->click();
        QVERIFY(stored.converts("P1"));
        QCOMPARE(d.view->convertNote()->isVisible(), !ffmpeg);
        QCOMPARE(d.stored(), (SyncSettings{true, {}, {}}));
        d.reopen();
        QVERIFY(d.view->convertBox()->isChecked());
        // Switched off elsewhere (the command line's --no-convert): the next view shows it off.
        ConversionSettings(d.fixture.store().directory()).setConverts("P1", false);
        d.reopen();
        QVERIFY(!d.view->convertBox()->isChecked());
        d.view->convertBox()->click();
        d.view->convertBox()->click();
        QVERIFY(!stored.converts("P1"));
        QVERIFY(!d.view->convertNote()->isVisible());
    }

    // The General tab's "Sync automatically when this phone connects": stored at once in
    // "auto-sync.json" (the command line's --auto-sync writes it too), shown as stored.
    void autoSyncChoice() {
        Detail d(SyncSettings{true, {}, {}});
        d.view->setTab(PhoneDetail::Tab::general);
        const app::AutoSyncSettings stored(d.fixture.store().directory());
        QCheckBox* box = d.view->autoSyncBox();
        QVERIFY(box->isVisible());
        QVERIFY(!box->isChecked());
        box->click();
        QVERIFY(stored.enabled("P1"));
        d.reopen();
        QVERIFY(d.view->autoSyncBox()->isChecked());
        stored.setEnabled("P1", false);
        d.reopen();
        QVERIFY(!d.view->autoSyncBox()->isChecked());
    }

    // The Music tab's fill row: stored at once in "fill.json" (which the command line
    // writes too), shown as stored by the next view, and its share on the capacity bar in
    // its own colour beside the selection's, as the next sync leaves the phone.
    void fillChoice() {
        Detail d(SyncSettings{false, {}, {"ABBA"}});
        constexpr std::int64_t GB = 1'000'000'000;
        d.fixture.model().setSpaceForTesting("P1", PhoneSpace{64 * GB, 20 * GB, 30 * GB, "Pixel", "1.0"});
        d.reopen();
        const FillSettingsStore stored(d.fixture.store().directory());
        QVERIFY(d.view->fillBox()->isVisible());
        QVERIFY(!d.view->fillBox()->isChecked());
        QVERIFY(!d.view->fillOrder()->isEnabled());
        QVERIFY(!d.view->capacityBar()->planned());
        d.view->fillBox()->click();
        QCOMPARE(stored.find("P1"), FillSettings{});
        d.view->fillOrder()->setCurrentIndex(d.view->fillOrder()->findText("Not played for the longest"));
        d.view->fillLeaveFree()->setValue(2);
        d.view->fillAlbumsBox()->click();
        FillSettings expected;
        expected.order = FillOrder::longestUnplayed;
        expected.leaveFree = 2 * GB;
        expected.wholeAlbums = true;
        QCOMPARE(stored.find("P1"), expected);
        QCOMPARE(d.stored(), (SyncSettings{false, {}, {"ABBA"}}));
        // The fill takes no more than the library holds besides the selection (ABBA's 3 of 6
        // songs of 1000 bytes); of a large library, the room the selection leaves, less
        // 500 MB and the 2 GB kept free.
        QTRY_VERIFY(d.view->capacityBar()->planned() && d.view->capacityBar()->planned()->fill == 3000);
        QCOMPARE(d.view->capacityBar()->planned()->selection, 3000);
        QCOMPARE(CapacityBar::fillShare(PhoneSpace{64 * GB, 20 * GB, 30 * GB, "", ""}, 3000, 500'000'000, std::nullopt, 2 * GB),
                 20 * GB + 30 * GB - 3000 - 500'000'000 - 2 * GB);
        QCOMPARE(CapacityBar::fillShare(PhoneSpace{64 * GB, 20 * GB, 30 * GB, "", ""}, 3000, 500'000'000, 5 * GB, 2 * GB),
                 5 * GB);
        QVERIFY(d.view->capacityBar()->fillLegend()->isVisible());
        QVERIFY(d.view->fillNote()->text().startsWith("About "));

        // Changed elsewhere (the command line's --fill shuffle): the next view shows it, with Reshuffle.
        FillSettings shuffle;
        shuffle.order = FillOrder::shuffle;
        FillSettingsStore(d.fixture.store().directory()).set("P1", shuffle);
        d.reopen();
        QCOMPARE(d.view->fillOrder()->currentText(), QString("Shuffle"));
        QVERIFY(!d.view->fillAlbumsBox()->isChecked());
        d.view->fillBox()->click();
        QVERIFY(!stored.find("P1"));
        QVERIFY(!d.view->capacityBar()->planned());
        QVERIFY(!d.view->capacityBar()->fillLegend()->isVisible());
    }

    // While songs are converted before the plan, the footer's line and bar are that step's.
    void conversionInTheFooter() {
        Detail d(SyncSettings{true, {}, {}});
        auto& model = d.fixture.model();
        model.setSyncStateForTesting("P1", SyncState::running({}, ConversionProgress{3, 20, 40, "Song"}));
        QCOMPARE(d.view->progressLabel()->text(), QString("Converting 3 of 40: Song"));
        QCOMPARE(d.view->progressBar()->value(), 500);
        QVERIFY(d.view->stopButton()->isVisible());
        model.setSyncStateForTesting("P1", SyncState::running({}));
        QCOMPARE(d.view->progressLabel()->text(), QString::fromUtf8("Syncing Music \u2013 Removing songs you unchecked\u2026"));
        QCOMPARE(d.view->progressBar()->value(), 0);
    }

    // Before the runner reports, the footer says which step of the sync runs; from the
    // runner's stage on, its phases speak.
    void stagesBeforeTheRunner_data() {
        QTest::addColumn<int>("stage");
        QTest::addColumn<QString>("text");
        using Stage = SyncSession::Stage;
        QTest::newRow("reading") << int(Stage::readingLibrary)
                                 << QString::fromUtf8("Scanning the music folders and reading the library\u2026");
        QTest::newRow("connecting") << int(Stage::connecting) << QString::fromUtf8("Connecting to the phone\u2026");
        QTest::newRow("statistics") << int(Stage::statistics)
                                    << QString::fromUtf8("Bringing back plays, skips and ratings\u2026");
        QTest::newRow("planning") << int(Stage::planning)
                                  << QString::fromUtf8("Comparing the library with the phone\u2026");
        QTest::newRow("running") << int(Stage::running)
                                 << QString::fromUtf8("Syncing Music \u2013 Removing songs you unchecked\u2026");
    }
    void stagesBeforeTheRunner() {
        QFETCH(int, stage);
        QFETCH(QString, text);
        Detail d(SyncSettings{true, {}, {}});
        d.fixture.model().setSyncStateForTesting(
            "P1", SyncState{SyncState::Running{.stage = static_cast<SyncSession::Stage>(stage)}});
        QCOMPARE(d.view->progressLabel()->text(), text);
        QCOMPARE(d.view->progressBar()->value(), 0);
    }

    void outcomes() {
        Detail d(SyncSettings{true, {}, {}});
        auto& model = d.fixture.model();
        const QPalette& pal = d.view->palette();
        model.setSyncStateForTesting("P1", SyncState::finished("3 songs added (3 KB), 2 failed.", {"A: failed to copy", "B: copy-protected"}));
        QCOMPARE(d.view->footerStatus()->text(), QString("3 songs added (3 KB), 2 failed."));
        // A mixed result is no success: not in green.
        QVERIFY(d.view->footerStatus()->palette().color(QPalette::WindowText) != colors::green(pal));
        QPushButton* problems = d.view->problemsButton();
        QVERIFY(problems->isVisible());
        QCOMPARE(problems->text(), QString::fromUtf8("\u00b7 2 not synced"));
        QCOMPARE(problems->toolTip(), QString("A: failed to copy\nB: copy-protected"));
        // Reached from the keyboard, it opens the list of the songs, focused.
        QVERIFY(problems->focusPolicy() & Qt::TabFocus);
        problems->setFocus();
        QTest::keyClick(problems, Qt::Key_Space);
        QTRY_VERIFY(d.view->problemsList() && d.view->problemsList()->isVisible());
        auto* list = d.view->problemsList()->findChild<QListWidget*>();
        QVERIFY(list);
        QCOMPARE(list->accessibleName(), QString("Songs not synced"));
        QCOMPARE(list->count(), 2);
        QCOMPARE(list->item(0)->text(), QString("A: failed to copy"));
        QCOMPARE(list->item(1)->text(), QString("B: copy-protected"));
        d.view->problemsList()->close();
        QTRY_VERIFY(!d.view->problemsList());
        // Everything synced, with a note about a music folder: the green check, and the
        // note is no song not synced.
        model.setSyncStateForTesting("P1", SyncState::finished("Everything was already up to date.", {},
                                                               {"/media/usb/Music: not available, so its songs were kept"}));
        QVERIFY(!problems->isVisible());
        QCOMPARE(d.view->footerStatus()->palette().color(QPalette::WindowText), colors::green(pal));
        QVERIFY(d.view->notesLabel()->isVisible());
        QCOMPARE(d.view->notesLabel()->text(), QString("/media/usb/Music: not available, so its songs were kept"));
        // A long message is read whole, however narrow the window.
        const QString message = "Not enough space on the phone: the songs need 1.2 GB and 500.1 MB is free; Zorbits! "
                                "keeps 500 MB free for the phone's own use, so free some space or choose fewer songs.";
        model.setSyncStateForTesting("P1", SyncState::failed(message.toStdString()));
        d.view->resize(480, 520);
        QTest::qWait(20);
        QLabel* status = d.view->footerStatus();
        QCOMPARE(status->text(), message);
        QVERIFY(status->wordWrap());
        QVERIFY2(status->height() >= status->heightForWidth(status->width()),
                 qPrintable(QString("%1 < %2").arg(status->height()).arg(status->heightForWidth(status->width()))));
        d.view->resize(700, 520);
        model.setSyncStateForTesting("P1", SyncState::failed("The phone stopped answering."));
        QCOMPARE(d.view->footerStatus()->text(), QString("The phone stopped answering."));
        model.setSyncStateForTesting("P1", SyncState::stopped());
        QCOMPARE(d.view->footerStatus()->text(), QString("Sync stopped. Songs already copied stay on the phone."));
        QVERIFY(d.view->syncButton()->isVisible() && d.view->syncButton()->isEnabled());
        model.setSyncStateForTesting("P1", std::nullopt);
        QVERIFY(!d.view->footerStatus()->isVisible());
        QVERIFY(d.view->capacityBar()->isVisible());
    }

    void syncShortcut() {
        Detail d(SyncSettings{true, {}, {}});
        QVERIFY(d.view->syncButton()->isEnabled());
        QCOMPARE(d.view->syncButton()->accessibleName(), QString("Sync"));
        QCOMPARE(d.view->syncButton()->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_S));
        QSignalSpy clicked(d.view->syncButton(), &QPushButton::clicked);
        d.view->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(d.view.get()));
        QTest::keyClick(d.view.get(), Qt::Key_S, Qt::ControlModifier);
        QTRY_COMPARE(clicked.count(), 1);
    }

    // Sync is disabled while there is nothing to sync, with the reason as its tooltip.
    void syncNeedsSongsToSync() {
        Detail d(SyncSettings{false, {}, {"Nobody here"}});
        QPushButton* sync = d.view->syncButton();
        QTRY_COMPARE(sync->toolTip(), QString("Choose artists or playlists to sync first."));
        QVERIFY(!sync->isEnabled());
        // Inside the button's frame, away from its text.
        const auto face = [sync] { return sync->grab().toImage().pixelColor(8, sync->height() / 2); };
        const QColor disabled = face();
        d.tick(0);
        QTRY_VERIFY(sync->isEnabled());
        QCOMPARE(sync->toolTip(), QString("Sync (Ctrl+S)"));
        // The accent colour is for a button that can be pressed; disabled, it is grey.
        QVERIFY2(disabled.hsvSaturation() < 40, qPrintable(disabled.name()));
        QVERIFY2(face().hsvSaturation() > 100, qPrintable(face().name()));
        // Its text reads on its face at 4.5:1.
        const double ratio = colors::contrast(face(), sync->palette().color(QPalette::HighlightedText));
        QVERIFY2(ratio >= 4.5, qPrintable(QString("%1 on %2: %3").arg(sync->palette().color(QPalette::HighlightedText).name(), face().name()).arg(ratio)));

        d.fixture.model().setLibraryForTesting(std::make_shared<MusicLibrary>());
        QVERIFY(!sync->isEnabled());
        QCOMPARE(sync->toolTip(), QString("The music library has no songs to sync yet."));
        QTest::keyClick(d.view.get(), Qt::Key_S, Qt::ControlModifier);
        QVERIFY(!d.fixture.model().syncState("P1").isRunning());
    }

    void syncNeedsAMusicFolder() {
        DesktopFixture fixture;  // no library database at all
        fixture.pair("P1", "Alpha phone", SyncSettings{true, {}, {}});
        auto& model = fixture.model();
        model.setUsbDevicesForTesting({{"SER1", UsbPhone{"P1", "Alpha phone", std::nullopt}}});
        PhoneDetail view(model, *model.row("P1"));
        view.show();
        QVERIFY(view.syncButton()->isEnabled());  // not known yet
        model.start();
        QTRY_VERIFY(model.libraryUnstarted());
        QVERIFY(!view.syncButton()->isEnabled());
        QCOMPARE(view.syncButton()->toolTip(), QString("Add a music folder first."));
    }

    void notConnected() {
        Detail d(SyncSettings{true, {}, {}}, false);
        auto& model = d.fixture.model();
        model.setSpaceForTesting("P1", PhoneSpace{64'000'000'000, 24'000'000'000, 30'000'000'000, "Pixel 8", "1.2"});
        QCOMPARE(d.view->footerStatus()->text(), QString("Connect the phone by USB or Wi-Fi to sync."));
        QVERIFY(!d.view->syncButton()->isEnabled());
        QCOMPARE(d.view->syncButton()->toolTip(), QString("Connect the phone by USB or Wi-Fi to sync."));
        QCOMPARE(d.view->capacityBar()->space()->total, 64'000'000'000);
        QCOMPARE(d.view->headerDetail()->text(), QString::fromUtf8("Pixel 8 \u00b7 64 GB (24 GB Available)"));
        // Ctrl+S does nothing while Sync is disabled.
        QTest::keyClick(d.view.get(), Qt::Key_S, Qt::ControlModifier);
        QVERIFY(!model.syncState("P1").isRunning());
    }

    void generalTab() {
        Detail d(SyncSettings{true, {}, {}});
        auto& model = d.fixture.model();
        d.view->setTab(PhoneDetail::Tab::general);
        QCOMPARE(d.view->lastSyncLabel()->text(), QString("Never"));
        QVERIFY(d.view->pairingLabel()->text().startsWith("This phone has been paired with this computer since "));
        QVERIFY(d.view->pairingLabel()->text().endsWith(". Unpairing leaves its music in place."));
        QCOMPARE(d.view->phoneLabel()->text(), QString("Alpha phone"));
        model.setSpaceForTesting("P1", PhoneSpace{64'000'000'000, 24'000'000'000, 30'000'000'000, "Pixel 8", "1.2"});
        QCOMPARE(d.view->phoneLabel()->text(), QString("Pixel 8, Zorbits! 1.2"));
        // Nothing to scroll, no scroll bar.
        QTest::qWait(20);
        auto* scroll = d.view->lastSyncLabel()->parentWidget();
        while (scroll && !qobject_cast<QScrollArea*>(scroll)) scroll = scroll->parentWidget();
        QVERIFY(scroll);
        QVERIFY(!static_cast<QScrollArea*>(scroll)->verticalScrollBar()->isVisible());
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
        const QString when = PhoneDetail::lastSyncText(lastSyncTime());
        QVERIFY2(when.startsWith("Dec 30, 2026 ") || when.startsWith("Dec 31, 2026 "), qPrintable(when));
        QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
        QVERIFY2(PhoneDetail::lastSyncText(lastSyncTime()).contains("2026"), qPrintable(PhoneDetail::lastSyncText(lastSyncTime())));
        QLocale::setDefault(QLocale::c());
    }

    // As a screen reader drives them: each tab and segment is a page tab whose press shows
    // its page, the shown one alone carrying "selected".
    void tabsFromTheAccessibilityBus() {
        Detail d(SyncSettings{false, {}, {}});
        QAccessible::setActive(true);
        const auto press = [](QWidget* w) {
            QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(w);
            QVERIFY(iface && iface->actionInterface());
            QCOMPARE(iface->role(), QAccessible::PageTab);
            QVERIFY(iface->actionInterface()->actionNames().contains(QAccessibleActionInterface::pressAction()));
            iface->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
        };
        const auto selected = [](QWidget* w) { return QAccessible::queryAccessibleInterface(w)->state().selected; };
        QList<SegmentButton*> tabs;
        for (SegmentButton* b : d.view->findChildren<SegmentButton*>())
            if (b->text() == "General" || b->text() == "Music") tabs << b;
        QCOMPARE(tabs.size(), 2);
        SegmentButton* generalTab = tabs[0]->text() == "General" ? tabs[0] : tabs[1];
        SegmentButton* musicTab = tabs[0] == generalTab ? tabs[1] : tabs[0];
        QCOMPARE(QAccessible::queryAccessibleInterface(generalTab)->text(QAccessible::Name), QString("General"));
        press(generalTab);
        QCOMPARE(d.view->tab(), PhoneDetail::Tab::general);
        QVERIFY(d.view->lastSyncLabel()->isVisible());
        QVERIFY(selected(generalTab) && !selected(musicTab));
        press(musicTab);
        QCOMPARE(d.view->tab(), PhoneDetail::Tab::music);
        QVERIFY(selected(musicTab) && !selected(generalTab));
        press(d.view->playlistsSegment());
        QCOMPARE(d.view->pickerTab(), PhoneDetail::PickerTab::playlists);
        QVERIFY(d.view->playlistView()->isVisible() && !d.view->artistView()->isVisible());
        QVERIFY(selected(d.view->playlistsSegment()) && !selected(d.view->artistsSegment()));
        // Checked by any other way (the keyboard's arrow keys, toggle()): the page follows.
        d.view->artistsSegment()->toggle();
        QCOMPARE(d.view->pickerTab(), PhoneDetail::PickerTab::artists);
        QVERIFY(d.view->artistView()->isVisible());
    }

    // A sync the delete guard held back: the question names the numbers; Cancel leaves the
    // phone alone, "Sync and Remove" syncs with that many removals allowed.
    void heldDeletionsAreAskedAbout() {
        Detail d(SyncSettings{true, {}, {}});
        auto& model = d.fixture.model();
        emit model.deletionsHeld("P1", 65, 65);
        QMessageBox* box = d.view->deletionsConfirmation();
        QVERIFY(box);
        QCOMPARE(box->text(), QString("Remove 65 of the 65 songs on Alpha phone?"));
        QVERIFY(box->informativeText().startsWith("This sync would remove 65 of the 65 songs on the phone"));
        QCOMPARE(box->defaultButton(), box->button(QMessageBox::Cancel));
        box->button(QMessageBox::Cancel)->click();
        QTRY_VERIFY(!d.view->deletionsConfirmation());
        QVERIFY(!model.syncState("P1").isRunning());
        emit model.deletionsHeld("P2", 65, 65);  // another phone's
        QVERIFY(!d.view->deletionsConfirmation());
    }

    void unpairAsksFirst() {
        Detail d(SyncSettings{true, {}, {}});
        // Not while a sync runs: Stop first.
        d.fixture.model().setSyncStateForTesting("P1", SyncState::running({}));
        QVERIFY(!d.view->unpairButton()->isEnabled());
        d.view->confirmUnpair();
        QVERIFY(!d.view->unpairConfirmation());
        d.fixture.model().setSyncStateForTesting("P1", SyncState::stopped());
        QVERIFY(d.view->unpairButton()->isEnabled());
        d.view->setTab(PhoneDetail::Tab::general);
        QTest::mouseClick(d.view->unpairButton(), Qt::LeftButton);
        QMessageBox* box = d.view->unpairConfirmation();
        QVERIFY(box);
        QCOMPARE(box->text(), QString("Unpair Alpha phone?"));
        // Wide enough for its window title beside a title bar's buttons.
        QTRY_VERIFY(box->isVisible());
        QFont bold = box->font();
        bold.setBold(true);
        QVERIFY2(box->width() >= QFontMetrics(bold).horizontalAdvance(box->windowTitle()) + 6 * QFontMetrics(bold).height(),
                 qPrintable(QString::number(box->width())));
        QCOMPARE(box->informativeText(),
                 QString("The music already on the phone stays there. To sync again you'll need a new code from the phone."));
        // Cancel keeps the phone; Unpair forgets it.
        box->button(QMessageBox::Cancel)->click();
        QTRY_VERIFY(!d.view->unpairConfirmation());
        QVERIFY(d.fixture.store().phone("P1"));
        d.view->confirmUnpair();
        box = d.view->unpairConfirmation();
        QAbstractButton* unpair = nullptr;
        for (QAbstractButton* b : box->buttons())
            if (b->text() == "Unpair") unpair = b;
        QVERIFY(unpair);
        unpair->click();
        QTRY_VERIFY_WITH_TIMEOUT(!d.fixture.store().phone("P1"), 15000);
    }
};

QTEST_MAIN(PhoneDetailTest)
#include "phone_detail_test.moc"
