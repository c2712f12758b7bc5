// FocusRingStyle: the application's style (Fusion, Breeze, …) with a focus ring that can
// be seen: a 2-pixel ring in the accent colour, shaded until it stands at 3:1 against the
// window, around the focused button, check box, radio button or list item. Installed once
// on the QApplication (which owns it). Check boxes and radio buttons are sized from the
// font as their labels are. GUI thread.
#pragma once

#include <QProxyStyle>

namespace zorbits::desktop {

class FocusRingStyle : public QProxyStyle {
    Q_OBJECT
public:
    // Over `base` (owned), or over the application's default style.
    explicit FocusRingStyle(QStyle* base = nullptr);

    // The ring's colour in this palette.
    static QColor ringColor(const QPalette& palette);

    void drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
                     const QWidget* widget = nullptr) const override;
    // Check box and radio button indicators grow with the font, as their labels do.
    int pixelMetric(PixelMetric metric, const QStyleOption* option = nullptr, const QWidget* widget = nullptr) const override;
    void drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                       const QWidget* widget = nullptr) const override;
};

}  // namespace zorbits::desktop
