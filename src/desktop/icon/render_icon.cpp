// Renders the application icon into a hicolor theme folder: the tray's figure with two
// waves, in white, on a rounded blue square, as <dir>/<N>x<N>/apps/app.zorbits.desktop.png
// for each size N given; and the tray's symbolic icons, one per frame, as
// <dir>/scalable/status/app.zorbits.desktop[-syncing-N]-symbolic.svg.
//   usage: zorbits-desktop-icon DIR SIZE...
#include "desktop/tray/menu_bar_icon.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QPainter>
#include <QPainterPath>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace MenuBarIcon = zorbits::desktop::MenuBarIcon;

namespace {

QImage render(int size) {
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    // The square in units of 32, inset by one unit so the theme's icons line up.
    p.scale(size / 32.0, size / 32.0);
    QPainterPath square;
    square.addRoundedRect(QRectF(1, 1, 30, 30), 7, 7);
    p.fillPath(square, QColor(0x2f, 0x6f, 0xa0));
    // The 26 x 18 figure, widened to 24 units and centred.
    const qreal scale = 24.0 / MenuBarIcon::kWideWidth;
    p.translate(4, 16 - MenuBarIcon::kHeight * scale / 2);
    p.scale(scale, scale);
    // Drawn on a layer of its own: the figure punches holes, which must not reach the square.
    QImage figure(size, size, QImage::Format_ARGB32_Premultiplied);
    figure.fill(Qt::transparent);
    {
        QPainter f(&figure);
        f.setTransform(p.transform());
        MenuBarIcon::paint(f, 2, Qt::white);
    }
    p.resetTransform();
    p.drawImage(0, 0, figure);
    return image;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fputs("usage: zorbits-desktop-icon DIR SIZE...\n", stderr);
        return 2;
    }
    const QString dir = QString::fromLocal8Bit(argv[1]);
    for (int i = 2; i < argc; ++i) {
        const int size = std::atoi(argv[i]);
        if (size < 8 || size > 1024) {
            std::fprintf(stderr, "zorbits-desktop-icon: bad size %s\n", argv[i]);
            return 2;
        }
        const QString folder = QStringLiteral("%1/%2x%2/apps").arg(dir).arg(size);
        const QString file = folder + QStringLiteral("/app.zorbits.desktop.png");
        if (!QDir().mkpath(folder) || !render(size).save(file)) {
            std::fprintf(stderr, "zorbits-desktop-icon: cannot write %s\n", qPrintable(file));
            return 1;
        }
    }
    // The tray's symbolic icons, one per frame, for hosts that draw themed icons in the
    // panel's own colour.
    const QString status = dir + QStringLiteral("/scalable/status");
    if (!QDir().mkpath(status)) {
        std::fprintf(stderr, "zorbits-desktop-icon: cannot make %s\n", qPrintable(status));
        return 1;
    }
    for (int waves = MenuBarIcon::kNoSync; waves <= MenuBarIcon::kMaxWaves; ++waves) {
        QFile file(status + "/" + MenuBarIcon::themeIconName(waves) + ".svg");
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(MenuBarIcon::svg(waves).toUtf8()) < 0) {
            std::fprintf(stderr, "zorbits-desktop-icon: cannot write %s\n", qPrintable(file.fileName()));
            return 1;
        }
    }
    return 0;
}
