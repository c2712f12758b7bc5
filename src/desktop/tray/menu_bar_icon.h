// MenuBarIcon: the tray's monochrome figure (a head with headphones) and the sound waves
// that grow beside it while a phone syncs. The figure is drawn with QPainter from fixed
// coordinates in points, origin at the bottom left: 18 x 18 points without waves (waves -1),
// 26 x 18 points with room for 0 to 3 wave arcs. Images are drawn in black on transparent,
// a template that the tray tints to the panel's foreground colour (tinted()), so the paths
// are drawn once per device pixel ratio and never again.
// Functions only; cache() keeps its images for the life of the process. GUI thread.
#pragma once

#include <QColor>
#include <QImage>
#include <QSizeF>
#include <QString>

#include <map>

class QPainter;

namespace zorbits::desktop::MenuBarIcon {

inline constexpr int kNoSync = -1;  // the narrow image: no sync runs
inline constexpr int kMaxWaves = 3;
inline constexpr qreal kHeight = 18;
inline constexpr qreal kNarrowWidth = 18;
inline constexpr qreal kWideWidth = 26;

// 18 x 18 points for kNoSync, else 26 x 18.
QSizeF size(int waves);

// The figure with `waves` arcs (none for kNoSync and 0) in `color`, onto a painter whose
// unit is a point, y pointing down, with the 18-point-high box at its origin.
void paint(QPainter& painter, int waves, const QColor& color = Qt::black);

// A new image of size(waves) points at the device pixel ratio (devicePixelRatio() set),
// the figure in black on transparent.
QImage draw(int waves, qreal devicePixelRatio = 1.0);

// The five images for -1, 0, 1, 2 and 3, drawn in that order on the first call for a
// device pixel ratio and kept for the process.
const std::map<int, QImage>& cache(qreal devicePixelRatio = 1.0);

// The cached image for this wave count, or a freshly drawn one for a count the cache lacks.
QImage image(int waves, qreal devicePixelRatio = 1.0);

// The image's shape (its alpha) in `color`: how a template follows the panel's colours.
QImage tinted(const QImage& image, const QColor& color);

// The symbolic icon installed with the app for this frame, by its theme name:
// "app.zorbits.desktop-symbolic" without a sync, "app.zorbits.desktop-syncing-N-symbolic"
// for N waves. A tray host that draws themed icons (a StatusNotifierItem host) draws it
// in the panel's own foreground colour.
QString themeIconName(int waves);
// That icon as SVG: the same figure, in the symbolic foreground colour #2e3436.
QString svg(int waves);

// "Zorbits!, syncing" while a sync runs, else "Zorbits!".
QString accessibleDescription(bool syncing);

}  // namespace zorbits::desktop::MenuBarIcon
