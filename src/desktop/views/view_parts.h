// Small pieces the windows share: the spinning progress indicator, the empty-state panel,
// the segment buttons of the tab bar and the segmented control, and text helpers.
// GUI thread.
#pragma once

#include "desktop/views/icons.h"

#include <QAbstractButton>
#include <QLabel>
#include <QString>
#include <QTimer>
#include <QWidget>

#include <string>

namespace zorbits::desktop {

inline QString qs(const std::string& text) { return QString::fromStdString(text); }

// A label in a quieter colour (secondary or tertiary) that follows palette changes.
enum class Tone { primary, secondary, tertiary, orange, green };
void setTone(QWidget* widget, Tone tone);
// The font for a size the design gives in pixels against its 13-pixel body text, in the
// same proportion to `base` (the user's font), at this weight.
QFont sizedFont(const QFont& base, int pixelSize, QFont::Weight weight = QFont::Normal);
// How much larger than the design's 13-pixel body text `font` is (at least 1): what the
// design's fixed sizes (the window's, a field's width) are multiplied by.
double fontScale(const QFont& font);
// The "callout" and "caption" sizes relative to the application font.
QFont calloutFont(const QFont& base);
QFont captionFont(const QFont& base);

// Grows a shown window (a dialog that has just put up an error) until its layout's
// word-wrapped lines all fit at its current width; it never shrinks it.
void growToFit(QWidget* window);

// A word-wrapped label that asks for its text's natural width up to a limit and for the
// height that width needs, so it keeps its lines when a layout centres it.
class WrappingLabel : public QLabel {
    Q_OBJECT
public:
    WrappingLabel(const QString& text, int maxWidth, QWidget* parent = nullptr);
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }
    // Its height comes with its own width (sizeHint), not the width of the layout around it.
    bool hasHeightForWidth() const override { return false; }

private:
    int maxWidth_;
};

// A word-wrapped label that takes its text's whole width on one line when the layout
// has it, and wraps (growing in height) only when it has not: a status line followed by
// more on the same row.
class FlowingLabel : public QLabel {
    Q_OBJECT
public:
    explicit FlowingLabel(QWidget* parent = nullptr);
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
};

// A small indeterminate progress indicator: rotating spokes in the text colour. Runs only
// while visible.
class Spinner : public QWidget {
    Q_OBJECT
public:
    explicit Spinner(int size = 16, QWidget* parent = nullptr);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent*) override;
    void showEvent(QShowEvent*) override;
    void hideEvent(QHideEvent*) override;

private:
    int size_;
    int step_ = 0;
    QTimer timer_;
};

// A centred panel: a large symbol, a title and an optional description.
class EmptyState : public QWidget {
    Q_OBJECT
public:
    EmptyState(Glyph glyph, const QString& title, const QString& description = {}, QWidget* parent = nullptr);
    void setDescription(const QString& description);
    // Puts `widget` (a button, a note) under the description, centred.
    void addBelow(QWidget* widget);
    QLabel* titleLabel() const { return title_; }
    QLabel* descriptionLabel() const { return description_; }

protected:
    void changeEvent(QEvent* event) override;

private:
    void paintGlyph();
    Glyph glyph_;
    QLabel* icon_;
    QLabel* title_;
    QLabel* description_;
    bool hasBelow_ = false;
};

// One segment of a tab bar or segmented control: a checkable button that draws itself.
// Its owner shows the segment's page when the button is checked (toggled), however that
// came about: a click, the keyboard, or the accessibility bus, where the segment is a
// page tab whose press action selects it.
class SegmentButton : public QAbstractButton {
    Q_OBJECT
public:
    enum class Style {
        tab,        // bold title, a faint rounded plate behind the selected one
        segmented,  // a joined strip: the selected segment in the accent colour
    };
    enum class Position { only, first, middle, last };
    SegmentButton(const QString& text, Style style, Position position = Position::only, QWidget* parent = nullptr);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent*) override;

private:
    Style style_;
    Position position_;
};

}  // namespace zorbits::desktop
