// A file's modification time as the library stores it (nanoseconds since 1970) and as a
// sync compares it (whole seconds, rounded down, before 1970 too).
#pragma once

#include <cstdint>
#include <ctime>

namespace zorbits::file_time {

inline std::int64_t nanoseconds(const timespec& t) {
    return static_cast<std::int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

inline std::int64_t floorSeconds(std::int64_t nanoseconds) {
    return nanoseconds >= 0 ? nanoseconds / 1'000'000'000 : (nanoseconds - 999'999'999) / 1'000'000'000;
}

}  // namespace zorbits::file_time
