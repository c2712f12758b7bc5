/*
 * Paints small one-colour symbols onto transparent pixmaps and works out theme colours that keep a
 * wanted contrast. glyphPixmap sets up the pixmap and painter and passes them to one or two draw
 * helpers; glyphIcon gathers its results at several sizes. The helpers measure in fractions of a
 * square of side s and set their own pen and brush, and a second helper draws over the first one's
 * shape. In colors, the text shades start as mixes or fixed tints and pass through legible, which
 * rests on contrast and luminance.
 */
#include "desktop/views/icons.h"

#include <QPainter>
#include <QPainterPath>

#include <cmath>
#include <numbers>

namespace zorbits::desktop {
namespace {

// The phone's outline in a square of side s: a tall rounded slab centred horizontally.
QRectF phoneRect(qreal s) {
    const qreal w = s * 0.52, h = s * 0.88;
    return QRectF((s - w) / 2, (s - h) / 2, w, h);
}

// The pen is a fourteenth of the side but at least 1, so the outline doesn't fade at small sizes:
// s = 16 gives about 1.14, s = 48 about 3.43.
void drawPhone(QPainter& p, qreal s, const QColor& color) {
    const qreal pen = std::max(1.0, s / 14);
    // A stroke straddles its path, so the rectangle is pulled in by half a pen to keep the ink
    // within phoneRect.
    const QRectF r = phoneRect(s).adjusted(pen / 2, pen / 2, -pen / 2, -pen / 2);
    p.setPen(QPen(color, pen));
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(r, r.width() * 0.2, r.width() * 0.2);
    // The earpiece slot at the top, the home bar at the bottom.
    p.setPen(QPen(color, pen * 0.8, Qt::SolidLine, Qt::RoundCap));
    const qreal cx = s / 2;
    p.drawLine(QPointF(cx - r.width() * 0.14, r.top() + pen * 1.8), QPointF(cx + r.width() * 0.14, r.top() + pen * 1.8));
    p.drawLine(QPointF(cx - r.width() * 0.18, r.bottom() - pen * 1.8), QPointF(cx + r.width() * 0.18, r.bottom() - pen * 1.8));
}

void drawSlash(QPainter& p, qreal s, const QColor& color) {
    const qreal pen = std::max(1.0, s / 14);
    const QPointF a(s * 0.14, s * 0.1), b(s * 0.86, s * 0.9);
    // A gap on either side of the stroke, so the line reads over the outline.
    p.save();
    // Clear makes the pixels under the stroke transparent whatever the pen's colour. It has to be
    // undone by restore(), or the coloured line that follows would erase as well.
    p.setCompositionMode(QPainter::CompositionMode_Clear);
    // Three pens wide under a line one pen wide leaves a gap of one pen on each side.
    p.setPen(QPen(Qt::transparent, pen * 3, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(a, b);
    p.restore();
    p.setPen(QPen(color, pen, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(a, b);
}

void drawLock(QPainter& p, qreal s, const QColor& color) {
    const qreal pen = std::max(1.0, s / 14);
    const QRectF phone = phoneRect(s);
    const qreal bw = phone.width() * 0.56, bh = bw * 0.72;
    const QRectF body(s / 2 - bw / 2, phone.center().y() - bh * 0.15, bw, bh);
    p.setPen(Qt::NoPen);
    p.setBrush(color);
    p.drawRoundedRect(body, bw * 0.12, bw * 0.12);
    const qreal sw = bw * 0.62;
    const QRectF shackle(s / 2 - sw / 2, body.top() - sw * 0.62, sw, sw);
    p.setPen(QPen(color, pen * 0.9, Qt::SolidLine, Qt::FlatCap));
    p.setBrush(Qt::NoBrush);
    QPainterPath arc;
    arc.moveTo(shackle.left(), body.top());
    arc.lineTo(shackle.left(), shackle.center().y());
    // Angles run anticlockwise from three o'clock, so starting at 180 and sweeping -180 leads from
    // the left leg over the top to the right one; a positive sweep would bulge down into the body.
    arc.arcTo(shackle, 180, -180);
    arc.lineTo(shackle.right(), body.top());
    p.drawPath(arc);
}

// Walks once round the circle in 16 slots of 22.5 degrees, even ones at the outer radius and odd
// ones at the inner. Slot 0 runs from -11.25 to 11.25 degrees, so one tooth points straight right;
// the step in radius between slots forms the flanks.
void drawGear(QPainter& p, qreal s, const QColor& color) {
    const QPointF c(s / 2, s / 2);
    const int teeth = 8;
    const qreal outer = s * 0.46, inner = s * 0.34;
    QPainterPath gear;
    for (int i = 0; i < teeth * 2; ++i) {
        // Each tooth spans a quarter turn of its own slot at the outer radius.
        const qreal a0 = (i - 0.5) * std::numbers::pi / teeth, a1 = (i + 0.5) * std::numbers::pi / teeth;
        const qreal r = (i % 2 == 0) ? outer : inner;
        const QPointF p0 = c + QPointF(std::cos(a0) * r, std::sin(a0) * r);
        const QPointF p1 = c + QPointF(std::cos(a1) * r, std::sin(a1) * r);
        if (i == 0) gear.moveTo(p0); else gear.lineTo(p0);
        gear.lineTo(p1);
    }
    gear.closeSubpath();
    gear.addEllipse(c, s * 0.14, s * 0.14);
    gear.setFillRule(Qt::OddEvenFill);
    p.setPen(Qt::NoPen);
    p.setBrush(color);
    p.drawPath(gear);
}

void drawList(QPainter& p, qreal s, const QColor& color, bool note) {
    const qreal pen = std::max(1.0, s / 12);
    p.setPen(QPen(color, pen, Qt::SolidLine, Qt::RoundCap));
    // With a note the lines stop at 0.56, and the last at 0.45, because the note's head begins at
    // 0.58 at about that height.
    const qreal left = s * 0.12, right = note ? s * 0.56 : s * 0.88;
    for (int i = 0; i < 3; ++i) {
        const qreal y = s * (0.25 + 0.22 * i);
        p.drawLine(QPointF(left, y), QPointF(i == 2 && note ? s * 0.45 : right, y));
    }
    if (note) {
        // A quaver beside the lines.
        p.setPen(Qt::NoPen);
        p.setBrush(color);
        p.drawEllipse(QPointF(s * 0.68, s * 0.74), s * 0.1, s * 0.08);
        p.setPen(QPen(color, pen, Qt::SolidLine, Qt::FlatCap));
        p.drawLine(QPointF(s * 0.77, s * 0.74), QPointF(s * 0.77, s * 0.2));
        p.drawLine(QPointF(s * 0.77, s * 0.22), QPointF(s * 0.9, s * 0.32));
    }
}

void drawCheck(QPainter& p, qreal s, const QColor& color) {
    p.setPen(Qt::NoPen);
    p.setBrush(color);
    p.drawEllipse(QRectF(s * 0.06, s * 0.06, s * 0.88, s * 0.88));
    // The tick is cut out of the disc. The painter stays in Clear mode afterwards, so this has to
    // be the last shape drawn with it.
    p.setCompositionMode(QPainter::CompositionMode_Clear);
    QPainterPath tick;
    tick.moveTo(s * 0.29, s * 0.52);
    tick.lineTo(s * 0.44, s * 0.67);
    tick.lineTo(s * 0.72, s * 0.36);
    p.setPen(QPen(Qt::transparent, std::max(1.5, s / 9), Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(Qt::NoBrush);
    p.drawPath(tick);
}

void drawWarning(QPainter& p, qreal s, const QColor& color) {
    QPainterPath triangle;
    triangle.moveTo(s * 0.5, s * 0.08);
    triangle.lineTo(s * 0.96, s * 0.9);
    triangle.lineTo(s * 0.04, s * 0.9);
    triangle.closeSubpath();
    p.setPen(QPen(color, std::max(1.0, s / 16), Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(color);
    p.drawPath(triangle);
    p.setCompositionMode(QPainter::CompositionMode_Clear);
    p.setPen(QPen(Qt::transparent, std::max(1.5, s / 9), Qt::SolidLine, Qt::RoundCap));
    p.drawLine(QPointF(s * 0.5, s * 0.36), QPointF(s * 0.5, s * 0.6));
    p.drawPoint(QPointF(s * 0.5, s * 0.76));
}

void drawSearch(QPainter& p, qreal s, const QColor& color) {
    const qreal pen = std::max(1.0, s / 10);
    p.setPen(QPen(color, pen, Qt::SolidLine, Qt::RoundCap));
    p.setBrush(Qt::NoBrush);
    p.drawEllipse(QPointF(s * 0.42, s * 0.42), s * 0.26, s * 0.26);
    p.drawLine(QPointF(s * 0.62, s * 0.62), QPointF(s * 0.88, s * 0.88));
}

QColor mix(const QColor& a, const QColor& b, qreal t) {
    return QColor::fromRgbF(a.redF() * (1 - t) + b.redF() * t, a.greenF() * (1 - t) + b.greenF() * t,
                            a.blueF() * (1 - t) + b.blueF() * t);
}

}  // namespace

// The painter works in logical units: size 16 at ratio 2 makes a pixmap of 32 pixels a side while
// s stays 16, so the shapes keep their proportions.
QPixmap glyphPixmap(Glyph glyph, int size, const QColor& color, qreal devicePixelRatio) {
    QPixmap pixmap(QSize(size, size) * devicePixelRatio);
    pixmap.setDevicePixelRatio(devicePixelRatio);
    // A new pixmap's content is undefined, and the Clear strokes need an alpha channel to cut
    // into; this fill provides for both.
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    const qreal s = size;
    switch (glyph) {
        case Glyph::phone: drawPhone(p, s, color); break;
        case Glyph::phoneSlash:
            drawPhone(p, s, color);
            drawSlash(p, s, color);
            break;
        case Glyph::lockPhone:
            drawPhone(p, s, color);
            drawLock(p, s, color);
            break;
        case Glyph::gear: drawGear(p, s, color); break;
        case Glyph::list: drawList(p, s, color, false); break;
        case Glyph::music: drawList(p, s, color, true); break;
        case Glyph::check: drawCheck(p, s, color); break;
        case Glyph::warning: drawWarning(p, s, color); break;
        case Glyph::search: drawSearch(p, s, color); break;
    }
    return pixmap;
}

// The colour is baked into the pixmaps, so an icon has to be made again when the palette changes.
QIcon glyphIcon(Glyph glyph, const QColor& color) {
    QIcon icon;
    for (int size : {16, 22, 32, 48}) {
        icon.addPixmap(glyphPixmap(glyph, size, color, 1.0));
        icon.addPixmap(glyphPixmap(glyph, size, color, 2.0));
    }
    return icon;
}

namespace colors {

double luminance(const QColor& color) {
    const auto channel = [](double c) { return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4); };
    return 0.2126 * channel(color.redF()) + 0.7152 * channel(color.greenF()) + 0.0722 * channel(color.blueF());
}

double contrast(const QColor& a, const QColor& b) {
    const double la = luminance(a), lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// A colour that already meets the ratio comes back unchanged but opaque. At a background luminance
// of 0.18 black and white contrast about equally, near 4.6, so at the default 4.5 the last resort,
// pure black or white, still meets the ratio. A higher ratio may be out of reach, and the target
// is returned all the same.
QColor legible(const QColor& color, const QColor& background, double ratio) {
    // Towards black on a light background, towards white on a dark one, in small steps,
    // so the colour keeps as much of its hue as the ratio allows.
    const QColor target = luminance(background) > 0.18 ? QColor(Qt::black) : QColor(Qt::white);
    QColor c = color;
    c.setAlphaF(1.0f);
    // Each step covers 6% of the way still left, so after 40 steps about 8% of the original
    // remains; if that falls short, the target itself is returned.
    for (int step = 0; step < 40 && contrast(c, background) < ratio; ++step) c = mix(c, target, 0.06);
    return contrast(c, background) < ratio ? target : c;
}

namespace {
// Text on the window and on the lists and fields (Base) alike.
QColor legibleText(const QColor& color, const QPalette& palette) {
    // The window comes first: when both ratios can't be met, the colour fitted to the window wins.
    const QColor window = palette.color(QPalette::Window), base = palette.color(QPalette::Base);
    const QColor onWindow = legible(color, window);
    if (contrast(onWindow, base) >= 4.5) return onWindow;
    // A theme whose lists and windows are far apart (light lists in a dark window): Base
    // only where the window keeps its ratio too.
    const QColor both = legible(onWindow, base);
    return contrast(both, window) >= 4.5 ? both : onWindow;
}
}  // namespace

bool isDark(const QPalette& palette) { return palette.color(QPalette::Window).lightnessF() < 0.5; }
QColor accent(const QPalette& palette) { return palette.color(QPalette::Highlight); }
QColor accentFill(const QPalette& palette) {
    // The accent darkened (or lightened) until the highlighted text on it is readable.
    const QColor text = palette.color(QPalette::HighlightedText);
    // The text plays the background's part here: white text has luminance 1, so the accent moves
    // towards black.
    return legible(accent(palette), text);
}
QColor secondary(const QPalette& palette) {
    return legibleText(mix(palette.color(QPalette::WindowText), palette.color(QPalette::Window), 0.42), palette);
}
// Black on white starts as a grey at about 3.0:1, and four steps of legible bring it to about
// 4.7:1.
QColor tertiary(const QPalette& palette) {
    return legibleText(mix(palette.color(QPalette::WindowText), palette.color(QPalette::Window), 0.58), palette);
}
QColor faint(const QPalette& palette, qreal opacity) {
    QColor c = palette.color(QPalette::WindowText);
    c.setAlphaF(static_cast<float>(opacity));
    return c;
}
QColor orange(const QPalette& palette) {
    return legibleText(isDark(palette) ? QColor(255, 159, 10) : QColor(201, 100, 0), palette);
}
QColor green(const QPalette& palette) {
    return legibleText(isDark(palette) ? QColor(48, 209, 88) : QColor(28, 138, 56), palette);
}
// Keeps its 0.85 alpha and skips legibleText, so it carries no contrast promise for text.
QColor yellow(const QPalette& palette) {
    QColor c = isDark(palette) ? QColor(255, 214, 10) : QColor(245, 190, 0);
    c.setAlphaF(0.85f);
    return c;
}

}  // namespace colors
}  // namespace zorbits::desktop
