// TrackPaths: where each song lives on the phone, artist folder / album folder / file
// name, every component safe for the phone's file systems and at most 120 bytes of
// UTF-8, and distinct within one sync up to letter case. Pure functions; any thread.
#pragma once

#include "zorbits/model/library.h"

#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace zorbits::TrackPaths {

inline constexpr std::size_t maxPartBytes = 120;

// One safe path component of at most maxBytes bytes (whole characters removed), never
// empty: "Unknown" when nothing is left, even when maxBytes is below its 7 bytes.
std::string clean(std::string_view text, std::size_t maxBytes);

// The path of one song before collisions are resolved.
std::string path(const LibraryTrack& track);

// The path with the " [XXXX]" tag of the pid's first `digits` characters (four unless
// more are needed to tell it from another tagged path) before its extension, the file
// name shortened to keep within maxPartBytes.
std::string tagged(std::string_view path, std::string_view pid, std::size_t digits = 4);

// The paths of all songs of one sync, keyed by pid (pids must be distinct). Songs whose
// paths differ only in letter case each get a " [XXXX]" tag from their pid.
std::unordered_map<std::string, std::string> assign(const std::vector<LibraryTrack>& tracks);
std::unordered_map<std::string, std::string> assign(const std::vector<const LibraryTrack*>& tracks);
// The same paths, as a list in the order of the input.
std::vector<std::string> assignInOrder(const std::vector<const LibraryTrack*>& tracks);

}  // namespace zorbits::TrackPaths
