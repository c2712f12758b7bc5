// The main window: the sidebar's sections, rows, statuses and icons, the empty states,
// the selection bound to the model, the detail kept for the same row and made afresh for
// another, and the search field's binding.
#include "desktop/views/about_dialog.h"
#include "desktop/views/connect_dialog.h"
#include "desktop/views/main_window.h"
#include "desktop/views/pair_view.h"
#include "desktop/views/phone_detail.h"
#include "desktop/views/phone_list.h"
#include "desktop/views/search_field.h"
#include "desktop/views/view_parts.h"
#include "desktop_fixture.h"

#include <QAbstractButton>
#include <QAction>
#include <QLineEdit>
#include <QTableWidget>
#include <QListView>
#include <QPushButton>
#include <QSplitter>

using namespace zorbits;
using namespace zorbits::desktop;
using namespace zorbits::desktop::test;

namespace {
// Flattens the list model to one string per row, so that a single comparison checks order,
// sections and statuses together. A section becomes its title in brackets, as "[Paired]"; a phone
// becomes its name, status and connection, as "Beta phone / Not connected / dimmed". An empty
// model gives an empty list.
QStringList entries(PhoneList* list) {
    QStringList out;
    auto* model = list->listModel();
    for (int i = 0; i < model->rowCount(); ++i) {
        const QModelIndex index = model->index(i);
        // The conditional needs its outer parentheses: << binds tighter than ?:, so without them
        // the bool itself would go to the list.
        out << (index.data(PhoneListModel::IsSectionRole).toBool()
                    ? "[" + index.data().toString() + "]"
                    : index.data().toString() + " / " + index.data(PhoneListModel::StatusRole).toString() +
                          (index.data(PhoneListModel::ConnectedRole).toBool() ? " / connected" : " / dimmed"));
    }
    return out;
}
}  // namespace

// The slots that need a window declare the fixture before it. Locals go in reverse order, so the
// window is gone before the model it refers to; keep that order in new tests.
class MainWindowTest : public QObject {
    Q_OBJECT
private slots:
    // The fixture pairs no phone and sets no USB device, so both sides of the window have to fall
    // back to their placeholder: "No phones yet" in the sidebar, "Select a phone" in the detail.
    void noRows() {
        DesktopFixture fixture;
        MainWindow window(fixture.model());
        window.show();
        QCOMPARE(window.windowTitle(), QString("Zorbits!"));
        QCOMPARE(window.size(), QSize(860, 600));
        QCOMPARE(window.minimumSize(), QSize(760, 520));
        QVERIFY(window.phoneList()->listModel()->rowCount() == 0);
        QVERIFY(findLabel(&window, "No phones yet"));
        // How phones come to be listed, the way for a network that hides them among it.
        QLabel* how = window.phoneList()->emptyState()->descriptionLabel();
        QVERIFY(how->text().startsWith("Open Zorbits! on the phone, then connect it by USB or join the same Wi-Fi."));
        QVERIFY(how->text().contains(QString::fromUtf8("Connect by Address\u2026")));
        QVERIFY(how->text().contains("USB debugging"));
        // isVisible() is false for any widget of a window that is not shown, so this check says
        // something only because show() ran above.
        QVERIFY(!window.phoneList()->usbToolNote()->isVisible());
        QVERIFY(findLabel(&window, "Select a phone"));
        QVERIFY(window.phoneList()->width() >= 200);
    }

    void sectionsStatusesAndIcons() {
        DesktopFixture fixture;
        fixture.pair("P1", "Alpha phone");
        fixture.pair("P2", "Beta phone");
        auto& model = fixture.model();
        // Each device is keyed by its serial, and its first member is the phone's id. SER1 carries
        // P1, so it joins the stored phone rather than adding a row; SER2 and SER3 have no id and
        // land under "[Not paired]", with the text of their third member as the status.
        model.setUsbDevicesForTesting({
            {"SER1", UsbPhone{"P1", "Alpha phone", std::nullopt}},
            {"SER2", UsbPhone{std::nullopt, "Pixel 8", std::string(app::kAllowUsbDebugging)}},
            {"SER3", UsbPhone{std::nullopt, "Moto", std::string(app::kOpenAppOnPhone)}},
        });
        MainWindow window(model);
        window.show();
        // Moto comes before Pixel 8 although its serial is the later one: within a section the
        // rows follow the names, not the order of the devices.
        QCOMPARE(entries(window.phoneList()), (QStringList{
                                                  "[Paired]",
                                                  "Alpha phone / Connected by USB / connected",
                                                  "Beta phone / Not connected / dimmed",
                                                  "[Not paired]",
                                                  "Moto / Open Zorbits! on the phone / dimmed",
                                                  "Pixel 8 / Allow USB debugging on the phone / dimmed",
                                              }));
        QVERIFY(!findLabel(&window, "No phones yet"));
        // Only unpaired rows: the "Paired" section goes.
        model.store().remove("P1");
        model.store().remove("P2");
        // The store was changed directly, so the rows are rebuilt by hand before they are read.
        // SER1 is still plugged in with the id P1, which is no longer stored; only the missing
        // "[Paired]" section is checked, not how that row reads now.
        model.rebuildRows();
        QCOMPARE(entries(window.phoneList()).first(), QString("[Not paired]"));
        QVERIFY(!entries(window.phoneList()).contains("[Paired]"));
    }

    // The pointer to the detail is what this test watches: the same pointer means the view
    // survived with its local state, another one means a fresh view.
    void selectionIsBoundAndDetailFollowsRowId() {
        DesktopFixture fixture;
        fixture.pair("P1", "Alpha phone");
        fixture.pair("P2", "Beta phone");
        auto& model = fixture.model();
        MainWindow window(model);
        window.show();
        // Nothing was clicked or set, yet P1 is selected: the first row is taken when there is no
        // selection so far.
        QCOMPARE(model.selectedId(), std::optional<std::string>("P1"));
        auto* first = qobject_cast<PhoneDetail*>(window.detail());
        QVERIFY(first);
        QCOMPARE(window.windowTitle(), QString("Alpha phone"));
        // A new detail opens on the Music tab, so moving to General makes a rebuilt view show by
        // its tab as well as by its pointer.
        first->setTab(PhoneDetail::Tab::general);
        // An update of the same row keeps the view and its local state.
        model.setUsbDevicesForTesting({{"SER1", UsbPhone{"P1", "Alpha phone", std::nullopt}}});
        QCOMPARE(window.detail(), first);
        QCOMPARE(first->tab(), PhoneDetail::Tab::general);
        // Keeping the view must not mean keeping the old row: the serial that came with the update
        // has to reach it.
        QCOMPARE(first->row().usbSerial, std::optional<std::string>("SER1"));
        // Clicking another row selects it in the model; the detail is made afresh.
        auto* view = window.phoneList()->view();
        const QModelIndex beta = window.phoneList()->listModel()->indexOf("P2");
        // visualRect() is in the viewport's coordinates, and an item view takes its mouse events
        // there, so the click goes to the viewport and not to the view.
        QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, view->visualRect(beta).center());
        QCOMPARE(model.selectedId(), std::optional<std::string>("P2"));
        auto* second = qobject_cast<PhoneDetail*>(window.detail());
        QVERIFY(second && second != first);
        QCOMPARE(second->tab(), PhoneDetail::Tab::music);
        QCOMPARE(view->currentIndex(), beta);
        // The model moves the selection; the list follows.
        model.setSelectedId("P1");
        QCOMPARE(view->currentIndex(), window.phoneList()->listModel()->indexOf("P1"));
        // A selected id that is not among the rows shows "Select a phone".
        model.setSelectedId("nobody");
        // An id without a row is not swapped for another row. detail() is then null, so whoever
        // calls it has to test the result.
        QVERIFY(!window.detail());
        QVERIFY(findLabel(&window, "Select a phone"));
    }

    void unpairedRowShowsPairViewThenDetail() {
        DesktopFixture fixture;
        auto& model = fixture.model();
        model.setUsbDevicesForTesting({{"SER1", UsbPhone{std::nullopt, "Pixel 8", std::nullopt}}});
        MainWindow window(model);
        window.show();
        // The device has neither an id nor a problem text, so its row is selected at once and gets
        // the view for pairing instead of a PhoneDetail.
        QVERIFY(qobject_cast<PairView*>(window.detail()));
        QCOMPARE(window.windowTitle(), QString::fromUtf8("Pixel 8 \u2013 Not paired"));
        // As pairing ends: the phone is stored, the rows rebuilt and the new id selected.
        model.setUsbDevicesForTesting({{"SER1", UsbPhone{"P9", "Pixel 8", std::nullopt}}});
        fixture.pair("P9", "Pixel 8");
        model.setSelectedId("P9");
        QVERIFY(qobject_cast<PhoneDetail*>(window.detail()));
        // One row, not two: SER1 now reports P9, the id that was stored, so device and phone are
        // joined and the "[Not paired]" section goes.
        QCOMPARE(entries(window.phoneList()), (QStringList{"[Paired]", "Pixel 8 / Connected by USB / connected"}));
    }

    void addressParsing_data() {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("host");  // empty: refused
        QTest::addColumn<int>("port");
        QTest::newRow("host and port") << "192.168.1.20:47265" << "192.168.1.20" << 47265;
        QTest::newRow("name, spaces around") << "  pixel.local:8443 " << "pixel.local" << 8443;
        QTest::newRow("bare host: the phone's port") << "10.0.0.7" << "10.0.0.7" << 47265;
        QTest::newRow("port 0") << "10.0.0.7:0" << "" << 0;
        // 65536 is one above the largest port, 65535. Cut to 16 bits it would become 0, so the
        // range has to be checked on the wider number.
        QTest::newRow("port too large") << "10.0.0.7:65536" << "" << 0;
        // QString::toInt() would read "+80" as 80, so refusing it takes a look at the characters
        // and not just at the number.
        QTest::newRow("signed port") << "10.0.0.7:+80" << "" << 0;
        QTest::newRow("no host") << ":47265" << "" << 0;
        QTest::newRow("path in host") << "evil/../x:80" << "" << 0;
        QTest::newRow("url") << "https://10.0.0.7:80" << "" << 0;
        QTest::newRow("space inside") << "10.0.0 .7:80" << "" << 0;
    }
    void addressParsing() {
        QFETCH(QString, typed);
        QFETCH(QString, host);
        QFETCH(int, port);
        const auto parsed = ConnectDialog::parseAddress(typed);
        // An empty expected host stands for a refusal, so this one line catches both a good
        // address refused and a bad one accepted. The port column counts only for accepted rows.
        QCOMPARE(parsed.has_value(), !host.isEmpty());
        if (parsed) {
            QCOMPARE(QString::fromStdString(parsed->first), host);
            QCOMPARE(parsed->second, port);
        }
    }

    void connectDialogExplainsAWrongAddress() {
        DesktopFixture fixture;
        MainWindow window(fixture.model());
        window.show();
        // The call returns with the dialog open instead of waiting for an answer, which lets the
        // test go on and type into it.
        window.connectByAddress();
        auto* dialog = window.findChild<ConnectDialog*>();
        QVERIFY(dialog);
        QVERIFY(!dialog->connectButton()->isEnabled());
        QTest::keyClicks(dialog->addressField(), "nowhere:99999");
        // Return submits just as the button does. 99999 is over 65535, so the address is refused
        // before any connection is tried, and the message quotes what was typed.
        QTest::keyClick(dialog->addressField(), Qt::Key_Return);
        QVERIFY(dialog->isVisible());
        QCOMPARE(dialog->errorLabel()->text(), QString("nowhere:99999 is not HOST:PORT (for example 192.168.1.20:47265)."));
        // The dialog grew for the error: all its lines are shown.
        QLabel* error = dialog->errorLabel();
        // The new height comes only when the layout has run, hence the retry. heightForWidth() is
        // the height the wrapped text needs at the label's present width; anything less would cut
        // its last line.
        QTRY_VERIFY2(error->height() >= error->heightForWidth(error->width()),
                     qPrintable(QString("%1 < %2").arg(error->height()).arg(error->heightForWidth(error->width()))));
        // A well-formed address where nothing answers: the model's message, still in the dialog.
        dialog->addressField()->setText("127.0.0.1:9");
        dialog->connectButton()->click();
        // The test takes the enabled button as the end of the attempt, and gives the connection up
        // to 20 seconds to fail.
        QTRY_VERIFY_WITH_TIMEOUT(dialog->connectButton()->isEnabled(), 20000);
        QVERIFY(dialog->isVisible());
        QVERIFY(!dialog->errorLabel()->text().isEmpty());
        // A text that is merely not empty could be the one left from the first try, so it also has
        // to differ from that.
        QVERIFY(dialog->errorLabel()->text() != "nowhere:99999 is not HOST:PORT (for example 192.168.1.20:47265).");
        QVERIFY(fixture.model().rows().empty());
    }

    // The Help menu's About box: version, licence, where the README and man page are, and
    // the shortcuts of the window's menus.
    void aboutBox() {
        DesktopFixture fixture;
        MainWindow window(fixture.model());
        window.show();
        // The action is looked up by its object name, so the menu's wording may change but this
        // name may not.
        QAction* about = window.findChild<QAction*>("about");
        QVERIFY(about);
        about->trigger();
        AboutDialog* box = window.aboutDialog();
        QVERIFY(box);
        QTRY_VERIFY(box->isVisible());
        const QString details = box->detailsLabel()->text();
        QVERIFY(details.contains("Licence: "));
        QVERIFY(details.contains("README.md"));
        QVERIFY(details.contains("man1/zorbits.1"));
        QVERIFY(findLabel(box, "Zorbits! " + AboutDialog::version()));
        QStringList keys;
        // Key and description are joined with a space, so one lookup checks that they stand in the
        // same row.
        for (int row = 0; row < box->shortcutTable()->rowCount(); ++row)
            keys << box->shortcutTable()->item(row, 0)->text() + " " + box->shortcutTable()->item(row, 1)->text();
        QVERIFY2(keys.contains(QString::fromUtf8("Ctrl+L Phone \u203a Connect by Address\u2026")), qPrintable(keys.join('|')));
        QVERIFY2(keys.contains("Ctrl+S Sync the selected phone"), qPrintable(keys.join('|')));
    }

    // A larger system font (16 pt): the window grows with it and no choice of the Music tab
    // or line of the General tab is cut.
    void largeFontCutsNothing() {
        const QFont before = QApplication::font();
        QFont big = before;
        big.setPointSize(16);
        // The font is set before the window exists, so every widget measures with it from the
        // start. It applies to the whole application and is put back once the inner block has
        // destroyed the window.
        QApplication::setFont(big);
        {
            DesktopFixture fixture;
            fixture.pair("P1", "Anna's Pixel", SyncSettings{false, {}, {}});
            auto& model = fixture.model();
            model.setUsbDevicesForTesting({{"SER1", UsbPhone{"P1", "Anna's Pixel", std::nullopt}}});
            model.setLibraryForTesting(fixture.library({{"ABBA", 2}}));
            MainWindow window(model);
            window.show();
            // The layouts run in the event loop; without this wait the widths read below could be
            // those from before the first layout.
            QTest::qWait(50);
            auto* detail = qobject_cast<PhoneDetail*>(window.detail());
            QVERIFY(detail);
            for (const auto tab : {PhoneDetail::Tab::music, PhoneDetail::Tab::general}) {
                detail->setTab(tab);
                QTest::qWait(20);
                for (QAbstractButton* button : detail->findChildren<QAbstractButton*>()) {
                    // Hidden buttons may not have been laid out, and those without text have
                    // nothing that could be cut.
                    if (!button->isVisible() || button->text().isEmpty()) continue;
                    QVERIFY2(button->width() >= button->minimumSizeHint().width(),
                             qPrintable(QString("%1: %2 < %3").arg(button->text()).arg(button->width()).arg(button->minimumSizeHint().width())));
                }
                for (QLabel* label : detail->findChildren<QLabel*>()) {
                    // A wrapping label grows in height instead, and one with the Ignored policy
                    // accepts any width, so for both a width below the hint is allowed.
                    if (!label->isVisible() || label->wordWrap() || label->text().isEmpty() || label->sizePolicy().horizontalPolicy() == QSizePolicy::Ignored) continue;
                    QVERIFY2(label->width() >= label->minimumSizeHint().width(),
                             qPrintable(QString("%1: %2 < %3").arg(label->text()).arg(label->width()).arg(label->minimumSizeHint().width())));
                }
            }
        }
        QApplication::setFont(before);
    }

    void searchFieldBinding() {
        SearchField field("Search Artists");
        QSignalSpy spy(&field, &SearchField::valueChanged);
        // Each key is reported on its own, so three keys give "a", "ab" and "abc", and the value
        // is up to date after each.
        QTest::keyClicks(&field, "abc");
        QCOMPARE(spy.count(), 3);
        QCOMPARE(spy.at(0).at(0).toString(), QString("a"));
        QCOMPARE(field.value(), QString("abc"));
        // Cleared from code: the field empties, and reports nothing back.
        spy.clear();
        field.setValue({});
        QCOMPARE(field.text(), QString());
        // A value set from code must stay silent: its owner would otherwise get its own change
        // back as if the user had typed it.
        QCOMPARE(spy.count(), 0);
        // The same value from code while typing leaves the cursor where it is.
        QTest::keyClicks(&field, "xyz");
        field.setCursorPosition(1);
        // QLineEdit::setText() moves the cursor to the end even when the text is the same, here
        // from 1 to 3. An equal value therefore has to be left alone, or an owner that echoes each
        // change would throw the cursor about while the user types in the middle.
        field.setValue("xyz");
        QCOMPARE(field.cursorPosition(), 1);
        QCOMPARE(field.placeholderText(), QString("Search Artists"));
    }
};

QTEST_MAIN(MainWindowTest)
#include "main_window_test.moc"
