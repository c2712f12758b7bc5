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

// Colours derived from a palette. The accent is QPalette::Highlight. Every colour meant for
// text reads at a contrast of at least 4.5:1 (WCAG AA) on the window and on Base, whatever
// the theme: a colour that would not is moved towards black or white until it does.
namespace colors {
QColor accent(const QPalette& palette);
// The accent as the fill under HighlightedText (a prominent button, a chosen segment, a
// selected row): shaded until that text on it reads at 4.5:1.
QColor accentFill(const QPalette& palette);
// WCAG's relative luminance and contrast ratio (1 to 21).
double luminance(const QColor& color);
double contrast(const QColor& a, const QColor& b);
// `color` moved towards black or white until it reads at `ratio` on `background`.
QColor legible(const QColor& color, const QColor& background, double ratio = 4.5);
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
