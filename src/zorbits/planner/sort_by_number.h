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
// quicker than comparing pairs. Numbers already in order, as the records of a library
// read in pid order are (by address and by pid), are left as they are after one look.
inline void sortByNumber(std::vector<std::pair<std::uint64_t, std::uint32_t>>& keyed) {
    if (std::is_sorted(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first < b.first; }))
        return;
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

// 0 to n - 1 in the order of number(i), equal numbers in the order of i: songs put in the
// order of their records in memory, say, with number(i) the address of song i's record.
template <class Number>
std::vector<std::uint32_t> orderByNumber(std::size_t n, const Number& number) {
    std::vector<std::pair<std::uint64_t, std::uint32_t>> keyed;
    keyed.reserve(n);
    for (std::size_t i = 0; i < n; ++i) keyed.emplace_back(number(i), static_cast<std::uint32_t>(i));
    sortByNumber(keyed);
    std::vector<std::uint32_t> order;
    order.reserve(n);
    for (const auto& [key, i] : keyed) order.push_back(i);
    return order;
}

}  // namespace zorbits
