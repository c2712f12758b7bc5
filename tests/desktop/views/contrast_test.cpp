// Text colours against the backgrounds they are drawn on, in the themes users run: every
// text colour the views derive reads at WCAG AA's 4.5:1 or better, on the window, on lists
// (Base) and on the sidebar's shade, and text on the accent (the Sync button, the chosen
// segment, the selected phone) on the accent's fill; and the focus ring, seen at 3:1.
#include "desktop/views/focus_ring_style.h"
#include "desktop/views/icons.h"
#include "screenshots.h"

#include <QApplication>
#include <QCheckBox>
#include <QPushButton>
#include <QVBoxLayout>
#include <QStyle>
#include <QStyleFactory>
#include <QTest>

#include <memory>

using namespace zorbits::desktop;

namespace {
QPalette themed(QColor window, QColor text, QColor base, QColor highlight, QColor highlightedText) {
    QPalette p;
    p.setColor(QPalette::Window, window);
    p.setColor(QPalette::WindowText, text);
    p.setColor(QPalette::Base, base);
    p.setColor(QPalette::Text, text);
    p.setColor(QPalette::Button, window);
    p.setColor(QPalette::ButtonText, text);
    p.setColor(QPalette::Highlight, highlight);
    p.setColor(QPalette::HighlightedText, highlightedText);
    return p;
}
}  // namespace

class ContrastTest : public QObject {
    Q_OBJECT
private slots:
    void textReads_data() {
        QTest::addColumn<QPalette>("palette");
        const std::unique_ptr<QStyle> fusion(QStyleFactory::create("Fusion"));
        QTest::newRow("Fusion light") << fusion->standardPalette();
        QTest::newRow("test dark") << zorbits::test::darkPalette();
        // A light theme whose accent is a light blue under white text (about 2.2:1 as is).
        QTest::newRow("light, pale accent") << themed(QColor(0xef, 0xf0, 0xf1), QColor(0x23, 0x26, 0x29), Qt::white,
                                                      QColor(0x3d, 0xae, 0xe9), Qt::white);
        // A dark theme with a dim text colour and a darker list background.
        QTest::newRow("dark, dim text") << themed(QColor(0x31, 0x36, 0x3b), QColor(0xa0, 0xa4, 0xa8), QColor(0x23, 0x26, 0x29),
                                                  QColor(0x3d, 0xae, 0xe9), Qt::white);
        // A light theme with grey text and an off-white list background.
        QTest::newRow("light, grey text") << themed(QColor(0xf6, 0xf5, 0xf4), QColor(0x5e, 0x5c, 0x64), QColor(0xfa, 0xfa, 0xfa),
                                                    QColor(0x35, 0x84, 0xe4), Qt::white);
    }
    void textReads() {
        QFETCH(QPalette, palette);
        QPalette sidebar = palette;  // the phone list's shade of the window
        const QColor window = palette.color(QPalette::Window);
        sidebar.setColor(QPalette::Window, colors::isDark(palette) ? window.darker(112) : window.darker(104));
        for (const QPalette& pal : {palette, sidebar}) {
            const std::pair<const char*, QColor> texts[] = {{"secondary", colors::secondary(pal)},
                                                            {"tertiary", colors::tertiary(pal)},
                                                            {"orange", colors::orange(pal)},
                                                            {"green", colors::green(pal)}};
            for (const auto& [name, color] : texts)
                for (const QPalette::ColorRole role : {QPalette::Window, QPalette::Base}) {
                    const double ratio = colors::contrast(color, pal.color(role));
                    QVERIFY2(ratio >= 4.5, qPrintable(QString("%1 %2 on %3: %4:1")
                                                          .arg(name, color.name(), pal.color(role).name())
                                                          .arg(ratio, 0, 'f', 2)));
                }
        }
        const double onAccent = colors::contrast(palette.color(QPalette::HighlightedText), colors::accentFill(palette));
        QVERIFY2(onAccent >= 4.5, qPrintable(QString("on the accent: %1:1").arg(onAccent, 0, 'f', 2)));
    }

    // A focused button and check box show a ring that stands at 3:1 on the window; an
    // unfocused one shows none.
    void focusRing() {
        const std::unique_ptr<QStyle> style(new FocusRingStyle(QStyleFactory::create("Fusion")));
        QWidget window;
        window.setStyle(style.get());
        auto* layout = new QVBoxLayout(&window);
        auto* button = new QPushButton("Unpair", &window);
        auto* box = new QCheckBox("Convert other formats", &window);
        layout->addWidget(button);
        layout->addWidget(box);
        for (QWidget* w : {static_cast<QWidget*>(button), static_cast<QWidget*>(box)}) w->setStyle(window.style());
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        const QColor background = window.palette().color(QPalette::Window);
        const auto ringShown = [&](QWidget* w) {
            const QImage image = w->grab().toImage();
            int strong = 0;
            for (int x = 0; x < image.width(); ++x)
                for (int y = 0; y < image.height(); ++y)
                    if (colors::contrast(image.pixelColor(x, y), background) >= 3.0 &&
                        colors::contrast(image.pixelColor(x, y), FocusRingStyle::ringColor(window.palette())) < 1.2)
                        ++strong;
            return strong;
        };
        box->setFocus(Qt::TabFocusReason);
        QTRY_VERIFY(box->hasFocus());
        const int buttonBefore = ringShown(button);
        button->setFocus(Qt::TabFocusReason);
        QTRY_VERIFY(button->hasFocus());
        QVERIFY2(ringShown(button) > buttonBefore + 2 * button->height(), qPrintable(QString("%1 -> %2").arg(buttonBefore).arg(ringShown(button))));
        const int boxBefore = ringShown(box);
        box->setFocus(Qt::TabFocusReason);
        QTRY_VERIFY(box->hasFocus());
        QVERIFY2(ringShown(box) > boxBefore + box->height(), qPrintable(QString("%1 -> %2").arg(boxBefore).arg(ringShown(box))));
        QCOMPARE(colors::contrast(FocusRingStyle::ringColor(window.palette()), background) >= 3.0, true);
    }

    // The ratio itself, on WCAG's own examples.
    void contrastRatio() {
        QCOMPARE(qRound(colors::contrast(Qt::black, Qt::white) * 10), 210);
        QCOMPARE(qRound(colors::contrast(QColor(0x76, 0x76, 0x76), Qt::white) * 100), 454);
        QCOMPARE(colors::contrast(Qt::red, Qt::red), 1.0);
    }
};

QTEST_MAIN(ContrastTest)
#include "contrast_test.moc"
