// The app's symbols, drawn with QPainter in a colour the caller picks (so they follow the
// palette in light and dark themes), and the palette's derived colours the views share.
// GUI thread.
#pragma once

#include <QColor>
#include <QIcon>
#include <QPalette>
#include <QPixmap>

namespace zorbits::desktop {

enum class Glyph {
    phone,        // a phone seen from the front
    phoneSlash,   // the same, struck through: not connected
    lockPhone,    // a padlock on a phone: pairing
    gear,         // a smart playlist
    list,         // a plain playlist
    music,        // a note over lines: the music library
    check,        // a tick in a filled disc: done
    warning,      // an exclamation mark in a filled triangle: failed
    search,       // a magnifying glass
};

// The glyph in a square of `size` logical pixels, at the device pixel ratio given.
QPixmap glyphPixmap(Glyph glyph, int size, const QColor& color, qreal devicePixelRatio = 1.0);
// The glyph at the usual small sizes (16, 22, 32, 48), for views and menus.
QIcon glyphIcon(Glyph glyph, const QColor& color);

// Colours derived from a palette. The accent is QPalette::Highlight.
namespace colors {
QColor accent(const QPalette& palette);
// Text a step (secondary) or two (tertiary) quieter than the window text.
QColor secondary(const QPalette& palette);
QColor tertiary(const QPalette& palette);
// Fills for quiet shapes: the window text at a low opacity.
QColor faint(const QPalette& palette, qreal opacity);
// Status colours, a shade darker on light windows so text stays readable.
QColor orange(const QPalette& palette);
QColor green(const QPalette& palette);
QColor yellow(const QPalette& palette);
bool isDark(const QPalette& palette);
}  // namespace colors

}  // namespace zorbits::desktop
