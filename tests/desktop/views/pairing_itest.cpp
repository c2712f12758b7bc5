// Pairing through the windows against a real zorbits-phone on loopback: "Connect by
// Address…" lists the phone, the pair view shows the phone's wrong-code message in place
// and empties the field, and the right code turns the detail into the phone's own.
#include "desktop/views/connect_dialog.h"
#include "desktop/views/main_window.h"
#include "desktop/views/pair_view.h"
#include "desktop/views/phone_detail.h"
#include "desktop_fixture.h"
#include "support/sim_phone.h"

#include <QLineEdit>
#include <QPointer>
#include <QPushButton>

using namespace zorbits;
using namespace zorbits::desktop;
using namespace zorbits::desktop::test;

class PairingITest : public QObject {
    Q_OBJECT
private slots:
    void connectByAddressThenPair() {
        zorbits::test::SimPhoneProcess phone(ZORBITS_PHONE_BINARY);
        DesktopFixture fixture;
        auto& model = fixture.model();
        MainWindow window(model);
        window.show();

        window.connectByAddress();
        QPointer<ConnectDialog> dialog = window.findChild<ConnectDialog*>();
        QVERIFY(dialog);
        QTest::keyClicks(dialog->addressField(), QString("127.0.0.1:%1").arg(phone.port()));
        dialog->connectButton()->click();
        QTRY_VERIFY_WITH_TIMEOUT(!dialog || !dialog->isVisible(), 20000);  // it closes and goes
        QCOMPARE(model.rows().size(), std::size_t(1));

        QPointer<PairView> pair = qobject_cast<PairView*>(window.detail());
        QVERIFY(pair);
        phone.control("POST", "/pairing", Json{{"code", std::string(zorbits::test::SimPhoneProcess::kCode)}});
        QTest::keyClicks(pair->codeField(), "135799");
        QTest::keyClick(pair->codeField(), Qt::Key_Return);
        QTRY_VERIFY_WITH_TIMEOUT(!pair->working(), 30000);
        QVERIFY2(pair->errorLabel()->text().startsWith("Wrong code."), qPrintable(pair->errorLabel()->text()));
        QCOMPARE(pair->codeField()->text(), QString());

        phone.control("POST", "/pairing", Json{{"code", std::string(zorbits::test::SimPhoneProcess::kCode)}});
        QTest::keyClicks(pair->codeField(), QString::fromStdString(std::string(zorbits::test::SimPhoneProcess::kCode)));
        pair->pairButton()->click();
        QTRY_VERIFY_WITH_TIMEOUT(qobject_cast<PhoneDetail*>(window.detail()), 30000);
        QVERIFY(model.rows().front().paired);
    }
};

QTEST_MAIN(PairingITest)
#include "pairing_itest.moc"
