// sortByNumber: a stable sort of (number, index) pairs by the number, for the planner's
// lists of a hundred thousand songs (memory addresses, pids of 16 hex digits).
// Planner-internal; a pure function.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <utility>
#include <vector>

namespace zorbits {

// Sorts by the numbers, equal ones kept in the order given: a byte at a time, least
// significant first, one counting pass each (skipped where every number has the same
// byte there). For the hundred thousand songs of a large library that is several times
// quicker than comparing pairs.
inline void sortByNumber(std::vector<std::pair<std::uint64_t, std::uint32_t>>& keyed) {
    constexpr int kBytes = 8;
    std::vector<std::array<std::size_t, 256>> counts(kBytes);
    for (const auto& k : keyed)
        for (int b = 0; b < kBytes; ++b) ++counts[b][(k.first >> (8 * b)) & 0xff];
    std::vector<std::pair<std::uint64_t, std::uint32_t>> scratch(keyed.size());
    for (int b = 0; b < kBytes; ++b) {
        std::array<std::size_t, 256>& next = counts[b];
        if (std::find(next.begin(), next.end(), keyed.size()) != next.end()) continue;
        std::size_t at = 0;
        for (std::size_t& n : next) at += std::exchange(n, at);
        for (const auto& k : keyed) scratch[next[(k.first >> (8 * b)) & 0xff]++] = k;
        keyed.swap(scratch);
    }
}

}  // namespace zorbits
