// The Music tab's checkbox list as the user types into its search field: after every
// keystroke the names shown are exactly those that contain the query, whatever was
// shown a keystroke before (localized containment does not narrow as a query grows); each
// row's count reads "1 song" or "N songs", on the screen and to a screen reader.
#include "desktop/views/selection_list.h"

#include <QApplication>
#include <QTest>

using namespace zorbits::desktop;

class SelectionListTest : public QObject {
    Q_OBJECT
private slots:
    void typedKeystrokeByKeystroke_data() {
        QTest::addColumn<QStringList>("names");
        QTest::addColumn<QString>("typed");
        // What is shown after the last keystroke.
        QTest::addColumn<QStringList>("shown");
        const QStringList names{"Straße", "Strawbs", "Mæstro", "Madonna", "Beyoncé", "ABBA"};
        QTest::newRow("ß needs the second s") << names << "strass" << QStringList{"Straße"};
        QTest::newRow("æ needs its e") << names << "mae" << QStringList{"Mæstro"};
        QTest::newRow("accent ignored") << names << "beyonce" << QStringList{"Beyoncé"};
        QTest::newRow("plain narrowing") << names << "stra" << QStringList{"Straße", "Strawbs"};
        QTest::newRow("nothing left") << names << "strx" << QStringList{};
        QTest::newRow("spaces trimmed") << names << "  abba " << QStringList{"ABBA"};
    }
    void typedKeystrokeByKeystroke() {
        QFETCH(QStringList, names);
        QFETCH(QString, typed);
        QFETCH(QStringList, shown);
        SelectionList list;
        std::vector<SelectionList::Item> items;
        for (const QString& name : names) items.push_back({name.toStdString(), name, 1, {}});
        list.setItems(std::move(items));
        for (qsizetype i = 1; i <= typed.size(); ++i) list.setFilter(typed.left(i));
        QStringList got;
        for (int row = 0; row < list.rowCount(); ++row) got << list.index(row).data().toString();
        QCOMPARE(got, shown);
    }

    void rowCountsAreCounted_data() {
        QTest::addColumn<int>("songs");
        QTest::addColumn<QString>("count");
        QTest::newRow("one") << 1 << "1 song";
        QTest::newRow("none") << 0 << "0 songs";
        QTest::newRow("several") << 12 << "12 songs";
    }
    void rowCountsAreCounted() {
        QFETCH(int, songs);
        QFETCH(QString, count);
        SelectionList list;
        list.setItems({{"a", "Hiatus Kaiyote", songs, {}}});
        QCOMPARE(list.index(0).data(SelectionList::CountTextRole).toString(), count);
        QCOMPARE(list.index(0).data(Qt::AccessibleTextRole).toString(), "Hiatus Kaiyote, " + count);
    }
};

QTEST_MAIN(SelectionListTest)
#include "selection_list_test.moc"
