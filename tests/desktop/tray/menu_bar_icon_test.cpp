// The tray figure: sizes at each device pixel ratio, where the arcs are, the holes, the
// tilt of the ears, the cache, tinting. Writes every image as PNG into the screenshot folder
// (tray-icon-narrow@<ratio>x.png, tray-icon-<N>-waves@<ratio>x.png, and tray-icons.png: all
// five, large, on white and on a dark panel).
#include "desktop/tray/menu_bar_icon.h"
#include "screenshots.h"

#include <QPainter>
#include <QTest>

namespace MenuBarIcon = zorbits::desktop::MenuBarIcon;

namespace {

// The alpha at a point given in the figure's own coordinates (points, y up).
int alphaAt(const QImage& image, qreal x, qreal y) {
    const qreal ratio = image.devicePixelRatio();
    const int px = static_cast<int>(x * ratio);
    const int py = static_cast<int>((MenuBarIcon::kHeight - y) * ratio);
    return qAlpha(image.pixel(px, py));
}

// Any ink in the columns from x (points) to the right edge.
bool inkRightOf(const QImage& image, qreal x) {
    const int from = static_cast<int>(x * image.devicePixelRatio());
    for (int py = 0; py < image.height(); ++py)
        for (int px = from; px < image.width(); ++px)
            if (qAlpha(image.pixel(px, py)) != 0) return true;
    return false;
}

}  // namespace

class MenuBarIconTest : public QObject {
    Q_OBJECT

private slots:
    void sizesAtEachRatio_data() {
        QTest::addColumn<int>("waves");
        QTest::addColumn<qreal>("ratio");
        QTest::addColumn<QSize>("pixels");
        for (const qreal ratio : {1.0, 1.5, 2.0}) {
            QTest::addRow("narrow @%gx", ratio) << -1 << ratio << QSize(int(18 * ratio), int(18 * ratio));
            for (int waves = 0; waves <= 3; ++waves)
                QTest::addRow("%d waves @%gx", waves, ratio) << waves << ratio << QSize(int(26 * ratio), int(18 * ratio));
        }
    }
    void sizesAtEachRatio() {
        QFETCH(int, waves);
        QFETCH(qreal, ratio);
        QFETCH(QSize, pixels);
        const QImage image = MenuBarIcon::draw(waves, ratio);
        QCOMPARE(image.size(), pixels);
        QCOMPARE(image.devicePixelRatio(), ratio);
        QCOMPARE(image.deviceIndependentSize(), MenuBarIcon::size(waves));
        QVERIFY(image.hasAlphaChannel());
    }

    // Each arc crosses the horizontal through its centre at 15.4 + 4.2 + 2.2 i; arcs are
    // drawn for i < waves only, and nothing at all is drawn right of the head for -1 and 0.
    void arcsFollowTheWaveCount_data() {
        QTest::addColumn<int>("waves");
        for (int waves = -1; waves <= 3; ++waves) QTest::addRow("%d", waves) << waves;
    }
    void arcsFollowTheWaveCount() {
        QFETCH(int, waves);
        for (const qreal ratio : {1.0, 2.0}) {
            const QImage image = MenuBarIcon::draw(waves, ratio);
            if (waves <= 0) {
                QVERIFY2(!inkRightOf(image, 18), "no arc for -1 or 0");
                continue;
            }
            for (int i = 0; i < 3; ++i) {
                const qreal x = 15.4 + 4.2 + 2.2 * i;
                if (i < waves)
                    QVERIFY2(alphaAt(image, x, 9.1) > 128, qPrintable(QStringLiteral("arc %1 missing").arg(i)));
                else
                    QVERIFY2(!inkRightOf(image, x - 0.8), qPrintable(QStringLiteral("arc %1 drawn").arg(i)));
            }
            // The arcs span -38 to +38 degrees: the top end of the first one is inked, above it is not.
            const qreal r = 4.2;
            QVERIFY(alphaAt(image, 15.4 + r * std::cos(qDegreesToRadians(30.0)), 9.1 + r * std::sin(qDegreesToRadians(30.0))) > 0);
            QCOMPARE(alphaAt(image, 15.4 + r * std::cos(qDegreesToRadians(60.0)), 9.1 + r * std::sin(qDegreesToRadians(60.0))), 0);
        }
    }

    // Ink, holes and the band at points of the figure (y up), at ratios where a hole is
    // several pixels wide.
    void figure() {
        for (const qreal ratio : {2.0, 4.0}) {
            const QImage image = MenuBarIcon::draw(-1, ratio);
            QVERIFY(alphaAt(image, 9.0, 3.5) > 200);      // the chin
            QCOMPARE(alphaAt(image, 6.9, 9.1), 0);        // left eye
            QCOMPARE(alphaAt(image, 11.1, 9.1), 0);       // right eye
            QCOMPARE(alphaAt(image, 9.0, 6.3), 0);        // nose
            QVERIFY(alphaAt(image, 9.0, 16.3) > 128);     // the band's top
            QCOMPARE(alphaAt(image, 9.0, 14.6), 0);       // between band and head
            QVERIFY(alphaAt(image, 2.6, 9.1) > 200);      // left ear cup
            QVERIFY(alphaAt(image, 15.4, 9.1) > 200);     // right ear cup
            QCOMPARE(alphaAt(image, 4.7, 9.1), 0);        // the margin between cup and head
            // The ears lean outwards at the bottom: the left ear reaches (2.28, 2.45), not (4.32, 2.45).
            QVERIFY(alphaAt(image, 2.28, 2.45) > 128);
            QCOMPARE(alphaAt(image, 4.32, 2.45), 0);
            QVERIFY(alphaAt(image, 18 - 2.28, 2.45) > 128);
            QCOMPARE(alphaAt(image, 18 - 4.32, 2.45), 0);
            // Black where inked.
            const QRgb chin = image.pixel(int(9.0 * ratio), int((18 - 3.5) * ratio));
            QCOMPARE(qRed(chin) + qGreen(chin) + qBlue(chin), 0);
        }
    }

    void cacheHoldsFiveImagesDrawnOnce() {
        const auto& first = MenuBarIcon::cache(2.0);
        QCOMPARE(first.size(), std::size_t{5});
        for (int waves = -1; waves <= 3; ++waves) {
            QVERIFY(first.count(waves));
            QCOMPARE(first.at(waves), MenuBarIcon::draw(waves, 2.0));
        }
        const auto& again = MenuBarIcon::cache(2.0);
        QCOMPARE(&again, &first);
        QCOMPARE(again.at(1).cacheKey(), first.at(1).cacheKey());
        QCOMPARE(MenuBarIcon::image(2, 2.0).cacheKey(), first.at(2).cacheKey());
        // A count the cache lacks is drawn afresh: all its arcs fit (the image is clipped at 26 points).
        QCOMPARE(MenuBarIcon::image(4, 1.0).size(), QSize(26, 18));
    }

    void tintKeepsTheShape() {
        const QImage base = MenuBarIcon::draw(3, 2.0);
        const QColor white(Qt::white);
        const QImage light = MenuBarIcon::tinted(base, white);
        QCOMPARE(light.size(), base.size());
        QCOMPARE(light.devicePixelRatio(), 2.0);
        for (int y = 0; y < base.height(); ++y)
            for (int x = 0; x < base.width(); ++x) {
                const int a = qAlpha(base.pixel(x, y));
                QCOMPARE(qAlpha(light.pixel(x, y)), a);
                if (a == 255) QCOMPARE(light.pixel(x, y), white.rgba());
            }
    }

    void accessibleDescription() {
        QCOMPARE(MenuBarIcon::accessibleDescription(false), QStringLiteral("Zorbits!"));
        QCOMPARE(MenuBarIcon::accessibleDescription(true), QStringLiteral("Zorbits!, syncing"));
    }

    void writesPngs() {
        const QString dir = zorbits::test::screenshotDir();
        for (const qreal ratio : {1.0, 2.0})
            for (int waves = -1; waves <= 3; ++waves)
                QVERIFY(MenuBarIcon::draw(waves, ratio)
                            .save(dir + (waves < 0 ? QStringLiteral("/tray-icon-narrow@%1x.png").arg(ratio) : QStringLiteral("/tray-icon-%1-waves@%2x.png").arg(waves).arg(ratio))));
        // All five side by side, large, on white and on a dark panel, for a person to look at.
        const qreal ratio = 8;
        QImage sheet(QSize(int(5 * 30 * ratio), int(2 * 22 * ratio)), QImage::Format_ARGB32_Premultiplied);
        sheet.setDevicePixelRatio(ratio);
        sheet.fill(Qt::white);
        QPainter p(&sheet);
        p.fillRect(QRectF(0, 22, 150, 22), QColor(0x30, 0x30, 0x30));
        for (int waves = -1; waves <= 3; ++waves) {
            const QImage icon = MenuBarIcon::draw(waves, ratio);
            p.drawImage(QPointF(2 + (waves + 1) * 30, 2), icon);
            p.drawImage(QPointF(2 + (waves + 1) * 30, 24), MenuBarIcon::tinted(icon, QColor(0xee, 0xee, 0xee)));
        }
        p.end();
        QVERIFY(sheet.save(dir + QStringLiteral("/tray-icons.png")));
    }
};

QTEST_GUILESS_MAIN(MenuBarIconTest)
#include "menu_bar_icon_test.moc"
