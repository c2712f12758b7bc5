// The byte-count text every part of Zorbits shows: decimal units (1 KB = 1,000 bytes),
// the unit chosen by magnitude, e.g. "Zero KB", "1 byte", "999 bytes", "1 KB", "48.2 MB",
// "1.23 GB". Pure; any thread.
#pragma once

#include <cstdint>
#include <string>

namespace zorbits {

std::string byteCount(std::int64_t bytes);

}  // namespace zorbits
