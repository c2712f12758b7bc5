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
    void setSpace(const std::optional<PhoneSpace>& space) {
        space_ = space;
        setAccessibleName(CapacityBar::accessibleText(space));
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
        p.setClipPath(shape);
        const auto layout = CapacityBar::layout(space_, r.width());
        const QColor empty = colors::faint(pal, colors::isDark(pal) ? 0.2 : 0.13);
        p.setPen(Qt::NoPen);
        if (!layout.known) {
            p.fillRect(r, empty);
        } else {
            double x = 0;
            const auto segment = [&](double w, const QColor& color) {
                if (w <= 0) return;
                p.fillRect(QRectF(x, 0, w, r.height()), color);
                x += w + 1;
            };
            segment(layout.music, colors::accent(pal));
            segment(layout.other, colors::yellow(pal));
            segment(layout.free, empty);
        }
        p.setClipping(false);
        p.setPen(QPen(colors::faint(pal, 0.25), 1));
        p.setBrush(Qt::NoBrush);
        p.drawRoundedRect(r.adjusted(0.5, 0.5, -0.5, -0.5), 4.5, 4.5);
    }

private:
    std::optional<PhoneSpace> space_;
};

std::int64_t CapacityBar::otherBytes(const PhoneSpace& space) {
    const std::int64_t used = saturatingSub(space.total, space.free);
    const std::int64_t other = saturatingSub(used, space.music);
    return other >= 1 ? other : 0;
}

CapacityBar::Layout CapacityBar::layout(const std::optional<PhoneSpace>& space, double width) {
    Layout out;
    if (!space || space->total <= 0 || width <= 0) {
        out.free = std::max(0.0, width);
        return out;
    }
    out.known = true;
    const double total = static_cast<double>(space->total);
    const auto share = [&](std::int64_t bytes) {
        return std::clamp(static_cast<double>(bytes) / total, 0.0, 1.0) * width;
    };
    out.music = share(space->music);
    out.other = share(otherBytes(*space));
    // The gaps come out of the free segment, then out of the others when it is used up.
    const int shown = (out.music > 0) + (out.other > 0);
    double free = width - out.music - out.other - shown;
    if (free <= 0) {
        const double scale = std::max(0.0, width - std::max(0, shown - 1)) / std::max(1e-9, out.music + out.other);
        out.music *= std::min(1.0, scale);
        out.other *= std::min(1.0, scale);
        free = 0;
    }
    out.free = free;
    return out;
}

QString CapacityBar::accessibleText(const std::optional<PhoneSpace>& space) {
    if (!space) return "Storage unknown";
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
    }
    legendRow->addStretch(1);
    layout->addLayout(legendRow);
    refresh();
}

QWidget* CapacityBar::gauge() const { return gauge_; }

void CapacityBar::setSpace(std::optional<PhoneSpace> space) {
    if (space == space_) return;
    space_ = std::move(space);
    refresh();
}

void CapacityBar::changeEvent(QEvent* event) {
    if (event->type() == QEvent::PaletteChange) refresh();
    QWidget::changeEvent(event);
}

void CapacityBar::refresh() {
    gauge_->setSpace(space_);
    const auto figure = [&](std::int64_t bytes) { return space_ ? qs(byteCount(bytes)) : QString::fromUtf8("\u2013"); };
    legend_[0]->setText("Music " + figure(space_ ? space_->music : 0));
    legend_[1]->setText("Other " + figure(space_ ? otherBytes(*space_) : 0));
    legend_[2]->setText("Free " + figure(space_ ? space_->free : 0));
    const QPalette& pal = palette();
    const QColor swatchColors[3] = {colors::accent(pal), colors::yellow(pal), colors::faint(pal, colors::isDark(pal) ? 0.2 : 0.13)};
    const qreal dpr = devicePixelRatioF();
    for (std::size_t i = 0; i < 3; ++i) {
        QPixmap swatch(QSize(8, 8) * dpr);
        swatch.setDevicePixelRatio(dpr);
        swatch.fill(Qt::transparent);
        QPainter p(&swatch);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(swatchColors[i]);
        p.drawRoundedRect(QRectF(0, 0, 8, 8), 2, 2);
        p.end();
        swatches_[i]->setPixmap(swatch);
    }
}

}  // namespace zorbits::desktop
