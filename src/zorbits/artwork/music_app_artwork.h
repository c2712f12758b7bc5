// MusicAppArtwork: the application's ArtworkSource. It answers whether an audio file
// embeds a picture through EmbeddedArt, and produces a song's library artwork as a cover
// JPEG (longer side at most 1400 pixels) from the library database, where each item's
// artwork is either the picture inside its audio file or an image file beside it.
//
// Made for one sync. The item map (persistent id -> where the artwork lives) is read from
// the database at the first libraryArtwork call that needs it and kept for the object's
// life; a database that cannot be opened leaves it unread, and the next call tries again.
// Safe for calls from several threads: a mutex guards the map; image work runs outside it.
#pragma once

#include "zorbits/library/database.h"
#include "zorbits/model/artwork_source.h"

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

namespace zorbits {

class MusicAppArtwork final : public ArtworkSource {
public:
    static constexpr int kMaxPixels = 1400;
    // Cover images beside the audio are read up to this size; a larger file is no cover.
    static constexpr std::uintmax_t kMaxImageFile = 64u * 1024 * 1024;

    // The library database at `database`, opened read-only when first needed.
    explicit MusicAppArtwork(std::filesystem::path database);

    std::optional<bool> embeddedArt(const std::filesystem::path& file) override;
    std::optional<Bytes> libraryArtwork(const LibraryTrack& track) override;

private:
    // Where a track's artwork lives, by pid; absent artwork for an item without any.
    using Items = std::unordered_map<std::string, std::optional<ArtworkLocation>>;

    const std::filesystem::path database_;
    std::mutex mutex_;
    std::optional<Items> items_;  // guarded by mutex_
};

}  // namespace zorbits
