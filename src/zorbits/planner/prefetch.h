// Prefetching for the planner's loops over songs, which come in no useful memory order (a
// hash map's, or the order of their paths): such a loop is bound by cache misses, so it
// asks for what it will read a few elements ahead. Hints only; any thread.
#pragma once

#include <cstddef>

namespace zorbits::prefetch {

// How many elements ahead a loop asks for what it reads, per stage of indirection.
inline constexpr std::size_t ahead = 8;

inline void at(const void* p) { __builtin_prefetch(p); }

// Every cache line of the bytes [begin, end).
inline void span(const void* begin, const void* end) {
    const char* p = static_cast<const char*>(begin);
    for (; p < static_cast<const char*>(end); p += 64) __builtin_prefetch(p);
    __builtin_prefetch(static_cast<const char*>(end) - 1);
}

template <class T>
void object(const T& o) {
    span(&o, &o + 1);
}

}  // namespace zorbits::prefetch
