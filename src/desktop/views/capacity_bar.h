// CapacityBar: the phone's storage gauge: a bar split into the music Zorbits put there,
// everything else, and the free space, with a legend of the three figures under it; a
// neutral grey bar and dashes when the figures are unknown. GUI thread.
#pragma once

#include "zorbits/model/phone_space.h"

#include <QLabel>
#include <QWidget>

#include <array>
#include <cstdint>
#include <optional>

namespace zorbits::desktop {

class CapacityGauge;

class CapacityBar : public QWidget {
    Q_OBJECT
public:
    explicit CapacityBar(QWidget* parent = nullptr);

    void setSpace(std::optional<PhoneSpace> space);
    const std::optional<PhoneSpace>& space() const { return space_; }

    // used − music when that is at least 1, else 0 (music above the used space never makes
    // it negative); saturating, so hostile figures cannot overflow.
    static std::int64_t otherBytes(const PhoneSpace& space);

    // The segments' widths in a bar `width` pixels wide with 1-pixel gaps between them.
    // `known` is false for the single grey segment (no figures, or a total of 0 or less).
    struct Layout {
        bool known = false;
        double music = 0, other = 0, free = 0;
    };
    static Layout layout(const std::optional<PhoneSpace>& space, double width);

    // "Storage unknown", or "Music 30 GB, free 24 GB of 64 GB".
    static QString accessibleText(const std::optional<PhoneSpace>& space);

    QWidget* gauge() const;
    // The legend's three texts, "Music 30 GB" and so on.
    std::array<QLabel*, 3> legend() const { return legend_; }

protected:
    void changeEvent(QEvent* event) override;

private:
    std::optional<PhoneSpace> space_;
    CapacityGauge* gauge_;
    std::array<QLabel*, 3> legend_{};
    std::array<QLabel*, 3> swatches_{};
    void refresh();
};

}  // namespace zorbits::desktop
