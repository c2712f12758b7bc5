// Screenshots of the windows in a light and a dark palette, at 9, 12 and 16 points (and,
// run again by CTest with QT_SCALE_FACTOR=2, at twice the scale), written as PNG files
// into <build>/screenshots: no phones; a paired phone syncing, and converting songs
// before that; the Music tab with two artists ticked and conversion on, after a sync that
// left songs out; the list of those songs; a sync that failed with a long message; the
// General tab with its unpair confirmation; the About box; the pair view with an error;
// the capacity bar's cases. They are for looking at; the test checks only that each
// picture was written and is not blank.
#include "desktop/views/about_dialog.h"
#include "desktop/views/capacity_bar.h"
#include "desktop/views/focus_ring_style.h"
#include "desktop/views/main_window.h"
#include "desktop/views/pair_view.h"
#include "desktop/views/phone_detail.h"
#include "desktop/views/selection_list.h"
#include "desktop_fixture.h"
#include "zorbits/sync/fill_settings.h"
#include "screenshots.h"

#include <QDir>
#include <QImage>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QStyleFactory>
#include <QVBoxLayout>

using namespace zorbits;
using namespace zorbits::desktop;
using namespace zorbits::desktop::test;

namespace {
// Decimal gigabytes of 10^9 bytes, not 2^30. The 64-bit type is needed: 128 * GB is
// 128,000,000,000, far past what a 32-bit integer holds.
constexpr std::int64_t GB = 1'000'000'000;
}  // namespace

// Only windows() runs as a test, once for each row of windows_data(). The helpers sit under plain
// private so that Qt Test doesn't call them, and each builds its own widgets, so no window is
// carried from one helper to the next.
class ScreenshotsTest : public QObject {
    Q_OBJECT
private slots:
    // Runs once, before the first row. The fixed style and locale keep the look and the number
    // formats from following the machine the test runs on. QApplication takes ownership of the
    // style.
    void initTestCase() {
        QApplication::setStyle(new FocusRingStyle(QStyleFactory::create("Fusion")));
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    }

    // Gives six rows, "light 9pt" to "dark 16pt", with light and dark taking turns at each size.
    void windows_data() {
        QTest::addColumn<bool>("dark");
        QTest::addColumn<int>("points");
        for (const int points : {9, 12, 16}) {
            QTest::addRow("light %dpt", points) << false << points;
            QTest::addRow("dark %dpt", points) << true << points;
        }
    }
    void windows() {
        QFETCH(bool, dark);
        QFETCH(int, points);
        // At twice the scale, the default size alone (light and dark).
        if (qEnvironmentVariableIsSet("QT_SCALE_FACTOR") && points != 9) QSKIP("the larger fonts are taken at 1x");
        // Palette and font belong to the application and outlive a row, so each row that isn't
        // skipped sets both. Without the light branch, "light 12pt" would still have the palette
        // of "dark 9pt".
        QApplication::setPalette(dark ? zorbits::test::darkPalette() : QApplication::style()->standardPalette());
        QFont font = QApplication::font();
        font.setPointSize(points);
        QApplication::setFont(font);
        // 9 points keeps the plain names the pictures have always had.
        const QString scale = qEnvironmentVariableIsSet("QT_SCALE_FACTOR") ? "-" + qEnvironmentVariable("QT_SCALE_FACTOR") + "x" : QString();
        // The suffix keeps one row's files from overwriting another's: light at 9 points gives
        // "-light", dark at 16 gives "-dark-16pt", and light at 9 with QT_SCALE_FACTOR=2 gives
        // "-light-2x".
        const QString suffix = QString(dark ? "-dark" : "-light") + (points == 9 ? QString() : QString("-%1pt").arg(points)) + scale;
        noPhones(suffix);
        syncing(suffix);
        musicTab(suffix);
        pairError(suffix);
        capacityBars(suffix);
    }

private:
    static void save(QWidget& widget, const QString& name) { zorbits::test::saveScreenshot(widget, name); }

    void noPhones(const QString& suffix) {
        DesktopFixture fixture;
        MainWindow window(fixture.model());
        window.show();
        save(window, "no-phones" + suffix);
    }

    void syncing(const QString& suffix) {
        DesktopFixture fixture;
        fixture.pair("P1", "Anna's Pixel", SyncSettings{true, {}, {}}, lastSyncTime());
        fixture.pair("P2", "Work phone", SyncSettings{true, {}, {}});
        auto& model = fixture.model();
        // SER1 carries the id of the paired P1. SER9 has no id, so it belongs to no paired phone,
        // and it brings a message asking for USB debugging. P2 is paired but on no cable.
        model.setUsbDevicesForTesting({{"SER1", UsbPhone{"P1", "Anna's Pixel", std::nullopt}},
                                       {"SER9", UsbPhone{std::nullopt, "moto g54", std::string(app::kAllowUsbDebugging)}}});
        model.setLibraryForTesting(fixture.library({{"ABBA", 12}, {"Beyoncé", 8}}));
        model.setSpaceForTesting("P1", PhoneSpace{128 * GB, 41 * GB, 52 * GB, "Pixel 8", "1.2.0"});
        model.setSyncStateForTesting(
            "P1", SyncState::running(SyncProgress{SyncProgress::Phase::uploading, 3, 10, 180'000'000, 420'000'000, "Dancing Queen"}));
        MainWindow window(model);
        window.show();
        save(window, "syncing" + suffix);
        // The same window stays open for all three pictures; only the model's state for P1 changes
        // between them.
        model.setSyncStateForTesting("P1", SyncState::running({}, ConversionProgress{3, 2, 40, "Svefn-g-englar"}));
        save(window, "converting" + suffix);
        model.setSyncStateForTesting("P1", SyncState{SyncState::Running{.stage = SyncSession::Stage::connecting}});
        save(window, "sync-connecting" + suffix);
    }

    // A failed QVERIFY or QTRY_VERIFY returns from this helper alone: the row is marked as failed,
    // but windows() still goes on to pairError() and capacityBars(). The steps share one window,
    // so their order matters.
    void musicTab(const QString& suffix) {
        // /bin/true exits at once with success, so conversion has a program to point at without
        // ffmpeg being installed. This helper starts no conversion.
        DesktopFixture fixture(std::map<std::string, std::string>{{"ZORBITS_FFMPEG", "/bin/true"}});
        fixture.pair("P1", "Anna's Pixel", SyncSettings{false, {}, {}});
        auto& model = fixture.model();
        model.setConverts("P1", true);
        model.setUsbDevicesForTesting({{"SER1", UsbPhone{"P1", "Anna's Pixel", std::nullopt}}});
        model.setLibraryForTesting(fixture.library(
            {{"ABBA", 12}, {"Alice Coltrane", 4}, {"Beyoncé", 8}, {"Björk", 9}, {"Caetano Veloso", 3}, {"Daft Punk", 7},
             {"Erykah Badu", 5}, {"Fela Kuti", 6}, {"Grimes", 2}, {"Hiatus Kaiyote", 1}, {"Iron & Wine", 4}},
            {{"Road trip", false, 20}, {"Top rated", true, 14}}, 4'200'000));
        model.setSpaceForTesting("P1", PhoneSpace{128 * GB, 41 * GB, 52 * GB, "Pixel 8", "1.2.0"});
        FillSettings fill;
        fill.leaveFree = 2 * GB;
        // Written to the store's folder before the window is built, so that the fill is already
        // there when the Music tab first shows.
        FillSettingsStore(fixture.store().directory()).set("P1", fill);
        model.setSyncStateForTesting("P1", SyncState::finished("12 songs added (48.2 MB), 3 removed, 1 album cover.",
                                                               {"Song A: the phone refused the file", "Song B: copy-protected"}));
        MainWindow window(model);
        window.show();
        // The cast gives null if the window shows another view than a phone's, and the check stops
        // the helper before the pointer is used.
        auto* detail = qobject_cast<PhoneDetail*>(window.detail());
        QVERIFY(detail);
        // Ticks rows 0 and 3 through the model, as a click on the checkbox would: ABBA with 12
        // songs and Björk with 9, which makes the 21 songs awaited below.
        detail->artistList()->setData(detail->artistList()->index(0), Qt::Checked, Qt::CheckStateRole);
        detail->artistList()->setData(detail->artistList()->index(3), Qt::Checked, Qt::CheckStateRole);
        QTRY_VERIFY(detail->summaryLabel()->text().contains("21 songs"));
        save(window, "music-two-artists" + suffix);
        detail->problemsButton()->click();
        // The pointer is tested before the visibility, as there may be no list yet on the first
        // tries. The two problems in the finished state above are what it lists.
        QTRY_VERIFY(detail->problemsList() && detail->problemsList()->isVisible());
        save(*detail->problemsList(), "not-synced-list" + suffix);
        detail->problemsList()->close();
        // The refusal's free space is the one the header and the bar show (the model takes it).
        model.setSpaceForTesting("P1", PhoneSpace{128 * GB, 500'100'000, 52 * GB, "Pixel 8", "1.2.0"});
        // The message's 500.1 MB is the 500'100'000 bytes set just above; the two have to be
        // changed together or the picture contradicts itself.
        model.setSyncStateForTesting("P1", SyncState::failed(
            "Not enough space on the phone: this sync needs 1.4 GB, and 500.1 MB is free (Zorbits leaves 500 MB spare)."));
        save(window, "failed-long" + suffix);
        detail->setTab(PhoneDetail::Tab::general);
        save(window, "general" + suffix);
        // confirmUnpair() has to return while the box is still open, since the lines after it wait
        // for the box, take its picture and dismiss it. It is rejected, not accepted.
        detail->confirmUnpair();
        QTRY_VERIFY(detail->unpairConfirmation() && detail->unpairConfirmation()->isVisible());
        save(*detail->unpairConfirmation(), "unpair-confirm" + suffix);
        detail->unpairConfirmation()->reject();
        window.showAbout();
        QTRY_VERIFY(window.aboutDialog() && window.aboutDialog()->isVisible());
        save(*window.aboutDialog(), "about" + suffix);
        window.aboutDialog()->close();
    }

    void pairError(const QString& suffix) {
        DesktopFixture fixture;
        fixture.pair("P1", "Anna's Pixel");
        auto& model = fixture.model();
        model.setUsbDevicesForTesting({{"SER1", UsbPhone{std::nullopt, "Pixel 7a", std::nullopt}}});
        // Selects the plugged-in phone by its serial. It has no paired id, so the window shows the
        // pair view and not P1's page.
        model.setSelectedId("usb:SER1");
        MainWindow window(model);
        window.show();
        auto* pair = qobject_cast<PairView*>(window.detail());
        QVERIFY(pair);
        QTest::keyClicks(pair->codeField(), "111111");
        pair->pairNow();
        // The attempt goes on after pairNow() returns. It gets 15 seconds in place of
        // QTRY_VERIFY's usual 5, and the picture has to wait for its end to show the error.
        QTRY_VERIFY_WITH_TIMEOUT(!pair->working(), 15000);
        QTest::keyClicks(pair->codeField(), "12");
        save(window, "pair-error" + suffix);
    }

    void capacityBars(const QString& suffix) {
        QWidget panel;
        auto* layout = new QVBoxLayout(&panel);
        layout->setContentsMargins(16, 16, 16, 16);
        layout->setSpacing(14);
        // The numbers are total, free and music, so other files are what remains: 64 - 24 - 30 =
        // 10 GB. "Music above used" can't add up on purpose: 64 - 44 leaves 20 GB used, yet music
        // claims 30. The first two cases have no space at all and a total of zero.
        const std::vector<std::pair<QString, std::optional<PhoneSpace>>> cases = {
            {"Unknown space", std::nullopt},
            {"Total 0", PhoneSpace{0, 0, 0, "", ""}},
            {"64 GB: 30 music, 10 other, 24 free", PhoneSpace{64 * GB, 24 * GB, 30 * GB, "", ""}},
            {"Music above used", PhoneSpace{64 * GB, 44 * GB, 30 * GB, "", ""}},
            {"Nearly full", PhoneSpace{256 * GB, 1 * GB, 200 * GB, "", ""}},
        };
        for (const auto& [title, space] : cases) {
            layout->addWidget(new QLabel(title, &panel));
            auto* bar = new CapacityBar(&panel);
            bar->setSpace(space);
            layout->addWidget(bar);
        }
        layout->addWidget(new QLabel("Filled: 20 GB selection, 21.5 GB fill", &panel));
        auto* filled = new CapacityBar(&panel);
        filled->setSpace(PhoneSpace{64 * GB, 24 * GB, 30 * GB, "", ""});
        // Selection and fill come to 41.5 GB: more than the 24 GB free, but less than the 54 GB
        // that the free space and the present music make together.
        filled->setPlanned(CapacityBar::Planned{20 * GB, 21'500'000'000});
        layout->addWidget(filled);
        // The height is asked for only now, after the last row was added; earlier it would leave
        // out the rows still to come.
        panel.resize(460, panel.sizeHint().height());
        panel.show();
        save(panel, "capacity-bar" + suffix);
    }
};

QTEST_MAIN(ScreenshotsTest)
#include "screenshots_test.moc"
