// Where the desktop tests write their pictures: <build>/screenshots, made on first use; the
// dark palette they are taken in beside the style's own light one; and the picture itself.
#pragma once

#include <QApplication>
#include <QColor>
#include <QDir>
#include <QImage>
#include <QPalette>
#include <QString>
#include <QTest>
#include <QWidget>

namespace zorbits::test {

inline QString screenshotDir() {
    const QString dir = QString::fromUtf8(ZORBITS_SCREENSHOT_DIR);
    QDir().mkpath(dir);
    return dir;
}

inline QPalette darkPalette() {
    QPalette p;
    const QColor window(0x2b, 0x2d, 0x30), text(0xe8, 0xe8, 0xe8), base(0x33, 0x35, 0x39);
    p.setColor(QPalette::Window, window);
    p.setColor(QPalette::WindowText, text);
    p.setColor(QPalette::Base, base);
    p.setColor(QPalette::AlternateBase, QColor(0x38, 0x3a, 0x3e));
    p.setColor(QPalette::ToolTipBase, window);
    p.setColor(QPalette::ToolTipText, text);
    p.setColor(QPalette::PlaceholderText, QColor(0x8a, 0x8c, 0x90));
    p.setColor(QPalette::Text, text);
    p.setColor(QPalette::Button, QColor(0x3a, 0x3c, 0x40));
    p.setColor(QPalette::ButtonText, text);
    p.setColor(QPalette::BrightText, Qt::white);
    p.setColor(QPalette::Light, QColor(0x4a, 0x4c, 0x50));
    p.setColor(QPalette::Midlight, QColor(0x40, 0x42, 0x46));
    p.setColor(QPalette::Mid, QColor(0x30, 0x32, 0x35));
    p.setColor(QPalette::Dark, QColor(0x18, 0x19, 0x1a));
    p.setColor(QPalette::Shadow, Qt::black);
    p.setColor(QPalette::Highlight, QColor(0x3d, 0xae, 0xe9));
    p.setColor(QPalette::HighlightedText, QColor(0x10, 0x10, 0x10));
    p.setColor(QPalette::Link, QColor(0x3d, 0xae, 0xe9));
    for (auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
        p.setColor(QPalette::Disabled, role, QColor(0x7a, 0x7c, 0x80));
    return p;
}

// Writes the widget as <name>.png and checks it is not blank (more than one colour).
inline void saveScreenshot(QWidget& widget, const QString& name) {
    QTest::qWait(50);
    const QImage image = widget.grab().toImage();
    const QString path = screenshotDir() + "/" + name + ".png";
    QVERIFY2(image.save(path), qPrintable(path));
    const QRgb first = image.pixel(0, 0);
    bool varied = false;
    for (int y = 0; y < image.height() && !varied; y += 7)
        for (int x = 0; x < image.width() && !varied; x += 7) varied = image.pixel(x, y) != first;
    QVERIFY2(varied, qPrintable(path));
}

}  // namespace zorbits::test
