// Saturating arithmetic on signed 64-bit byte counts. Sizes and counts a phone sends are
// outside input and may be any 64-bit value; sums over them clamp instead of overflowing.
#pragma once

#include <cstdint>
#include <limits>

namespace zorbits {

constexpr std::int64_t saturatingAdd(std::int64_t a, std::int64_t b) {
    std::int64_t out = 0;
    if (__builtin_add_overflow(a, b, &out))
        return b > 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
    return out;
}

constexpr std::int64_t saturatingSub(std::int64_t a, std::int64_t b) {
    std::int64_t out = 0;
    if (__builtin_sub_overflow(a, b, &out))
        return b < 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
    return out;
}

}  // namespace zorbits
