/*
 * Builds the tray figure in two forms from the same numbers: painted by paint() and as SVG text by
 * svg(). draw() hands paint() a transparent image at a device pixel ratio, cache() keeps the
 * images of each ratio together, and image() looks there before it draws anew; tinted() then
 * recolours a copy. The two forms share the cup rectangles, but the other coordinates are written
 * out in both, so a change to a shape has to be made twice.
 */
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
    // Without this move, arcTo would first draw a line from (0, 0) to the start of the arc.
    path.arcMoveTo(box, -startDegrees);
    path.arcTo(box, -startDegrees, -sweepDegrees);
    return path;
}

QPainterPath ear(QPointF centre, qreal rotationDegrees) {
    QPainterPath oval;
    oval.addEllipse(QRectF(-2.1, -3.9, 4.2, 7.8));
    // The last call acts on the points first: the oval turns about its own centre at (0, 0) and is
    // then moved. With -18 degrees at (3.3, 5.6) its top, (0, 3.9), lands near (4.5, 9.3), so it
    // leans towards the middle of the head.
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

// The cups mirror each other about x = 9: the left one ends at 0.9 + 3.4 = 4.3, the right one
// starts at 18 - 4.3 = 13.7.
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
    // 0.8 more on each side turns 3.4 x 5.4 into 5.0 x 7.0. Clear also wipes what the target held
    // there before, so the figure belongs on a surface with an alpha channel and nothing beneath
    // it.
    p.drawPath(roundedRect(kLeftCup.adjusted(-0.8, -0.8, 0.8, 0.8), 2.2));
    p.drawPath(roundedRect(kRightCup.adjusted(-0.8, -0.8, 0.8, 0.8), 2.2));

    // Back to SourceOver before the cups, or they would be erased as well; they fill the middle of
    // their holes and leave the margin as a ring.
    p.setCompositionMode(QPainter::CompositionMode_SourceOver);
    p.drawPath(roundedRect(kLeftCup, 1.6));
    p.drawPath(roundedRect(kRightCup, 1.6));

    QPen pen(color);
    pen.setCapStyle(Qt::RoundCap);
    p.setBrush(Qt::NoBrush);
    // The band, clockwise over the top of the head.
    pen.setWidthF(1.5);
    p.setPen(pen);
    // From 168 degrees down to 12 by way of 90: the ends, near (2.25, 10.83) and (15.75, 10.83),
    // lie within the cups.
    p.drawPath(arc({9.0, 9.4}, 6.9, 168, -156));
    // The waves, to the right of the head.
    pen.setWidthF(1.3);
    p.setPen(pen);
    // The radii are 4.2, 6.4 and 8.6. The third arc reaches x = 24, or 24.65 with half the pen,
    // inside the 26 points; a fourth would reach 26.2.
    for (int i = 0; i < waves; ++i) p.drawPath(arc({15.4, 9.1}, 4.2 + 2.2 * i, -38, 76));
    p.restore();
}

QImage draw(int waves, qreal devicePixelRatio) {
    const QSizeF points = size(waves);
    QImage image(QSize(static_cast<int>(std::ceil(points.width() * devicePixelRatio)),
                       static_cast<int>(std::ceil(points.height() * devicePixelRatio))),
                 QImage::Format_ARGB32_Premultiplied);
    // Set before the painter starts, so that paint() can work in points at any ratio.
    image.setDevicePixelRatio(devicePixelRatio);
    image.fill(Qt::transparent);
    QPainter p(&image);
    paint(p, waves, Qt::black);
    return image;
}

const std::map<int, QImage>& cache(qreal devicePixelRatio) {
    static std::map<qreal, std::map<int, QImage>> byRatio;
    // std::map leaves its elements in place when others are added, so a reference returned earlier
    // stays valid after a call with a new ratio.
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
    // SourceIn scales the colour by the alpha already there: a half covered edge pixel stays half
    // covered, and the edges remain smooth.
    p.setCompositionMode(QPainter::CompositionMode_SourceIn);
    p.fillRect(QRectF(QPointF(0, 0), out.deviceIndependentSize()), color);
    return out;
}

QString themeIconName(int waves) {
    // 0 waves is a syncing frame with its own name; a count out of range, such as 4, gets the idle
    // name.
    if (waves < 0 || waves > kMaxWaves) return QStringLiteral("app.zorbits.desktop-symbolic");
    return QStringLiteral("app.zorbits.desktop-syncing-%1-symbolic").arg(waves);
}

QString svg(int waves) {
    // The same shapes as paint(), in the figure's own coordinates (y up) inside a flipped
    // group; the holes are a mask over the ears and the head.
    const QSizeF box = size(waves);
    const auto n = [](qreal v) { return QString::number(v, 'g', 6); };
    const auto rect = [&](const QRectF& r, qreal radius, const char* fill) {
        return QStringLiteral("<rect x=\"%1\" y=\"%2\" width=\"%3\" height=\"%4\" rx=\"%5\" fill=\"%6\"/>")
            .arg(n(r.x()), n(r.y()), n(r.width()), n(r.height()), n(radius), QLatin1String(fill));
    };
    const auto ellipse = [&](const QRectF& r, const char* fill) {
        return QStringLiteral("<ellipse cx=\"%1\" cy=\"%2\" rx=\"%3\" ry=\"%4\" fill=\"%5\"/>")
            .arg(n(r.center().x()), n(r.center().y()), n(r.width() / 2), n(r.height() / 2), QLatin1String(fill));
    };
    // An arc of the figure from `start` through `sweep` degrees (counter-clockwise when
    // positive, y up).
    const auto arcPath = [&](QPointF c, qreal radius, qreal start, qreal sweep, qreal width) {
        const double a = start * M_PI / 180, b = (start + sweep) * M_PI / 180;
        // The first flag, 0, takes the arc shorter than 180 degrees, which suits the sweeps used
        // here, 156 and 76. The second is 1 for a growing angle, which the flipped group shows as
        // counter-clockwise.
        return QStringLiteral("<path d=\"M %1 %2 A %3 %3 0 0 %4 %5 %6\" fill=\"none\" stroke=\"#2e3436\" "
                              "stroke-width=\"%7\" stroke-linecap=\"round\"/>")
            .arg(n(c.x() + radius * std::cos(a)), n(c.y() + radius * std::sin(a)), n(radius),
                 QLatin1String(sweep > 0 ? "1" : "0"), n(c.x() + radius * std::cos(b)), n(c.y() + radius * std::sin(b)),
                 n(width));
    };
    QString out = QStringLiteral("<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"%1\" height=\"%2\" viewBox=\"0 0 %1 %2\">\n")
                      .arg(n(box.width()), n(box.height()));
    out += QStringLiteral("<g transform=\"translate(0 %1) scale(1 -1)\">\n").arg(n(kHeight));
    out += QStringLiteral("<mask id=\"holes\" maskUnits=\"userSpaceOnUse\" x=\"0\" y=\"0\" width=\"%1\" height=\"%2\">")
               .arg(n(box.width()), n(box.height()));
    out += QStringLiteral("<rect x=\"0\" y=\"0\" width=\"%1\" height=\"%2\" fill=\"#fff\"/>").arg(n(box.width()), n(box.height()));
    out += ellipse({5.9, 8.0, 2.0, 2.2}, "#000") + ellipse({10.1, 8.0, 2.0, 2.2}, "#000") + ellipse({7.75, 5.4, 2.5, 1.8}, "#000");
    out += rect(kLeftCup.adjusted(-0.8, -0.8, 0.8, 0.8), 2.2, "#000") + rect(kRightCup.adjusted(-0.8, -0.8, 0.8, 0.8), 2.2, "#000");
    out += QStringLiteral("</mask>\n<g mask=\"url(#holes)\" fill=\"#2e3436\">");
    for (const auto& [centre, degrees] : {std::pair<QPointF, qreal>{{3.3, 5.6}, -18}, {{14.7, 5.6}, 18}})
        out += QStringLiteral("<ellipse cx=\"0\" cy=\"0\" rx=\"2.1\" ry=\"3.9\" transform=\"translate(%1 %2) rotate(%3)\"/>")
                   .arg(n(centre.x()), n(centre.y()), n(degrees));
    out += ellipse({3.1, 2.6, 11.8, 11.0}, "#2e3436") + QStringLiteral("</g>\n");
    // Cups, band and waves stay outside the masked group, or the holes would cut into them.
    out += rect(kLeftCup, 1.6, "#2e3436") + rect(kRightCup, 1.6, "#2e3436") + "\n";
    out += arcPath({9.0, 9.4}, 6.9, 168, -156, 1.5) + "\n";
    for (int i = 0; i < waves; ++i) out += arcPath({15.4, 9.1}, 4.2 + 2.2 * i, -38, 76, 1.3) + "\n";
    out += QStringLiteral("</g>\n</svg>\n");
    return out;
}

QString accessibleDescription(bool syncing) {
    return syncing ? QStringLiteral("Zorbits!, syncing") : QStringLiteral("Zorbits!");
}

}  // namespace zorbits::desktop::MenuBarIcon
