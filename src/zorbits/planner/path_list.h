// PathList: the phone paths of all songs of one sync, as TrackPaths::assign makes them,
// held back to back in one buffer rather than one string per song: the planner's form of
// them. Planner-internal; a plain value.
#pragma once

#include "zorbits/model/library.h"

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zorbits::TrackPaths {

struct PathList {
    std::string text;                                          // the paths back to back
    std::vector<std::pair<std::size_t, std::size_t>> spans;  // offset and length, by song

    std::size_t size() const { return spans.size(); }
    std::string_view operator[](std::size_t i) const {
        return std::string_view(text).substr(spans[i].first, spans[i].second);
    }
};

// The paths of `tracks` in the order given (pids must be distinct).
PathList assignList(const std::vector<const LibraryTrack*>& tracks);

}  // namespace zorbits::TrackPaths
