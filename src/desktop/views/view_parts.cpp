/*
 * Gives widgets theme-derived text colours and fonts scaled from the user's own, and implements
 * self-measuring labels, a spinner, an empty-state panel and self-painting segment buttons.
 * Colours are computed from the current palette, so tones and the empty-state glyph are redone on
 * palette events, while the segment buttons read the palette at each paint. A tone lives as a
 * dynamic property on its widget, which setTone writes and the event filter reads back later. The
 * labels work out their own width and height for layouts, and growToFit enlarges a window after
 * such content has changed.
 */
#include "desktop/views/view_parts.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QApplication>
#include <QEvent>
#include <QLayout>
#include <QPainter>
#include <QPainterPath>
#include <QStyleOptionFocusRect>
#include <QVBoxLayout>

#include <algorithm>

namespace zorbits::desktop {

namespace {
// Holds the tone as an int on the widget itself; its presence also tells setTone that the filter
// is already installed.
const char* kToneProperty = "zorbitsTone";

// Derives the colour from the parent's palette (or the application's for a top-level widget),
// because the widget's own WindowText was overwritten by the previous call and no longer shows the
// theme's colour.
void applyTone(QWidget* widget) {
    const QVariant tone = widget->property(kToneProperty);
    if (!tone.isValid()) return;
    QPalette palette = widget->palette();
    const QPalette base = widget->parentWidget() ? widget->parentWidget()->palette() : QApplication::palette();
    QColor color;
    switch (static_cast<Tone>(tone.toInt())) {
        case Tone::primary: color = base.color(QPalette::WindowText); break;
        case Tone::secondary: color = colors::secondary(base); break;
        case Tone::tertiary: color = colors::tertiary(base); break;
        case Tone::orange: color = colors::orange(base); break;
        case Tone::green: color = colors::green(base); break;
    }
    // Both roles get the colour, so it holds whether the widget draws its text with WindowText or
    // with Text.
    palette.setColor(QPalette::WindowText, color);
    palette.setColor(QPalette::Text, color);
    widget->setPalette(palette);
}

// Re-tones a widget whenever the palette it inherits changes (a switch to a dark theme).
class ToneFilter : public QObject {
public:
    using QObject::QObject;
    bool eventFilter(QObject* watched, QEvent* event) override {
        // PaletteChange is left out of this list: setPalette in applyTone sends that event to the
        // same widget, so reacting to it would call back into applyTone.
        if (event->type() == QEvent::ParentChange || event->type() == QEvent::ParentAboutToChange ||
            event->type() == QEvent::ApplicationPaletteChange) {
            if (auto* w = qobject_cast<QWidget*>(watched)) applyTone(w);
        }
        // False lets the event go on to the widget, which still needs it for its own handling.
        return false;
    }
};
}  // namespace

void setTone(QWidget* widget, Tone tone) {
    // Must be read before setProperty, which makes the property valid. Later calls then only
    // change the stored tone and reuse the one filter.
    const bool first = !widget->property(kToneProperty).isValid();
    widget->setProperty(kToneProperty, static_cast<int>(tone));
    // The widget is the filter's parent, so the filter is deleted with it.
    if (first) widget->installEventFilter(new ToneFilter(widget));
    applyTone(widget);
}

void growToFit(QWidget* window) {
    QLayout* layout = window->layout();
    if (!layout) return;
    // Drops the cached size hints first; otherwise the measurements below could still describe the
    // text from before the change.
    layout->invalidate();
    layout->activate();
    const int width = std::max(window->width(), layout->minimumSize().width());
    // For wrapped text the height depends on the width, so the width is settled first. A 400 by
    // 200 window whose layout needs 260 at width 400 becomes 400 by 260; if it needs only 150,
    // nothing is resized.
    const int height = layout->hasHeightForWidth() ? layout->totalHeightForWidth(width) : layout->totalSizeHint().height();
    if (width > window->width() || height > window->height())
        window->resize(width, std::max(height, window->height()));
}

QFont sizedFont(const QFont& base, int pixelSize, QFont::Weight weight) {
    // The design's sizes are for body text of 13 pixels: the same proportion to the user's
    // own font, so a larger system font makes the titles larger too.
    QFont font = base;
    // A design size of 17 gives about 1.31, so a 10-point base becomes about 13.1 points.
    const double ratio = pixelSize / 13.0;
    // Qt reports -1 for the unit a font was not specified in, so the ratio is applied to whichever
    // unit is set. Pixel sizes are whole numbers: a base of 16 gives 20.9, which the added 0.5
    // rounds to 21.
    if (base.pointSizeF() > 0)
        font.setPointSizeF(base.pointSizeF() * ratio);
    else if (base.pixelSize() > 0)
        font.setPixelSize(static_cast<int>(base.pixelSize() * ratio + 0.5));
    else
        font.setPixelSize(pixelSize);
    font.setWeight(weight);
    return font;
}

// QFontInfo gives the pixel size of the font actually resolved, so this works for fonts set in
// points too. A 26-pixel font gives 2.0, and a 10-pixel one is held at 1.0.
double fontScale(const QFont& font) { return std::max(1.0, QFontInfo(font).pixelSize() / 13.0); }

QFont calloutFont(const QFont& base) {
    QFont font = base;
    if (font.pointSizeF() > 0) font.setPointSizeF(font.pointSizeF() * 0.95);
    return font;
}

// Keeps the unit the base font was set in; the pixel branch uses integer division, so 13 pixels
// become 11.
QFont captionFont(const QFont& base) {
    QFont font = base;
    if (font.pointSizeF() > 0) font.setPointSizeF(font.pointSizeF() * 0.85);
    else if (font.pixelSize() > 0) font.setPixelSize(font.pixelSize() * 85 / 100);
    return font;
}

// --- WrappingLabel ---

WrappingLabel::WrappingLabel(const QString& text, int maxWidth, QWidget* parent) : QLabel(text, parent), maxWidth_(maxWidth) {
    setWordWrap(true);
    setAlignment(Qt::AlignCenter);
    // QLabel switches height-for-width on in its size policy when word wrap is set, so clearing it
    // has to come after setWordWrap.
    QSizePolicy policy = sizePolicy();
    policy.setHeightForWidth(false);
    setSizePolicy(policy);
}

// Measures the longest of the text's own lines and caps it at maxWidth_. With a limit of 300 and
// no margins, a 180-pixel line asks for 182, while a 500-pixel line asks for 300 and the height of
// its wrapped lines.
QSize WrappingLabel::sizeHint() const {
    const QFontMetrics fm(font());
    int natural = 0;
    for (const QString& line : text().split('\n')) natural = std::max(natural, fm.horizontalAdvance(line));
    const QMargins m = contentsMargins();
    // The 2 extra pixels are slack, so that a line measured exactly does not wrap at its own
    // width.
    const int width = std::min(maxWidth_, natural + 2 + m.left() + m.right());
    return {width, heightForWidth(width)};
}

FlowingLabel::FlowingLabel(QWidget* parent) : QLabel(parent) {
    setWordWrap(true);
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    // Lets the layout ask for the height at the width it really gives, which is how the row grows
    // when the text has to wrap.
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

// Like WrappingLabel's hint but without an upper limit; the layout, not the label, decides when
// the text is too wide.
QSize FlowingLabel::sizeHint() const {
    const QFontMetrics fm(font());
    int natural = 0;
    for (const QString& line : text().split('\n')) natural = std::max(natural, fm.horizontalAdvance(line));
    const QMargins m = contentsMargins();
    const int width = natural + 2 + m.left() + m.right();
    return {width, heightForWidth(width)};
}

QSize FlowingLabel::minimumSizeHint() const {
    const QFontMetrics fm(font());
    // As narrow as a layout should ever make it: about forty characters a line.
    const int width = std::min(sizeHint().width(), fm.averageCharWidth() * 40);
    return {width, heightForWidth(width)};
}

// --- Spinner ---

Spinner::Spinner(int size, QWidget* parent) : QWidget(parent), size_(size) {
    setAccessibleName("Working");
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    // Twelve steps of 80 ms make one turn in just under a second.
    timer_.setInterval(80);
    connect(&timer_, &QTimer::timeout, this, [this] {
        // Keeps step_ within 0 to 11, the range paintEvent relies on.
        step_ = (step_ + 1) % 12;
        update();
    });
}

QSize Spinner::sizeHint() const { return {size_, size_}; }

// The timer is tied to show and hide, so a hidden spinner causes no wake-ups; step_ is kept, and
// the turn resumes where it stopped.
void Spinner::showEvent(QShowEvent*) { timer_.start(); }
void Spinner::hideEvent(QHideEvent*) { timer_.stop(); }

void Spinner::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const qreal s = std::min(width(), height());
    // Moves the origin to the centre, so each spoke is the same upward line rotated by a multiple
    // of 30 degrees.
    p.translate(width() / 2.0, height() / 2.0);
    QColor color = palette().color(foregroundRole());
    for (int i = 0; i < 12; ++i) {
        // The spoke at the current step is the darkest; the ones behind it fade.
        const int age = (step_ - i + 12) % 12;
        color.setAlphaF(static_cast<float>(1.0 - age * 0.07));
        p.setPen(QPen(color, std::max(1.5, s / 10), Qt::SolidLine, Qt::RoundCap));
        p.save();
        p.rotate(i * 30.0);
        p.drawLine(QPointF(0, -s * 0.24), QPointF(0, -s * 0.46));
        p.restore();
    }
}

// --- EmptyState ---

EmptyState::EmptyState(Glyph glyph, const QString& title, const QString& description, QWidget* parent)
    : QWidget(parent), glyph_(glyph), icon_(new QLabel(this)), title_(new QLabel(title, this)), description_(new QLabel(this)) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(20, 20, 20, 20);
    layout->setSpacing(8);
    // This stretch and the closing one share the spare height and so centre the content. The
    // closing one must stay the last item, since addBelow inserts just before it.
    layout->addStretch(1);
    icon_->setAlignment(Qt::AlignCenter);
    icon_->setAccessibleName(title);
    layout->addWidget(icon_);
    layout->addSpacing(4);
    title_->setAlignment(Qt::AlignCenter);
    title_->setWordWrap(true);
    title_->setFont(sizedFont(font(), 17, QFont::DemiBold));
    title_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    layout->addWidget(title_);
    description_->setAlignment(Qt::AlignCenter);
    description_->setWordWrap(true);
    setTone(description_, Tone::secondary);
    layout->addWidget(description_);
    layout->addStretch(1);
    // Goes through the setter so that an empty description hides its label from the start.
    setDescription(description);
    paintGlyph();
}

void EmptyState::setDescription(const QString& description) {
    description_->setText(description);
    // A hidden widget takes no room in the layout, so an empty description leaves no gap under the
    // title.
    description_->setVisible(!description.isEmpty());
}

void EmptyState::addBelow(QWidget* widget) {
    // The cast relies on the constructor having installed a QVBoxLayout; giving this panel another
    // kind of layout would break it.
    auto* box = static_cast<QVBoxLayout*>(layout());
    // Before the closing stretch; the first one a little apart from the texts.
    if (!hasBelow_) box->insertSpacing(box->count() - 1, 8);
    hasBelow_ = true;
    // The index is computed again after the spacing went in. At first there are 6 items: the
    // spacing goes to index 5, the widget to 6, and the stretch moves to 7. Later widgets land
    // below the earlier ones.
    box->insertWidget(box->count() - 1, widget, 0, Qt::AlignHCenter);
}

// The colour is baked into the pixmap, unlike a label's text, so it has to be rendered again after
// each palette change.
void EmptyState::paintGlyph() {
    icon_->setPixmap(glyphPixmap(glyph_, 48, colors::tertiary(palette()), devicePixelRatioF()));
}

void EmptyState::changeEvent(QEvent* event) {
    if (event->type() == QEvent::PaletteChange) paintGlyph();
    QWidget::changeEvent(event);
}

// --- SegmentButton ---

namespace {
// What the accessibility bus sees of a segment: a page tab whose one action, press,
// selects it as a click does (and so shows its page), the selected one with the
// "selected" state. Qt's own interface for a checkable, exclusive button is a radio
// button whose toggle action checks it without a click.
class SegmentAccessible : public QAccessibleWidget {
public:
    explicit SegmentAccessible(SegmentButton* button) : QAccessibleWidget(button, QAccessible::PageTab) {}
    // The cast holds because the constructor accepts nothing but a SegmentButton.
    SegmentButton* button() const { return static_cast<SegmentButton*>(widget()); }
    QString text(QAccessible::Text t) const override {
        if (t == QAccessible::Name) {
            // An explicitly set accessible name wins over the visible title.
            const QString name = button()->accessibleName();
            return name.isEmpty() ? button()->text() : name;
        }
        return QAccessibleWidget::text(t);
    }
    QAccessible::State state() const override {
        QAccessible::State s = QAccessibleWidget::state();
        s.selectable = true;
        s.selected = button()->isChecked();
        return s;
    }
    QStringList actionNames() const override { return {pressAction()}; }
    void doAction(const QString& action) override {
        // Uses click() rather than setChecked(), so that clicked handlers run as they do for the
        // mouse; a disabled segment ignores the action.
        if (action == pressAction() && button()->isEnabled()) button()->click();
    }
    QStringList keyBindingsForAction(const QString&) const override { return {}; }
};

QAccessibleInterface* segmentAccessible(const QString&, QObject* object) {
    // Returning null for other objects leaves them to Qt's remaining factories.
    if (auto* button = qobject_cast<SegmentButton*>(object)) return new SegmentAccessible(button);
    return nullptr;
}
}  // namespace

SegmentButton::SegmentButton(const QString& text, Style style, Position position, QWidget* parent)
    : QAbstractButton(parent), style_(style), position_(position) {
    // A function-local static runs its initialiser once, so the factory is registered with the
    // first button and not again for each one.
    static const bool installed = [] {
        QAccessible::installFactory(segmentAccessible);
        return true;
    }();
    (void)installed;
    setText(text);
    setCheckable(true);
    setAutoExclusive(true);
    // Exclusive siblings are unchecked when one is checked, and each emits toggled, so assistive
    // tools hear of both the old and the new selection.
    connect(this, &QAbstractButton::toggled, this, [this] {
        QAccessible::State changed;
        changed.selected = true;
        QAccessibleStateChangeEvent event(this, changed);
        QAccessible::updateAccessibility(&event);
    });
    // Tab focus only: a mouse click selects a segment without moving the keyboard focus to it, and
    // so without the focus frame.
    setFocusPolicy(Qt::TabFocus);
    setCursor(Qt::PointingHandCursor);
    if (style_ == Style::tab) {
        // Set on the widget rather than while painting, so that sizeHint measures the heavier,
        // wider text too.
        QFont f = font();
        f.setWeight(QFont::DemiBold);
        setFont(f);
    }
}

QSize SegmentButton::sizeHint() const {
    const QFontMetrics fm(font());
    // Room for the widest title the button may get ("Artists (5000)" is set later).
    const int w = fm.horizontalAdvance(text());
    if (style_ == Style::tab) return {w + 22, fm.height() + 8};
    return {w + 24, fm.height() + 8};
}

void SegmentButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QPalette& pal = palette();
    // Half a pixel inwards puts a 1-pixel outline on pixel centres, where it is drawn sharp.
    const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QColor textColor;
    if (style_ == Style::tab) {
        if (isChecked()) {
            p.setPen(Qt::NoPen);
            p.setBrush(colors::faint(pal, colors::isDark(pal) ? 0.16 : 0.09));
            p.drawRoundedRect(r, 7, 7);
        } else if (underMouse()) {
            p.setPen(Qt::NoPen);
            p.setBrush(colors::faint(pal, 0.05));
            p.drawRoundedRect(r, 7, 7);
        }
        textColor = isChecked() ? pal.color(QPalette::WindowText) : colors::secondary(pal);
    } else {
        // Each segment draws its part of the strip: rounded outer ends, straight joins.
        const qreal radius = 5;
        QPainterPath path;
        const bool roundLeft = position_ == Position::only || position_ == Position::first;
        const bool roundRight = position_ == Position::only || position_ == Position::last;
        QRectF box = r;
        // A straight join is made by pushing that side past the widget's edge and clipping it off.
        // A middle segment 80 wide has its box from -4.5 to 84.5, so both pairs of rounded corners
        // fall outside.
        if (!roundLeft) box.setLeft(box.left() - radius);
        if (!roundRight) box.setRight(box.right() + radius);
        path.addRoundedRect(box, radius, radius);
        p.setClipRect(rect());
        const QColor fill = isChecked() ? colors::accentFill(pal) : pal.color(QPalette::Button);
        p.setPen(QPen(colors::faint(pal, 0.25), 1));
        p.setBrush(fill);
        p.drawPath(path);
        // The outline on this side was clipped away, so the divider is drawn by hand. Only the
        // left segment of a pair draws it, which avoids a double line.
        if (!roundRight) {
            p.setPen(QPen(colors::faint(pal, 0.25), 1));
            p.drawLine(QPointF(r.right(), r.top() + 3), QPointF(r.right(), r.bottom() - 3));
        }
        textColor = isChecked() ? pal.color(QPalette::HighlightedText) : pal.color(QPalette::ButtonText);
    }
    if (!isEnabled()) textColor.setAlphaF(0.5f);
    p.setPen(textColor);
    p.setFont(font());
    p.drawText(rect(), Qt::AlignCenter, text());
    if (hasFocus()) {
        QStyleOptionFocusRect option;
        option.initFrom(this);
        option.rect = rect().adjusted(2, 2, -2, -2);
        style()->drawPrimitive(QStyle::PE_FrameFocusRect, &option, &p, this);
    }
}

}  // namespace zorbits::desktop
