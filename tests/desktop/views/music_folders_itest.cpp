// Choosing music folders in the desktop app, against a real library database and real
// tagged audio files: the Music tab of a first start without a library offers a folder and
// lists its songs once scanned; a folder that cannot be one is told there and stores
// nothing; "Music Sources…" lists the folders with their state and song counts, adds one
// and removes one after asking. The chooser answers through its test seam, never a real
// dialog. Screenshots of both, light and dark.
#include "desktop/views/main_window.h"
#include "desktop/views/music_folders_dialog.h"
#include "desktop/views/music_sources_dialog.h"
#include "desktop/views/phone_detail.h"
#include "desktop/views/selection_list.h"
#include "desktop/views/view_parts.h"
#include "desktop_fixture.h"
#include "screenshots.h"
#include "zorbits/library/database.h"
#include "zorbits/library/music_folders.h"

#include <taglib/fileref.h>
#include <taglib/tpropertymap.h>

#include <QAction>
#include <QMenuBar>
#include <QMessageBox>
#include <QPushButton>
#include <QStackedWidget>
#include <QStyleFactory>
#include <QTreeWidget>

using namespace zorbits;
using namespace zorbits::desktop;
using namespace zorbits::desktop::test;

namespace {

// The fixture's tone of `format` at `dest`, tagged with its title, artist and album.
void makeSong(const std::filesystem::path& dest, const std::string& format, const std::string& title,
              const std::string& artist) {
    // Missing parents are made too, so a caller can name a song in a folder that does not exist
    // yet, such as Music/ABBA/one.mp3.
    std::filesystem::create_directories(dest.parent_path());
    // The format picks the source, "flac" copying tone.flac. The extension of the destination has
    // to match it, because TagLib goes by the file name when it chooses how to read a file.
    std::filesystem::copy_file(std::filesystem::path(ZORBITS_FIXTURES_DIR) / "library" / ("tone." + format), dest,
                               std::filesystem::copy_options::overwrite_existing);
    TagLib::FileRef ref(dest.c_str());
    // A file that TagLib can't open gives a null reference, and ref.file() below would then have
    // nothing to point to.
    QVERIFY(!ref.isNull());
    TagLib::PropertyMap tags;
    tags["TITLE"] = TagLib::StringList(TagLib::String(title, TagLib::String::UTF8));
    tags["ARTIST"] = TagLib::StringList(TagLib::String(artist, TagLib::String::UTF8));
    tags["ALBUM"] = TagLib::StringList(TagLib::String(artist + " Live", TagLib::String::UTF8));
    // This changes the tags in memory only; save() writes them to the copy. The album is made from
    // the artist, "Band A" giving "Band A Live".
    ref.file()->setProperties(tags);
    QVERIFY(ref.save());
}

// Reads the bytes as they are, without translating line ends. A file that can't be opened gives an
// empty string.
std::string fileText(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Zero stands both for no library yet and for a library without songs, so a retry loop can ask
// from the start without a null check of its own.
std::size_t songCount(AppModel& model) { return model.library() ? model.library()->tracks.size() : 0; }

// The chooser answers `folder` while it lives.
struct ChosenFolder {
    explicit ChosenFolder(std::optional<std::filesystem::path> folder) {
        // The answer is copied into the function, which ignores the parent widget and returns at
        // once. The chooser is one for the whole program, so a test keeps this object alive until
        // the choice has been made.
        setMusicFolderChooserForTesting([folder](QWidget*) { return folder; });
    }
    // An empty function takes the answer away again, so it can't reach a later test.
    ~ChosenFolder() { setMusicFolderChooserForTesting({}); }
};

}  // namespace

class MusicFoldersITest : public QObject {
    Q_OBJECT

    // A paired phone on USB and the model started, reading a library that may not be there.
    static PhoneDetail* firstStart(DesktopFixture& fixture, MainWindow*& window) {
        // The phone and its USB device are in place before the model starts and the window opens,
        // so the window comes up with this phone's detail already shown.
        fixture.pair("P1", "Anna's Pixel", SyncSettings{true, {}, {}});
        auto& model = fixture.model();
        model.setUsbDevicesForTesting({{"SER1", UsbPhone{"P1", "Anna's Pixel", std::nullopt}}});
        model.start();
        // The caller owns this window and wraps it in a unique_ptr declared after the fixture, so
        // the window goes before the model. It comes back through the reference because the return
        // value is the detail, which is null if another view is shown.
        window = new MainWindow(model);
        window->show();
        return qobject_cast<PhoneDetail*>(window->detail());
    }

    // Names the folder without creating it; makeSong() does that with the first song.
    std::filesystem::path music(DesktopFixture& fixture) { return fixture.home() / "Music"; }

    // A music folder with a song, a file that is no audio, a playlist naming a song, a file
    // that is not there and one outside the music folders, and one of twelve missing songs;
    // the model scans it at start.
    static void leaveOut(DesktopFixture& fixture, const std::filesystem::path& music) {
        // Both callers run this helper before they start the model, so the flag, the files and the
        // stored folder are all there when the scan begins.
        fixture.scanAtStart = true;
        // The one good song goes first because makeSong() creates the folder, which the plain
        // streams below would not do.
        makeSong(music / "a.mp3", "mp3", "Song A", "Band A");
        std::ofstream(music / "broken.mp3") << "not audio at all";
        // A real, readable song that lies outside the music folders: the playlist line naming it
        // finds a file, yet still no song of the library.
        makeSong(fixture.home() / "Elsewhere" / "x.mp3", "mp3", "Song X", "Band X");
        std::ofstream(music / "Road trip.m3u") << "a.mp3\ngone.mp3\n" << (fixture.home() / "Elsewhere" / "x.mp3").string() << "\n";
        std::filesystem::create_directories(music / "Lists");
        std::ofstream big(music / "Lists" / "Big.m3u");
        // Twelve is two more than are listed for one playlist, so ten lines show singly and the
        // last two as a count.
        for (int i = 1; i <= 12; ++i) big << "missing " << i << ".mp3\n";
        // The database object lives for this statement only, so it is closed before the model
        // opens the file. Adding the root stores the folder; the songs come with the scan.
        LibraryDatabase(fixture.home() / "library.db").addRoot(music);
    }

private slots:
    void initTestCase() {
        // A fixed style keeps sizes and screenshots independent of the desktop the tests run on.
        QApplication::setStyle(QStyleFactory::create("Fusion"));
        // The expected counts, such as "1,234 songs", rely on the comma this locale puts between
        // thousands.
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    }

    // No database, or one with neither music folders nor songs: the same friendly start.
    void firstStartChoosesAFolder_data() {
        QTest::addColumn<bool>("emptyDatabase");
        QTest::newRow("no database") << false;
        QTest::newRow("empty database") << true;
    }
    void firstStartChoosesAFolder() {
        QFETCH(bool, emptyDatabase);
        DesktopFixture fixture;
        // Opening the database creates its file; the temporary is closed at once, leaving one with
        // neither folders nor songs.
        if (emptyDatabase) LibraryDatabase(fixture.home() / "library.db");
        MainWindow* window = nullptr;
        PhoneDetail* detail = firstStart(fixture, window);
        std::unique_ptr<MainWindow> owner(window);
        QVERIFY(detail);
        AppModel& model = fixture.model();
        // The start reads in the background, so the state has to be waited for; right after
        // start() nothing is known about the library yet.
        QTRY_VERIFY(model.libraryUnstarted());
        // QCOMPARE wants both sides to be of one type, hence the cast to the type that
        // currentWidget() returns.
        QCOMPARE(detail->libraryStack()->currentWidget(), static_cast<QWidget*>(detail->noMusicState()));
        QCOMPARE(detail->noMusicState()->titleLabel()->text(), QString("No music yet"));
        QVERIFY(detail->chooseFolderButton()->isVisible());
        QVERIFY(!findLabel(detail, "Can't read the music library"));

        // The songs are made only after the empty start was seen, so they can come in by the
        // chosen folder and in no other way.
        makeSong(music(fixture) / "ABBA" / "one.mp3", "mp3", "Dancing Queen", "ABBA");
        makeSong(music(fixture) / "ABBA" / "two.flac", "flac", "Waterloo", "ABBA");
        makeSong(music(fixture) / "Björk" / "three.m4a", "m4a", "Jóga", "Björk");
        ChosenFolder chosen(music(fixture));
        // The scan's counts reach the tab under the spinner as they come.
        QStringList counted;
        connect(&model, &AppModel::addingFolderChanged, detail, [&] {
            // The signal also comes when there is no count to show, as when adding ends, so a
            // report without progress is passed over.
            if (model.addingProgress()) counted << detail->scanCountLabel()->text();
        });
        detail->chooseFolderButton()->click();
        // While it scans, the tab says so as it does while reading the library.
        QCOMPARE(model.addingFolder(), std::optional<std::filesystem::path>(music(fixture)));
        QVERIFY(findLabel(detail, QString::fromUtf8("Adding songs from Music\u2026")));
        QTRY_COMPARE_WITH_TIMEOUT(songCount(model), std::size_t(3), 20000);
        // The songs can show up before adding is marked as finished, so its end is waited for
        // separately before the idle state is checked.
        QTRY_VERIFY(!model.addingFolder());
        QVERIFY(!counted.isEmpty());
        // The folder is new to the library, so all three files have to be read and both numbers
        // end at 3.
        QCOMPARE(counted.back(), QString::fromUtf8("Scanning\u2026 3 songs, 3 read"));
        QVERIFY(!model.addingProgress());
        QVERIFY(!model.libraryUnstarted());
        QVERIFY(!model.libraryError());
        QVERIFY(detail->chooseFolderError()->isHidden());
        QTRY_VERIFY(detail->libraryStack()->currentWidget() != detail->noMusicState());
        SelectionList* artists = detail->artistList();
        // Three songs but two artists, as ABBA has two of them; the list is in the order of the
        // names.
        QCOMPARE(artists->rowCount(), 2);
        QCOMPARE(artists->data(artists->index(0), Qt::DisplayRole).toString(), QString("ABBA"));
        QCOMPARE(artists->data(artists->index(1), Qt::DisplayRole).toString(), QString::fromUtf8("Björk"));
        // A second, read-only connection looks at what was really stored, independent of what the
        // model holds in memory.
        const LibraryDatabase database(fixture.home() / "library.db", LibraryDatabase::Mode::readOnly);
        QCOMPARE(database.roots(), std::vector<std::filesystem::path>{music(fixture)});
    }

    // At start the music folders are scanned before the library is read: the tab shows the
    // scan's count under "Reading your music library…" as it comes, then the songs.
    void startReadShowsTheScansCount() {
        DesktopFixture fixture;
        fixture.scanAtStart = true;
        // Only the folder is stored, without songs, so the three made below can reach the library
        // only by the scan at start.
        LibraryDatabase(fixture.home() / "library.db").addRoot(music(fixture));
        // Songs put in the folder since its last scan.
        makeSong(music(fixture) / "ABBA" / "one.mp3", "mp3", "Dancing Queen", "ABBA");
        makeSong(music(fixture) / "ABBA" / "two.flac", "flac", "Waterloo", "ABBA");
        makeSong(music(fixture) / "Björk" / "three.m4a", "m4a", "Jóga", "Björk");
        MainWindow* window = nullptr;
        PhoneDetail* detail = firstStart(fixture, window);
        std::unique_ptr<MainWindow> owner(window);
        AppModel& model = fixture.model();
        // The reports are handed over on the GUI thread, after this turn.
        QStringList counted;
        connect(&model, &AppModel::readingProgressChanged, detail, [&] {
            if (!model.readingProgress()) return;
            // The spinner's texts are checked as each report comes, because that state is over
            // once the songs are there and the wait below ends.
            QVERIFY(findLabel(detail, QString::fromUtf8("Reading your music library\u2026")));
            QVERIFY(detail->scanCountLabel()->isVisible());
            counted << detail->scanCountLabel()->text();
        });
        QTRY_COMPARE_WITH_TIMEOUT(songCount(model), std::size_t(3), 20000);
        QVERIFY(!counted.isEmpty());
        QCOMPARE(counted.back(), QString::fromUtf8("Scanning\u2026 3 songs, 3 read"));
        QTRY_VERIFY(!model.readingProgress());
        QVERIFY(detail->libraryStack()->currentWidget() != detail->loadingState());
        // The label keeps its last text after the scan, so being hidden is what counts here.
        QVERIFY(!detail->scanCountLabel()->isVisible());
    }

    // A chosen path that cannot be a music folder: told under the button, nothing stored.
    void unusableFolderIsToldAndStoresNothing_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("isFile");
        QTest::newRow("a file") << "notes.txt" << true;
        QTest::newRow("gone") << "Unplugged" << false;
    }
    void unusableFolderIsToldAndStoresNothing() {
        QFETCH(QString, name);
        QFETCH(bool, isFile);
        DesktopFixture fixture;
        MainWindow* window = nullptr;
        PhoneDetail* detail = firstStart(fixture, window);
        std::unique_ptr<MainWindow> owner(window);
        AppModel& model = fixture.model();
        // The start has to be over first: the failed choice must lead back to the "No music yet"
        // state, and that state must not come from a read still under way.
        QTRY_VERIFY(model.libraryUnstarted());
        const std::filesystem::path chosenPath = fixture.home() / name.toStdString();
        // For the "gone" row nothing is created, so the path does not exist at all. Both rows
        // expect the same sentence, "… is not a folder."
        if (isFile) std::ofstream(chosenPath) << "not music";
        ChosenFolder chosen(chosenPath);
        detail->chooseMusicFolder();
        QTRY_VERIFY(!model.addingFolder());
        QTRY_VERIFY(detail->chooseFolderError()->isVisible());
        // The message names the full path, so the user sees which choice was refused.
        QCOMPARE(detail->chooseFolderError()->text(), QString::fromStdString(chosenPath.string() + " is not a folder."));
        QCOMPARE(detail->libraryStack()->currentWidget(), static_cast<QWidget*>(detail->noMusicState()));
        QVERIFY(detail->chooseFolderButton()->isEnabled());
        // Not even an empty database may appear: this start had none, and the folder has to be
        // checked before one is created.
        QVERIFY(!std::filesystem::exists(fixture.home() / "library.db"));
        if (isFile) QCOMPARE(fileText(chosenPath), std::string("not music"));
    }

    // The dialog lists, adds and removes; the library follows each change.
    void foldersDialogListsAddsAndRemoves() {
        DesktopFixture fixture;
        AppModel& model = fixture.model();
        const std::filesystem::path rock = fixture.home() / "Rock", jazz = fixture.home() / "Jazz";
        makeSong(rock / "a.mp3", "mp3", "Song A", "Band A");
        makeSong(rock / "b.mp3", "mp3", "Song B", "Band A");
        makeSong(jazz / "c.flac", "flac", "Song C", "Trio C");
        {
            LibraryDatabase database(fixture.home() / "library.db");
            // This stores Rock and reads its two songs ahead of the model's start. The braces
            // close the database before the model opens it.
            addMusicFolders(database, {rock});
        }
        model.start();
        QTRY_COMPARE(songCount(model), std::size_t(2));
        MainWindow window(model);
        window.show();
        // The object name is "musicFolders" although the menu says "Music Sources…"; the lookup
        // depends on the name and not on the text.
        QAction* menuItem = window.findChild<QAction*>("musicFolders");
        QVERIFY(menuItem);
        QCOMPARE(menuItem->text(), QString::fromUtf8("Music Sources\u2026"));
        menuItem->trigger();
        MusicFoldersDialog* dialog = window.musicFoldersDialog();
        QVERIFY(dialog);
        // The dialog fills its list after it opens, so the first row is waited for.
        QTRY_COMPARE(dialog->folderList()->topLevelItemCount(), 1);
        QCOMPARE(dialog->folderList()->topLevelItem(0)->text(0), QString::fromStdString(rock.string()));
        QCOMPARE(dialog->folderList()->topLevelItem(0)->text(1), QString("2 songs"));

        {
            ChosenFolder chosen(jazz);
            // Every music folder is scanned again: Rock's songs are found, Jazz's read.
            std::vector<ScanProgress> counts;
            QStringList shown;
            // Connected before the click, so that no report is missed. The label's text is kept
            // beside each count to check at the end that the dialog shows what the model says.
            connect(&model, &AppModel::addingFolderChanged, dialog, [&] {
                if (!model.addingProgress()) return;
                counts.push_back(*model.addingProgress());
                shown << dialog->workingLabel()->text();
            });
            dialog->addButton()->click();
            QVERIFY(!dialog->addButton()->isEnabled());  // one at a time
            QTRY_COMPARE(dialog->folderList()->topLevelItemCount(), 2);
            QVERIFY(!counts.empty());
            // Three songs found in both folders, one of them read: a.mp3 and b.mp3 are unchanged
            // since Rock's scan, and only c.flac is new.
            QCOMPARE(counts.back(), (ScanProgress{3, 1}));
            QCOMPARE(shown.back(), QString::fromUtf8("Scanning\u2026 3 songs, 1 read"));
            // The function above writes to counts and shown, which end with this block, while the
            // removals further down still change the model. The connection therefore has to end
            // here.
            disconnect(&model, &AppModel::addingFolderChanged, dialog, nullptr);
        }
        QTRY_COMPARE(songCount(model), std::size_t(3));
        QTRY_VERIFY(dialog->addButton()->isEnabled());
        QCOMPARE(dialog->folderList()->topLevelItem(1)->text(1), QString("1 song"));

        // Cancelling the confirmation changes nothing; confirming removes the songs only.
        dialog->folderList()->setCurrentItem(dialog->folderList()->topLevelItem(0));
        dialog->confirmRemove();
        // The question stays open while the call returns, which is why the test can read its texts
        // and press its buttons afterwards.
        QVERIFY(dialog->removeConfirmation());
        QCOMPARE(dialog->removeConfirmation()->text(), QString::fromUtf8("Remove \u201cRock\u201d from the library?"));
        QCOMPARE(dialog->removeConfirmation()->informativeText(),
                 QString("Its 2 songs leave the library, and the phones at their next sync. "
                         "The files on disk are not touched."));
        dialog->removeConfirmation()->button(QMessageBox::Cancel)->click();
        // The box goes away in the event loop, not within the click, so its end is waited for
        // before the next one is opened.
        QTRY_VERIFY(!dialog->removeConfirmation());
        QCOMPARE(dialog->folderList()->topLevelItemCount(), 2);
        dialog->confirmRemove();
        QVERIFY(dialog->removeConfirmation());
        QAbstractButton* remove = nullptr;
        // Cancel is a standard button and can be asked for by its role; Remove has a text of its
        // own and is searched by that.
        for (QAbstractButton* b : dialog->removeConfirmation()->buttons())
            if (b->text() == "Remove") remove = b;
        QVERIFY(remove);
        remove->click();
        QTRY_COMPARE(dialog->folderList()->topLevelItemCount(), 1);
        QCOMPARE(dialog->folderList()->topLevelItem(0)->text(0), QString::fromStdString(jazz.string()));
        // Three songs less Rock's two leaves one; the library is read again after the removal, so
        // the count takes a moment to follow.
        QTRY_COMPARE(songCount(model), std::size_t(1));
        QVERIFY(std::filesystem::exists(rock / "a.mp3"));
        QVERIFY(std::filesystem::exists(rock / "b.mp3"));

        // The last one removed: the library is to be started again, and the dialog says so.
        dialog->confirmRemove();
        QVERIFY(dialog->removeConfirmation());
        // With one song the sentence drops the number: "Its song leaves" where Rock had "Its 2
        // songs leave".
        QCOMPARE(dialog->removeConfirmation()->informativeText(),
                 QString("Its song leaves the library, and the phones at their next sync. "
                         "The files on disk are not touched."));
        for (QAbstractButton* b : dialog->removeConfirmation()->buttons())
            if (b->text() == "Remove") b->click();
        // With no folder and no songs left the model is back in the state of a first start, though
        // the database file is still there.
        QTRY_VERIFY(model.libraryUnstarted());
        QTRY_COMPARE(dialog->folders().size(), std::size_t(0));
        QVERIFY(!dialog->removeButton()->isEnabled());
        QVERIFY(findLabel(dialog, "No music folders"));
    }

    // What the scans left out is listed under the folders: the files that can't be read, the
    // playlist lines that name no song (the first ten of a playlist, then a count), sorted;
    // a later scan that finds them mended empties the list.
    void foldersDialogListsWhatTheScanLeftOut() {
        DesktopFixture fixture;
        const std::filesystem::path music = fixture.home() / "Music";
        leaveOut(fixture, music);
        AppModel& model = fixture.model();
        model.start();
        // The scan is over before the dialog exists, so the dialog has to take the result from the
        // model when it opens and can't wait for a signal.
        QTRY_VERIFY_WITH_TIMEOUT(model.lastScan().has_value(), 20000);
        MainWindow window(model);
        window.show();
        window.showMusicFolders();
        MusicFoldersDialog* dialog = window.musicFoldersDialog();
        QTRY_VERIFY(dialog->problemList()->isVisible());
        QTreeWidget* list = dialog->problemList();
        QStringList rows;
        for (int i = 0; i < list->topLevelItemCount(); ++i)
            rows << list->topLevelItem(i)->text(0) + " | " + list->topLevelItem(i)->text(1);
        // The wording of the reason comes from the code that reads the file, so it is taken from
        // the database rather than written out here. broken.mp3 is the only unreadable file, hence
        // the first entry.
        const QString reason = QString::fromStdString(
            LibraryDatabase(fixture.home() / "library.db", LibraryDatabase::Mode::readOnly).unreadableFiles().at(0).reason);
        QStringList expected;
        for (int i = 1; i <= 10; ++i) expected << QString("Lists/Big.m3u, line %1: missing %1.mp3 | no such file").arg(i);
        expected << "Lists/Big.m3u, 2 more lines | name no song"
                 << "Road trip.m3u, line 2: gone.mp3 | no such file"
                 << QString("Road trip.m3u, line 3: %1 | not in the library")
                        .arg(QString::fromStdString((fixture.home() / "Elsewhere" / "x.mp3").string()))
                 << "broken.mp3 | " + reason;
        QCOMPARE(rows, expected);
        // The 14 lines are the twelve of Big.m3u and two of Road trip.m3u, including those folded
        // into "2 more lines". The list has 14 rows as well, but by chance: ten lines, one count,
        // two lines and the broken file.
        QCOMPARE(dialog->problemTitle()->text(),
                 QString("Left out of the library: 1 file that can't be read, and 14 playlist lines that name no song."));
        QCOMPARE(list->accessibleName(), QString("Left out of the library"));
        // The list can be longer than its view, so it has to be reachable with the Tab key for
        // scrolling without a mouse.
        QVERIFY(list->focusPolicy() & Qt::TabFocus);
        // The row shows the path within the music folder; the tooltip gives the full one, which
        // tells apart equal names in two folders.
        QCOMPARE(list->topLevelItem(0)->toolTip(0), QString::fromStdString((music / "Lists" / "Big.m3u").string()));

        // Mended, then scanned again (the next folder's add scans every folder).
        std::filesystem::remove(music / "broken.mp3");
        std::filesystem::remove_all(music / "Lists");
        // Opening the stream empties the playlist first, so only the line naming a good song is
        // left.
        std::ofstream(music / "Road trip.m3u") << "a.mp3\n";
        const std::filesystem::path jazz = fixture.home() / "Jazz";
        makeSong(jazz / "c.mp3", "mp3", "Song C", "Trio C");
        ChosenFolder chosen(jazz);
        dialog->addButton()->click();
        // Jazz's row appearing shows that the new scan was stored; the list of problems is checked
        // after that, as it may follow a moment later.
        QTRY_COMPARE_WITH_TIMEOUT(dialog->folderList()->topLevelItemCount(), 2, 20000);
        QTRY_VERIFY(!dialog->problemList()->isVisible());
        QVERIFY(!dialog->problemTitle()->isVisible());
    }

    void leftOutScreenshots_data() {
        QTest::addColumn<bool>("dark");
        QTest::addColumn<int>("points");
        // Three sizes in two palettes give six rows, named like "light 9pt" and "dark 16pt".
        for (const int points : {9, 12, 16}) {
            QTest::addRow("light %dpt", points) << false << points;
            QTest::addRow("dark %dpt", points) << true << points;
        }
    }
    void leftOutScreenshots() {
        QFETCH(bool, dark);
        QFETCH(int, points);
        // Palette and font belong to the application, so both are set before the window is made
        // and put back at the end; the next row then starts from the same font.
        QApplication::setPalette(dark ? zorbits::test::darkPalette() : QApplication::style()->standardPalette());
        const QFont before = QApplication::font();
        QFont font = before;
        font.setPointSize(points);
        QApplication::setFont(font);
        DesktopFixture fixture;
        leaveOut(fixture, fixture.home() / "Music");
        fixture.model().start();
        QTRY_VERIFY_WITH_TIMEOUT(fixture.model().lastScan().has_value(), 20000);
        MainWindow window(fixture.model());
        window.show();
        window.showMusicFolders();
        MusicFoldersDialog* dialog = window.musicFoldersDialog();
        QTRY_VERIFY(dialog->problemList()->isVisible());
        // Palette and size are part of the name, as in "music-folders-left-out-dark-12pt", so that
        // no row overwrites another's picture.
        zorbits::test::saveScreenshot(*dialog, QString("music-folders-left-out-%1-%2pt").arg(dark ? "dark" : "light").arg(points));
        QApplication::setFont(before);
        QApplication::setPalette(QApplication::style()->standardPalette());
    }

    void scanCountsAreGroupedAndSayWhatWasRead_data() {
        // QTest checks that a value has exactly its column's type, so the plain numbers below are
        // wrapped in qint64.
        QTest::addColumn<qint64>("files");
        QTest::addColumn<qint64>("read");
        QTest::addColumn<QString>("text");
        // Zero takes the plural and one the singular. The part about files read is left out while
        // nothing has been read, and only the last row has it.
        QTest::newRow("nothing yet") << qint64(0) << qint64(0) << QString::fromUtf8("Scanning\u2026 0 songs");
        QTest::newRow("one") << qint64(1) << qint64(0) << QString::fromUtf8("Scanning\u2026 1 song");
        QTest::newRow("thousands") << qint64(1234) << qint64(0) << QString::fromUtf8("Scanning\u2026 1,234 songs");
        QTest::newRow("reading") << qint64(12345) << qint64(1200)
                                 << QString::fromUtf8("Scanning\u2026 12,345 songs, 1,200 read");
    }
    void scanCountsAreGroupedAndSayWhatWasRead() {
        QFETCH(qint64, files);
        QFETCH(qint64, read);
        QFETCH(QString, text);
        QCOMPARE(scanProgressText(ScanProgress{files, read}), text);
    }

    void screenshots_data() {
        QTest::addColumn<bool>("dark");
        QTest::newRow("light") << false;
        QTest::newRow("dark") << true;
    }
    void screenshots() {
        QFETCH(bool, dark);
        QApplication::setPalette(dark ? zorbits::test::darkPalette() : QApplication::style()->standardPalette());
        const QString suffix = dark ? "-dark" : "-light";
        {
            DesktopFixture fixture;
            MainWindow* window = nullptr;
            PhoneDetail* detail = firstStart(fixture, window);
            std::unique_ptr<MainWindow> owner(window);
            fixture.model().setSpaceForTesting("P1", PhoneSpace{128'000'000'000, 41'000'000'000, 0, "Pixel 8", "1.2.0"});
            QTRY_VERIFY(fixture.model().libraryUnstarted());
            zorbits::test::saveScreenshot(*window, "no-music-yet" + suffix);
            // "Unplugged" is never created, so choosing it brings up the error for the second
            // picture.
            ChosenFolder chosen(fixture.home() / "Unplugged");
            detail->chooseMusicFolder();
            QTRY_VERIFY(detail->chooseFolderError()->isVisible());
            zorbits::test::saveScreenshot(*window, "no-music-yet-error" + suffix);
            // The state is set by hand because a real scan of so few files would be over before
            // the picture is taken. Nothing has been read, so the text ends after the songs.
            fixture.model().setAddingFolderForTesting(fixture.home() / "Music", ScanProgress{1234, 0});
            QCOMPARE(detail->scanCountLabel()->text(), QString::fromUtf8("Scanning\u2026 1,234 songs"));
            zorbits::test::saveScreenshot(*window, "adding-music" + suffix);
            fixture.model().setAddingFolderForTesting(std::nullopt, std::nullopt);
        }
        {
            // The library being read at start, its scan's count under the spinner.
            DesktopFixture fixture;
            // This model is never started, so no real read can replace the progress set below.
            fixture.pair("P1", "Anna's Pixel", SyncSettings{true, {}, {}});
            AppModel& model = fixture.model();
            model.setUsbDevicesForTesting({{"SER1", UsbPhone{"P1", "Anna's Pixel", std::nullopt}}});
            model.setSpaceForTesting("P1", PhoneSpace{128'000'000'000, 41'000'000'000, 0, "Pixel 8", "1.2.0"});
            MainWindow window(model);
            window.show();
            auto* detail = qobject_cast<PhoneDetail*>(window.detail());
            QVERIFY(detail);
            model.setReadingProgressForTesting(ScanProgress{1234, 0});
            QCOMPARE(detail->libraryStack()->currentWidget(), detail->loadingState());
            QCOMPARE(detail->scanCountLabel()->text(), QString::fromUtf8("Scanning\u2026 1,234 songs"));
            zorbits::test::saveScreenshot(window, "reading-music" + suffix);
        }
        DesktopFixture fixture;
        AppModel& model = fixture.model();
        const std::filesystem::path music = fixture.home() / "Music", drive = fixture.home() / "media" / "USB Drive" / "Music";
        makeSong(music / "a.mp3", "mp3", "Song A", "Band A");
        makeSong(music / "b.mp3", "mp3", "Song B", "Band A");
        makeSong(drive / "c.flac", "flac", "Song C", "Trio C");
        {
            LibraryDatabase database(fixture.home() / "library.db");
            // The drive is scanned while it is still there, so that its song is in the database
            // when the folder disappears below. In the other order there would be no song to keep.
            addMusicFolders(database, {music, drive});
        }
        std::filesystem::remove_all(fixture.home() / "media");  // the drive unplugged
        model.start();
        MainWindow window(model);
        window.show();
        window.showMusicFolders();
        MusicFoldersDialog* dialog = window.musicFoldersDialog();
        QTRY_COMPARE(dialog->folderList()->topLevelItemCount(), 2);
        // A folder that can't be found keeps its songs in the library and says so, rather than
        // counting as empty.
        QCOMPARE(dialog->folderList()->topLevelItem(1)->text(1), QString("Missing (not mounted?), 1 song kept"));
        zorbits::test::saveScreenshot(*window.musicSourcesDialog(), "music-folders" + suffix);
        // 12345 found and 1200 read make the longest form of the text, with both numbers grouped.
        model.setAddingFolderForTesting(fixture.home() / "Jazz", ScanProgress{12345, 1200});
        zorbits::test::saveScreenshot(*window.musicSourcesDialog(), "music-folders-adding" + suffix);
        model.setAddingFolderForTesting(std::nullopt, std::nullopt);
        // The end of adding may fill the list again, and the question below needs a row to ask
        // about.
        QTRY_COMPARE(dialog->folderList()->topLevelItemCount(), 2);
        dialog->confirmRemove();
        QVERIFY(dialog->removeConfirmation());
        zorbits::test::saveScreenshot(*dialog->removeConfirmation(), "music-folders-remove" + suffix);
        // Cancelling closes the question with both folders still in place, before the dialog and
        // the model are destroyed.
        dialog->removeConfirmation()->button(QMessageBox::Cancel)->click();
        QApplication::setPalette(QApplication::style()->standardPalette());
    }
};

QTEST_MAIN(MusicFoldersITest)
#include "music_folders_itest.moc"
