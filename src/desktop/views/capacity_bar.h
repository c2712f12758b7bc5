// CapacityBar: the phone's storage gauge: a bar split into the music Zorbits put there,
// everything else, and the free space, with a legend of the three figures under it; a
// neutral grey bar and dashes when the figures are unknown. With a fill on, the bar shows
// the phone as the next sync leaves it: the selection's music, the fill's share in its
// own colour, everything else and what stays free. GUI thread.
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

    // What the next sync puts on the phone when it fills it: the selection's bytes and the
    // fill's. Absent: no fill (the bar shows the phone as it is).
    struct Planned {
        std::int64_t selection = 0;
        std::int64_t fill = 0;
        bool operator==(const Planned&) const = default;
    };
    void setPlanned(std::optional<Planned> planned);
    const std::optional<Planned>& planned() const { return planned_; }
    // The fill's share of the room the selection leaves on the phone: that room less the
    // reserve and leaveFree, or at most upTo; 0 when there is no room.
    static std::int64_t fillShare(const PhoneSpace& space, std::int64_t selectionBytes, std::int64_t reserve,
                                  std::optional<std::int64_t> upTo, std::int64_t leaveFree);

    // used − music when that is at least 1, else 0 (music above the used space never makes
    // it negative); saturating, so hostile figures cannot overflow.
    static std::int64_t otherBytes(const PhoneSpace& space);

    // The segments' widths in a bar `width` pixels wide with 1-pixel gaps between them.
    // `known` is false for the single grey segment (no figures, or a total of 0 or less).
    struct Layout {
        bool known = false;
        double music = 0, fill = 0, other = 0, free = 0;
    };
    static Layout layout(const std::optional<PhoneSpace>& space, double width,
                         const std::optional<Planned>& planned = std::nullopt);

    // "Storage unknown", or "Music 30 GB, free 24 GB of 64 GB"; with a fill "Music 30 GB,
    // fill 20 GB, free 4 GB of 64 GB after the next sync".
    static QString accessibleText(const std::optional<PhoneSpace>& space,
                                  const std::optional<Planned>& planned = std::nullopt);

    QWidget* gauge() const;
    // The legend's three texts, "Music 30 GB" and so on.
    std::array<QLabel*, 3> legend() const { return legend_; }
    // "Fill 20 GB", shown with a fill only.
    QLabel* fillLegend() const { return fillLegend_; }

protected:
    void changeEvent(QEvent* event) override;

private:
    std::optional<PhoneSpace> space_;
    std::optional<Planned> planned_;
    CapacityGauge* gauge_;
    QLabel* fillLegend_ = nullptr;
    QLabel* fillSwatch_ = nullptr;
    std::array<QLabel*, 3> legend_{};
    std::array<QLabel*, 3> swatches_{};
    void refresh();
};

}  // namespace zorbits::desktop
