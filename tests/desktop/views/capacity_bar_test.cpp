// The capacity bar: segment widths, the legend and the accessible name for unknown
// figures, a total of 0, ordinary figures and music above the used space.
#include "desktop/views/capacity_bar.h"

#include <QTest>

using namespace zorbits;
using namespace zorbits::desktop;

// Lets QTest carry the optional through addColumn and QFETCH. The macro must stand at global
// scope, so it can't move into the namespace below.
Q_DECLARE_METATYPE(std::optional<PhoneSpace>)

namespace {
// Decimal, as the expected legends need: 64 * GB must read "64 GB", which a binary unit would not
// give.
constexpr std::int64_t GB = 1'000'000'000;
}

class CapacityBarTest : public QObject {
    Q_OBJECT
private slots:
    void figures_data() {
        QTest::addColumn<std::optional<PhoneSpace>>("space");
        QTest::addColumn<bool>("known");
        QTest::addColumn<double>("music");  // share of the width
        QTest::addColumn<double>("other");
        QTest::addColumn<QStringList>("legend");
        QTest::addColumn<QString>("accessible");
        const QString dash = QString::fromUtf8("\u2013");
        QTest::newRow("unknown") << std::optional<PhoneSpace>() << false << 0.0 << 0.0
                                 << QStringList{"Music " + dash, "Other " + dash, "Free " + dash} << "Storage unknown";
        // A present space with a total of 0 still has no known layout, but its legend prints zeros
        // where the missing space prints dashes.
        QTest::newRow("total 0") << std::optional(PhoneSpace{0, 0, 0, "Pixel", "1.0"}) << false << 0.0 << 0.0
                                 << QStringList{"Music Zero KB", "Other Zero KB", "Free Zero KB"}
                                 << "Music Zero KB, free Zero KB of Zero KB";
        // Total, free and music: 64 - 24 leaves 40 used, and 40 - 30 leaves 10 for other. At 640
        // pixels that is 300 for music and 100 for other.
        QTest::newRow("64/24/30") << std::optional(PhoneSpace{64 * GB, 24 * GB, 30 * GB, "Pixel", "1.0"}) << true
                                  << 30.0 / 64 << 10.0 / 64 << QStringList{"Music 30 GB", "Other 10 GB", "Free 24 GB"}
                                  << "Music 30 GB, free 24 GB of 64 GB";
        // Only 64 - 44 = 20 is used, less than the 30 of music, so other stops at 0 instead of
        // -10. The legend keeps the reported 44 free, while the bar has at most about 340 pixels
        // left for it.
        QTest::newRow("music above used") << std::optional(PhoneSpace{64 * GB, 44 * GB, 30 * GB, "Pixel", "1.0"}) << true
                                          << 30.0 / 64 << 0.0 << QStringList{"Music 30 GB", "Other Zero KB", "Free 44 GB"}
                                          << "Music 30 GB, free 44 GB of 64 GB";
        // Total minus free would overflow 64 bits here. Music must fill the bar and other stay at
        // 0; the empty legend ends the row before the widget is built.
        QTest::newRow("hostile figures") << std::optional(PhoneSpace{1, std::numeric_limits<std::int64_t>::min(),
                                                                     std::numeric_limits<std::int64_t>::max(), "", ""})
                                         << true << 1.0 << 0.0 << QStringList() << QString();
    }
    void figures() {
        QFETCH(std::optional<PhoneSpace>, space);
        QFETCH(bool, known);
        QFETCH(double, music);
        QFETCH(double, other);
        QFETCH(QStringList, legend);
        QFETCH(QString, accessible);
        const double width = 640;
        const auto layout = CapacityBar::layout(space, width);
        QCOMPARE(layout.known, known);
        if (known) {
            // The 2 pixels of slack leave room for the gaps between segments.
            QVERIFY(std::abs(layout.music - music * width) <= 2.0);
            QVERIFY(std::abs(layout.other - other * width) <= 2.0);
            QVERIFY(layout.other >= 0 && layout.free >= 0);
            // The segments and their 1-pixel gaps never exceed the bar.
            const int segments = (layout.music > 0) + (layout.other > 0) + (layout.free > 0);
            // Only segments with a width count, so three have two gaps; the max keeps an empty bar
            // from counting -1.
            QVERIFY(layout.music + layout.other + layout.free + std::max(0, segments - 1) <= width + 0.01);
        } else {
            // With nothing known, the whole width is free.
            QCOMPARE(layout.free, width);
        }
        if (space) QVERIFY(CapacityBar::otherBytes(*space) >= 0);
        if (legend.isEmpty()) return;
        CapacityBar bar;
        bar.setSpace(space);
        QStringList texts;
        for (QLabel* label : bar.legend()) texts << label->text();
        QCOMPARE(texts, legend);
        QCOMPARE(bar.gauge()->accessibleName(), accessible);
    }
};

QTEST_MAIN(CapacityBarTest)
#include "capacity_bar_test.moc"
