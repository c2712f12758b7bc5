// ArtworkSource: how cover planning obtains artwork. MusicAppArtwork (artwork/) is the
// application's implementation; tests use small ones of their own. Calls may read files
// or the library and take noticeable time; they are made synchronously from the
// planner's thread. Implementations must be callable from any one thread at a time.
#pragma once

#include "zorbits/core/bytes.h"
#include "zorbits/model/library.h"

#include <filesystem>
#include <optional>

namespace zorbits {

class ArtworkSource {
public:
    virtual ~ArtworkSource() = default;
    // True when the audio file carries its own picture, false when it carries none,
    // absent when that cannot be determined.
    virtual std::optional<bool> embeddedArt(const std::filesystem::path& file) = 0;
    // A JPEG of the song's artwork as the library holds it, ready to store.
    virtual std::optional<Bytes> libraryArtwork(const LibraryTrack& track) = 0;
};

}  // namespace zorbits
