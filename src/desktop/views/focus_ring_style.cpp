/*
 * Wraps a base style to draw its own focus ring and to scale check box and radio button indicators
 * with the font. drawControl adds the ring to a push button, drawPrimitive puts it in place of the
 * base's focus rectangle, and both use drawRing; the rest passes through to the base.
 */
#include "desktop/views/focus_ring_style.h"

#include "desktop/views/icons.h"
#include "desktop/views/view_parts.h"

#include <QApplication>

#include <QPainter>
#include <QStyleOption>

namespace zorbits::desktop {

namespace {
void drawRing(QPainter* painter, const QRect& rect, const QPalette& palette, qreal radius) {
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    painter->setPen(QPen(FocusRingStyle::ringColor(palette), 2));
    painter->setBrush(Qt::NoBrush);
    // The inset of 1 centres the 2-pixel pen so that it covers pixels 0 to 2 and stays inside the
    // rectangle.
    painter->drawRoundedRect(QRectF(rect).adjusted(1, 1, -1, -1), radius, radius);
    painter->restore();
}
}  // namespace

// QProxyStyle takes ownership of base.
FocusRingStyle::FocusRingStyle(QStyle* base) : QProxyStyle(base) {}

QColor FocusRingStyle::ringColor(const QPalette& palette) {
    return colors::legible(colors::accent(palette), palette.color(QPalette::Window), 3.0);
}

int FocusRingStyle::pixelMetric(PixelMetric metric, const QStyleOption* option, const QWidget* widget) const {
    const int base = QProxyStyle::pixelMetric(metric, option, widget);
    switch (metric) {
        case PM_IndicatorWidth:
        case PM_IndicatorHeight:
        case PM_ExclusiveIndicatorWidth:
        case PM_ExclusiveIndicatorHeight: {
            const QFont font = widget ? widget->font() : QApplication::font();
            // Adding 0.5 rounds to the nearest pixel: 13 at a scale of 1.5 is 19.5 and becomes 20.
            return static_cast<int>(base * fontScale(font) + 0.5);
        }
        default: return base;
    }
}

void FocusRingStyle::drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
                                 const QWidget* widget) const {
    QProxyStyle::drawControl(element, option, painter, widget);
    // Drawn after the base, or the button's face would cover the ring.
    if (element == CE_PushButton && (option->state & State_HasFocus) && (option->state & State_Enabled))
        drawRing(painter, option->rect, option->palette, 4);
}

void FocusRingStyle::drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                                   const QWidget* widget) const {
    if (element == PE_FrameFocusRect) {
        drawRing(painter, option->rect, option->palette, 3);
        return;
    }
    QProxyStyle::drawPrimitive(element, option, painter, widget);
}

}  // namespace zorbits::desktop
