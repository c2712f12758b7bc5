#include "zorbits/core/bytecount.h"

#include <fmt/format.h>

#include <array>
#include <cmath>

namespace zorbits {

std::string byteCount(std::int64_t bytes) {
    if (bytes == 0) return "Zero KB";
    const bool negative = bytes < 0;
    // Magnitude as unsigned so that INT64_MIN has one too.
    const std::uint64_t magnitude = negative ? 0 - static_cast<std::uint64_t>(bytes) : static_cast<std::uint64_t>(bytes);
    const std::string sign = negative ? "-" : "";
    if (magnitude < 1000) return fmt::format("{}{} {}", sign, magnitude, magnitude == 1 ? "byte" : "bytes");

    // Fraction digits grow with the unit: whole KB, one decimal for MB, two from GB up.
    struct Unit { const char* name; int decimals; };
    static constexpr std::array<Unit, 6> units{{{"KB", 0}, {"MB", 1}, {"GB", 2}, {"TB", 2}, {"PB", 2}, {"EB", 2}}};
    double value = static_cast<double>(magnitude) / 1000.0;
    std::size_t u = 0;
    while (true) {
        const double scale = std::pow(10.0, units[u].decimals);
        const double rounded = std::round(value * scale) / scale;
        // 999,999 bytes rounds to 1,000 KB: show it as the next unit instead.
        if (rounded >= 1000.0 && u + 1 < units.size()) {
            value /= 1000.0;
            ++u;
            continue;
        }
        std::string number = fmt::format("{:.{}f}", rounded, units[u].decimals);
        if (number.find('.') != std::string::npos) {
            while (number.back() == '0') number.pop_back();
            if (number.back() == '.') number.pop_back();
        }
        return fmt::format("{}{} {}", sign, number, units[u].name);
    }
}

}  // namespace zorbits
