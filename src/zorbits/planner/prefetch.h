// Prefetching for the planner's loops over songs, which come in no useful memory order (a
// hash map's, or the order of their paths): such a loop is bound by cache misses, so it
// asks for what it will read a few elements ahead. Hints only; any thread.
#pragma once

#include <cstddef>

namespace zorbits::prefetch {

// How many elements ahead a loop asks for what it reads, per stage of indirection.
inline constexpr std::size_t ahead = 8;

// On x86-64 the instruction itself, in an asm statement the compiler must keep: g++ 12
// deletes a __builtin_prefetch that sits under a test of a loaded value (if (p) ...),
// which is most of the planner's, and emits nothing in its place.
inline void at(const void* p) {
#if defined(__x86_64__)
    asm volatile("prefetcht0 %0" : : "m"(*static_cast<const char*>(p)));
#else
    __builtin_prefetch(p);
#endif
}

// Every cache line of the bytes [begin, end).
inline void span(const void* begin, const void* end) {
    const char* p = static_cast<const char*>(begin);
    for (; p < static_cast<const char*>(end); p += 64) at(p);
    at(static_cast<const char*>(end) - 1);
}

template <class T>
void object(const T& o) {
    span(&o, &o + 1);
}

}  // namespace zorbits::prefetch
