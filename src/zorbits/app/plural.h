// Counted nouns for the sentences of both front ends: "1 song", "12 songs".
#pragma once

#include <fmt/format.h>

#include <cstdint>
#include <string>
#include <string_view>

namespace zorbits::app {

inline std::string counted(std::int64_t count, std::string_view singular, std::string_view plural = {}) {
    if (count == 1) return fmt::format("1 {}", singular);
    return plural.empty() ? fmt::format("{} {}s", count, singular) : fmt::format("{} {}", count, plural);
}

}  // namespace zorbits::app
