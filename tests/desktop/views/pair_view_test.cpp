// The pair view: the code field's cleaning rules, the Pair button's conditions, Return,
// the failure line that empties the field, and the problem-only layout.
#include "desktop/views/pair_view.h"
#include "desktop_fixture.h"

#include <QLineEdit>
#include <QPushButton>

using namespace zorbits;
using namespace zorbits::desktop;
using namespace zorbits::desktop::test;

namespace {
// Puts a PairView on a fixture's model, works its real code field with key events and reads the
// widgets back. A row from usbRow stands for a phone ready for a code, or, given a problem, for
// one that can't be paired yet and gets no form. Most tests check just the view's own state and
// need no device in the model. The failure test goes further: it registers a USB device, takes the
// model's row for it and waits for the attempt to end.
PhoneRow usbRow(std::optional<std::string> problem = std::nullopt) {
    PhoneRow row;
    row.id = "usb:SER1";
    row.name = "Pixel 8";
    row.usbSerial = "SER1";
    row.usbProblem = std::move(problem);
    return row;
}
}  // namespace

class PairViewTest : public QObject {
    Q_OBJECT
private slots:
    // The button depends on the number of digits, not on the length: "123 456" has seven
    // characters and enables it, while " 12345" has six but only five digits and does not. Digits
    // after the sixth are dropped, and so are other characters, except for a single space.
    void cleaning_data() {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("shown");
        QTest::addColumn<bool>("pairEnabled");
        QTest::newRow("six digits") << "123456" << "123456" << true;
        QTest::newRow("letter between digits") << "12a3" << "123" << false;
        QTest::newRow("seventh digit") << "1234567" << "123456" << true;
        QTest::newRow("one space kept") << "123 456" << "123 456" << true;
        // A second space removes the first as well: the result is "123456", not "12 3456".
        QTest::newRow("two spaces dropped") << "12 34 56" << "123456" << true;
        QTest::newRow("pasted with separators") << "12-34-56" << "123456" << true;
        QTest::newRow("pasted sentence") << "Your pairing code:123456 (shown by Zorbits! on the phone)" << "123456" << true;
        QTest::newRow("five digits") << "12345" << "12345" << false;
        QTest::newRow("leading space") << " 12345" << " 12345" << false;
    }
    void cleaning() {
        QFETCH(QString, typed);
        QFETCH(QString, shown);
        QFETCH(bool, pairEnabled);
        DesktopFixture fixture;
        PairView view(fixture.model(), usbRow());
        // Typed one character at a time, as a user would, and pasted whole.
        QTest::keyClicks(view.codeField(), typed);
        QCOMPARE(view.codeField()->text(), shown);
        QCOMPARE(view.pairButton()->isEnabled(), pairEnabled);
        // insert() puts the whole text in as one change, as a paste does, where the keys above had
        // it cleaned step by step. Both ways must end in the same text.
        view.codeField()->clear();
        view.codeField()->insert(typed);
        QCOMPARE(view.codeField()->text(), shown);
    }

    void fiveDigitsReturnDoesNothing() {
        DesktopFixture fixture;
        PairView view(fixture.model(), usbRow());
        QTest::keyClicks(view.codeField(), "12345");
        QTest::keyClick(view.codeField(), Qt::Key_Return);
        // An attempt sets working() at once, as the next test shows, so no wait is needed to see
        // that none began.
        QVERIFY(!view.working());
        QVERIFY(!view.pairButton()->isEnabled());
    }

    void failureShowsMessageAndEmptiesField() {
        DesktopFixture fixture;
        // The device reports no phone id, so the model lists it by its serial, as "usb:SER1".
        fixture.model().setUsbDevicesForTesting({{"SER1", UsbPhone{std::nullopt, "Pixel 8", std::nullopt}}});
        const PhoneRow* row = fixture.model().row("usb:SER1");
        QVERIFY(row);
        PairView view(fixture.model(), *row);
        view.show();
        QTest::keyClicks(view.codeField(), "111111");
        QTest::keyClick(view.codeField(), Qt::Key_Return);
        QVERIFY(view.working());
        QVERIFY(!view.pairButton()->isEnabled());
        QVERIFY(view.pairButton()->text().isEmpty());  // the spinner stands in for the title
        // No phone stands behind the made-up serial, so the attempt can only fail; the wait lasts
        // until it has.
        QTRY_VERIFY_WITH_TIMEOUT(!view.working(), 15000);
        QVERIFY(view.errorLabel()->isVisible());
        QVERIFY(!view.errorLabel()->text().isEmpty());
        QCOMPARE(view.codeField()->text(), QString());
        QCOMPARE(view.pairButton()->text(), QString("Pair"));
        // The next attempt clears the message when it starts.
        QTest::keyClicks(view.codeField(), "654321");
        view.pairNow();
        // Checked before the event loop runs, so it is the start of the attempt that hides the old
        // message, not its result.
        QVERIFY(!view.errorLabel()->isVisible());
        // Lets the second attempt end before the view and the fixture are destroyed.
        QTRY_VERIFY_WITH_TIMEOUT(!view.working(), 15000);
    }

    void problemOnlyLayout() {
        DesktopFixture fixture;
        // With a problem in the row, the view shows its text under the usual heading and hides
        // both the code field and the button.
        PairView view(fixture.model(), usbRow("Allow USB debugging on the phone"));
        view.show();
        QVERIFY(!view.codeField()->isVisible());
        QVERIFY(!view.pairButton()->isVisible());
        QVERIFY(findLabel(&view, "Allow USB debugging on the phone"));
        QVERIFY(findLabel(&view, "Pair with Pixel 8"));
        // The device becomes usable while the view stays: the form appears.
        view.setRow(usbRow());
        // setRow changes the layout of the existing view, so a cleared problem needs no new
        // PairView.
        QVERIFY(view.codeField()->isVisible());
        QVERIFY(findLabel(&view, "Connected by USB. You only need a code the first time."));
    }

    void fieldHasFocusAndName() {
        DesktopFixture fixture;
        PairView view(fixture.model(), usbRow());
        view.show();
        QVERIFY(QTest::qWaitForWindowActive(&view) || true);
        // Focus can arrive after the window is shown, so it is polled.
        QTRY_VERIFY(view.codeField()->hasFocus());
        QCOMPARE(view.codeField()->accessibleName(), QString("Pairing code"));
        QCOMPARE(view.codeField()->placeholderText(), QString("000000"));
        QCOMPARE(view.pairButton()->accessibleName(), QString("Pair"));
    }
};

QTEST_MAIN(PairViewTest)
#include "pair_view_test.moc"
