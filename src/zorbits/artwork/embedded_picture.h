// The picture an audio file carries, as its image bytes: what the library shows as an
// item's artwork when that artwork is embedded. Read with TagLib; a front cover is taken
// before any other picture. Pure apart from reading the file; any thread.
#pragma once

#include "zorbits/core/bytes.h"

#include <filesystem>
#include <optional>

namespace zorbits {

// Nothing when the file cannot be read, is of a kind without pictures, or carries none.
std::optional<Bytes> embeddedPicture(const std::filesystem::path& audioFile);

}  // namespace zorbits
