// Reading one audio file's tags into a media item, with TagLib. Pure apart from reading
// the file, which is opened read-only and read no further than 32 MiB in all (far past any
// tag and its pictures; a large file of zeros taken for MPEG is searched no further for
// audio); any thread.
#pragma once

#include "zorbits/library/database.h"

#include <optional>
#include <string>
#include <string_view>

namespace zorbits {

// The item for the file (persistent ID 0, no added date; artwork only when the file
// embeds a picture), or nothing with error set when the file is not a readable audio
// file. extension is the file's, in lower case. Its texts are valid UTF-8: a tag's bytes
// mended where they are not, an untitled file named by fileNameText; its location is the
// path as given.
// The error of a file that could be read but holds no audio TagLib can read (as opposed to
// one that could not be opened or read, whose error says why).
inline constexpr std::string_view kNotReadableAudio = "not a readable audio file";

std::optional<LibraryItem> readAudioFile(const std::string& path, std::string_view extension, std::string& error);

// "3/12" -> {3, 12}; "7" -> {7, 0}; anything else -> {0, 0}.
std::pair<std::int64_t, std::int64_t> numberOfTotal(std::string_view text);

}  // namespace zorbits
