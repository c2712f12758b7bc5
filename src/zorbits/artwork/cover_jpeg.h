// Covers::jpeg: re-encodes any artwork image into a JPEG no larger than a given side, the
// form covers are stored on the phone in. A JPEG that already fits is passed through as it
// is, judged from its header without decoding. Otherwise the image is decoded (its EXIF
// orientation applied), scaled down so its longer side is at most maxPixels (never up),
// flattened onto white where it has transparency, and encoded at quality 90.
// Runs on Qt Gui's image reader and writer; needs no QGuiApplication or display. Pure;
// any thread, several at once.
#pragma once

#include "zorbits/core/bytes.h"

#include <optional>
#include <span>

namespace zorbits::Covers {

// Nothing when the bytes are no image Qt can read, or decoding or encoding fails.
std::optional<Bytes> jpeg(std::span<const std::uint8_t> image, int maxPixels);

}  // namespace zorbits::Covers
