/*
 * Turns a phone's storage figures into a segmented bar with a legend, either as they stand or as
 * the next sync would leave them. CapacityBar holds both inputs; a setter that sees a change calls
 * refresh, which hands them to CapacityGauge and rewrites the legend and swatches. The gauge keeps
 * its own copies and works out the widths at each paint, so a resize needs no refresh. The
 * arithmetic sits in static functions that need no widget, and byte sums go through the saturating
 * helpers.
 */
#include "desktop/views/capacity_bar.h"

#include "desktop/views/icons.h"
#include "desktop/views/view_parts.h"
#include "zorbits/core/bytecount.h"
#include "zorbits/core/saturating.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include <algorithm>

namespace zorbits::desktop {

// The bar itself: one accessibility element carrying the whole figure as its name.
class CapacityGauge : public QWidget {
public:
    explicit CapacityGauge(QWidget* parent) : QWidget(parent) {
        setFixedHeight(16);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        setMinimumWidth(120);
    }
    // Repaints even when the figures are the same, because refresh also comes here after a palette
    // change.
    void setSpace(const std::optional<PhoneSpace>& space, const std::optional<CapacityBar::Planned>& planned) {
        space_ = space;
        planned_ = planned;
        setAccessibleName(CapacityBar::accessibleText(space, planned));
        update();
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QPalette& pal = palette();
        const QRectF r = rect();
        QPainterPath shape;
        shape.addRoundedRect(r, 5, 5);
        // The clip rounds the bar's outer corners, so the segments can be filled as plain
        // rectangles.
        p.setClipPath(shape);
        const auto layout = CapacityBar::layout(space_, r.width(), planned_);
        const QColor empty = colors::faint(pal, colors::isDark(pal) ? 0.2 : 0.13);
        p.setPen(Qt::NoPen);
        if (!layout.known) {
            p.fillRect(r, empty);
        } else {
            double x = 0;
            // x moves on only past a segment that was drawn, so an empty one leaves no double gap.
            // Music 30 wide and no fill put the next segment at 31. This must agree with the gaps
            // that layout counts.
            const auto segment = [&](double w, const QColor& color) {
                if (w <= 0) return;
                p.fillRect(QRectF(x, 0, w, r.height()), color);
                x += w + 1;
            };
            segment(layout.music, colors::accent(pal));
            segment(layout.fill, colors::green(pal));
            segment(layout.other, colors::yellow(pal));
            segment(layout.free, empty);
        }
        p.setClipping(false);
        p.setPen(QPen(colors::faint(pal, 0.25), 1));
        p.setBrush(Qt::NoBrush);
        // Half a pixel of inset puts the 1-pixel pen on pixel centres, and the radius shrinks by
        // the same half to follow the clip's curve.
        p.drawRoundedRect(r.adjusted(0.5, 0.5, -0.5, -0.5), 4.5, 4.5);
    }

private:
    std::optional<PhoneSpace> space_;
    std::optional<CapacityBar::Planned> planned_;
};

// With total 64, free 24 and music 30, 40 are used and 10 are other; with music 45 the difference
// is -5 and the result 0.
std::int64_t CapacityBar::otherBytes(const PhoneSpace& space) {
    const std::int64_t used = saturatingSub(space.total, space.free);
    const std::int64_t other = saturatingSub(used, space.music);
    return other >= 1 ? other : 0;
}

// With free 24, music 30, a selection of 20 and a reserve of 2, the room is 24 + 30 - 20 - 2 = 32.
// An upTo of 10 then gives 10, an upTo of 40 gives 32, and no upTo with a leaveFree of 5 gives 27.
std::int64_t CapacityBar::fillShare(const PhoneSpace& space, std::int64_t selectionBytes, std::int64_t reserve,
                                    std::optional<std::int64_t> upTo, std::int64_t leaveFree) {
    // The phone's music is the selection's and the fill's: the room is what is free once
    // only the selection is there.
    const std::int64_t room =
        saturatingSub(saturatingSub(saturatingAdd(space.free, std::max<std::int64_t>(space.music, 0)), selectionBytes), reserve);
    // The two limits exclude each other: once upTo is set, leaveFree is not looked at. A negative
    // leaveFree counts as 0.
    const std::int64_t share = upTo ? std::min(*upTo, room) : saturatingSub(room, std::max<std::int64_t>(leaveFree, 0));
    return std::max<std::int64_t>(share, 0);
}

CapacityBar::Layout CapacityBar::layout(const std::optional<PhoneSpace>& space, double width,
                                        const std::optional<Planned>& planned) {
    Layout out;
    // The total must be above 0 before share divides by it; a negative width yields a free segment
    // of 0.
    if (!space || space->total <= 0 || width <= 0) {
        out.free = std::max(0.0, width);
        return out;
    }
    out.known = true;
    const double total = static_cast<double>(space->total);
    const auto share = [&](std::int64_t bytes) {
        // Each figure is clamped by itself, so inconsistent figures can still add up to more than
        // the width; the scaling below deals with that.
        return std::clamp(static_cast<double>(bytes) / total, 0.0, 1.0) * width;
    };
    out.music = share(planned ? planned->selection : space->music);
    out.fill = planned ? share(planned->fill) : 0;
    // Other is worked out from the music on the phone now, even with a plan, since the plan
    // replaces that music and leaves the rest alone.
    out.other = share(otherBytes(*space));
    // The gaps come out of the free segment, then out of the others when it is used up.
    const int shown = (out.music > 0) + (out.fill > 0) + (out.other > 0);
    // Each shown segment costs one pixel for the gap after it: in a width of 200, music 100 and
    // other 40 leave 200 - 140 - 2 = 58.
    double free = width - out.music - out.fill - out.other - shown;
    if (free <= 0) {
        // Without a free segment the last gap falls away, hence shown - 1. In a width of 100,
        // music 60 and other 40 scale by 99 / 100 to 59.4 and 39.6, which with one gap fill the
        // bar.
        const double scale =
            std::max(0.0, width - std::max(0, shown - 1)) / std::max(1e-9, out.music + out.fill + out.other);
        // The cap at 1 keeps segments from growing: widths adding up to 98 of 100 with two shown
        // leave free at 0 and would give a scale of 99 / 98.
        out.music *= std::min(1.0, scale);
        out.fill *= std::min(1.0, scale);
        out.other *= std::min(1.0, scale);
        free = 0;
    }
    out.free = free;
    return out;
}

namespace {

// What stays free when the next sync has put the planned music on the phone.
std::int64_t freeAfter(const PhoneSpace& space, const CapacityBar::Planned& planned) {
    // With total 64, free 24 and music 30, other is 10; a selection of 30 and a fill of 20 bring
    // the use to 60 and leave 4. A plan larger than the phone leaves 0.
    const std::int64_t used = saturatingAdd(saturatingAdd(CapacityBar::otherBytes(space), planned.selection), planned.fill);
    return std::max<std::int64_t>(saturatingSub(space.total, used), 0);
}

}  // namespace

QString CapacityBar::accessibleText(const std::optional<PhoneSpace>& space, const std::optional<Planned>& planned) {
    if (!space) return "Storage unknown";
    if (planned)
        return qs("Music " + byteCount(planned->selection) + ", fill " + byteCount(planned->fill) + ", free " +
                  byteCount(freeAfter(*space, *planned)) + " of " + byteCount(space->total) + " after the next sync");
    return qs("Music " + byteCount(space->music) + ", free " + byteCount(space->free) + " of " + byteCount(space->total));
}

CapacityBar::CapacityBar(QWidget* parent) : QWidget(parent), gauge_(new CapacityGauge(this)) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(5);
    gauge_->setObjectName("capacityGauge");
    layout->addWidget(gauge_);
    auto* legendRow = new QHBoxLayout;
    legendRow->setSpacing(14);
    for (std::size_t i = 0; i < 3; ++i) {
        auto* item = new QHBoxLayout;
        item->setSpacing(4);
        swatches_[i] = new QLabel(this);
        swatches_[i]->setFixedSize(8, 8);
        legend_[i] = new QLabel(this);
        legend_[i]->setFont(captionFont(font()));
        setTone(legend_[i], Tone::secondary);
        item->addWidget(swatches_[i], 0, Qt::AlignVCenter);
        item->addWidget(legend_[i]);
        legendRow->addLayout(item);
        // Adding it in the first round gives the legend the order of the bar's segments: music,
        // fill, other, free.
        if (i == 0) {
            // The fill's figure, beside the music's.
            auto* fill = new QHBoxLayout;
            fill->setSpacing(4);
            fillSwatch_ = new QLabel(this);
            fillSwatch_->setFixedSize(8, 8);
            fillLegend_ = new QLabel(this);
            fillLegend_->setFont(captionFont(font()));
            setTone(fillLegend_, Tone::secondary);
            fill->addWidget(fillSwatch_, 0, Qt::AlignVCenter);
            fill->addWidget(fillLegend_);
            legendRow->addLayout(fill);
        }
    }
    legendRow->addStretch(1);
    layout->addLayout(legendRow);
    // Needed for the first texts and swatches: a setter given the empty value the bar starts with
    // returns early.
    refresh();
}

QWidget* CapacityBar::gauge() const { return gauge_; }

void CapacityBar::setSpace(std::optional<PhoneSpace> space) {
    if (space == space_) return;
    space_ = std::move(space);
    refresh();
}

void CapacityBar::setPlanned(std::optional<Planned> planned) {
    if (planned == planned_) return;
    planned_ = std::move(planned);
    refresh();
}

void CapacityBar::changeEvent(QEvent* event) {
    // The swatches are pixmaps with their colours painted in, so they have to be drawn again for a
    // new palette.
    if (event->type() == QEvent::PaletteChange) refresh();
    QWidget::changeEvent(event);
}

void CapacityBar::refresh() {
    gauge_->setSpace(space_, planned_);
    const auto figure = [&](std::int64_t bytes) { return space_ ? qs(byteCount(bytes)) : QString::fromUtf8("\u2013"); };
    // A plan without the phone's figures doesn't count as filling: the fill stays hidden and the
    // other figures are dashes.
    const bool filling = space_ && planned_;
    // The closing 0 in these choices is never shown, since figure gives the dash whenever there is
    // no space.
    legend_[0]->setText("Music " + figure(filling ? planned_->selection : space_ ? space_->music : 0));
    legend_[1]->setText("Other " + figure(space_ ? otherBytes(*space_) : 0));
    legend_[2]->setText("Free " + figure(filling ? freeAfter(*space_, *planned_) : space_ ? space_->free : 0));
    fillLegend_->setText("Fill " + figure(filling ? planned_->fill : 0));
    fillLegend_->setVisible(filling);
    fillSwatch_->setVisible(filling);
    const QPalette& pal = palette();
    // The order must match swatches below: the fill comes last in both, though it stands second in
    // the legend.
    const QColor swatchColors[4] = {colors::accent(pal), colors::yellow(pal),
                                    colors::faint(pal, colors::isDark(pal) ? 0.2 : 0.13), colors::green(pal)};
    QLabel* const swatches[4] = {swatches_[0], swatches_[1], swatches_[2], fillSwatch_};
    const qreal dpr = devicePixelRatioF();
    for (std::size_t i = 0; i < 4; ++i) {
        // Sized in device pixels but painted in logical ones: at ratio 2 the pixmap is 16 by 16
        // and the 8 by 8 square fills it.
        QPixmap swatch(QSize(8, 8) * dpr);
        swatch.setDevicePixelRatio(dpr);
        swatch.fill(Qt::transparent);
        QPainter p(&swatch);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(swatchColors[i]);
        p.drawRoundedRect(QRectF(0, 0, 8, 8), 2, 2);
        // The painter has to let go of the pixmap before the label takes it.
        p.end();
        swatches[i]->setPixmap(swatch);
    }
}

}  // namespace zorbits::desktop
