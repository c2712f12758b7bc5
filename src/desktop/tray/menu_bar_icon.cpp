#include "desktop/tray/menu_bar_icon.h"

#include <QPainter>
#include <QPainterPath>
#include <QPen>
#include <QTransform>

#include <cmath>

namespace zorbits::desktop::MenuBarIcon {

namespace {

// The figure's geometry is given with y pointing up; the painter is flipped once, so
// rectangles and rotations read as written. Qt measures arc angles with y pointing down,
// so an angle of the figure (counter-clockwise, y up) is its negative here.
QPainterPath arc(QPointF centre, qreal radius, qreal startDegrees, qreal sweepDegrees) {
    const QRectF box(centre.x() - radius, centre.y() - radius, 2 * radius, 2 * radius);
    QPainterPath path;
    path.arcMoveTo(box, -startDegrees);
    path.arcTo(box, -startDegrees, -sweepDegrees);
    return path;
}

QPainterPath ear(QPointF centre, qreal rotationDegrees) {
    QPainterPath oval;
    oval.addEllipse(QRectF(-2.1, -3.9, 4.2, 7.8));
    return QTransform().translate(centre.x(), centre.y()).rotate(rotationDegrees).map(oval);
}

QPainterPath roundedRect(const QRectF& rect, qreal radius) {
    QPainterPath path;
    path.addRoundedRect(rect, radius, radius);
    return path;
}

QPainterPath oval(const QRectF& rect) {
    QPainterPath path;
    path.addEllipse(rect);
    return path;
}

const QRectF kLeftCup(0.9, 6.4, 3.4, 5.4);
const QRectF kRightCup(13.7, 6.4, 3.4, 5.4);

}  // namespace

QSizeF size(int waves) { return {waves == kNoSync ? kNarrowWidth : kWideWidth, kHeight}; }

void paint(QPainter& p, int waves, const QColor& color) {
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    p.translate(0, kHeight);
    p.scale(1, -1);
    p.setBrush(color);
    p.setPen(Qt::NoPen);

    p.drawPath(ear({3.3, 5.6}, -18));
    p.drawPath(ear({14.7, 5.6}, 18));
    p.drawPath(oval({3.1, 2.6, 11.8, 11.0}));

    // Holes: the eyes, the nose and a transparent margin around each ear cup.
    p.setCompositionMode(QPainter::CompositionMode_Clear);
    p.drawPath(oval({5.9, 8.0, 2.0, 2.2}));
    p.drawPath(oval({10.1, 8.0, 2.0, 2.2}));
    p.drawPath(oval({7.75, 5.4, 2.5, 1.8}));
    p.drawPath(roundedRect(kLeftCup.adjusted(-0.8, -0.8, 0.8, 0.8), 2.2));
    p.drawPath(roundedRect(kRightCup.adjusted(-0.8, -0.8, 0.8, 0.8), 2.2));

    p.setCompositionMode(QPainter::CompositionMode_SourceOver);
    p.drawPath(roundedRect(kLeftCup, 1.6));
    p.drawPath(roundedRect(kRightCup, 1.6));

    QPen pen(color);
    pen.setCapStyle(Qt::RoundCap);
    p.setBrush(Qt::NoBrush);
    // The band, clockwise over the top of the head.
    pen.setWidthF(1.5);
    p.setPen(pen);
    p.drawPath(arc({9.0, 9.4}, 6.9, 168, -156));
    // The waves, to the right of the head.
    pen.setWidthF(1.3);
    p.setPen(pen);
    for (int i = 0; i < waves; ++i) p.drawPath(arc({15.4, 9.1}, 4.2 + 2.2 * i, -38, 76));
    p.restore();
}

QImage draw(int waves, qreal devicePixelRatio) {
    const QSizeF points = size(waves);
    QImage image(QSize(static_cast<int>(std::ceil(points.width() * devicePixelRatio)),
                       static_cast<int>(std::ceil(points.height() * devicePixelRatio))),
                 QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(devicePixelRatio);
    image.fill(Qt::transparent);
    QPainter p(&image);
    paint(p, waves, Qt::black);
    return image;
}

const std::map<int, QImage>& cache(qreal devicePixelRatio) {
    static std::map<qreal, std::map<int, QImage>> byRatio;
    auto& images = byRatio[devicePixelRatio];
    if (images.empty())
        for (int waves = kNoSync; waves <= kMaxWaves; ++waves) images.emplace(waves, draw(waves, devicePixelRatio));
    return images;
}

QImage image(int waves, qreal devicePixelRatio) {
    const auto& images = cache(devicePixelRatio);
    const auto it = images.find(waves);
    return it != images.end() ? it->second : draw(waves, devicePixelRatio);
}

QImage tinted(const QImage& image, const QColor& color) {
    QImage out = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    QPainter p(&out);
    p.setCompositionMode(QPainter::CompositionMode_SourceIn);
    p.fillRect(QRectF(QPointF(0, 0), out.deviceIndependentSize()), color);
    return out;
}

QString accessibleDescription(bool syncing) {
    return syncing ? QStringLiteral("Zorbits!, syncing") : QStringLiteral("Zorbits!");
}

}  // namespace zorbits::desktop::MenuBarIcon
