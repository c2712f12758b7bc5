/*
 * Turns a library track into a cover JPEG in three steps: find where the artwork lives, load its
 * bytes, re-encode them with Covers::jpeg. The location comes from a map built once from the
 * database and shared between calls under the mutex. A step that finds nothing ends the call with
 * no artwork.
 */
#include "zorbits/artwork/music_app_artwork.h"

#include "zorbits/artwork/cover_jpeg.h"
#include "zorbits/artwork/embedded_art.h"
#include "zorbits/artwork/embedded_picture.h"

#include <fstream>
#include <iterator>
#include <system_error>

namespace zorbits {

namespace {

std::optional<Bytes> imageFile(const std::filesystem::path& file) {
    std::error_code ec;
    const auto size = std::filesystem::file_size(file, ec);
    // Checked before reading, so an oversized file is never loaded into memory.
    if (ec || size > MusicAppArtwork::kMaxImageFile) return std::nullopt;
    std::ifstream in(file, std::ios::binary);
    if (!in) return std::nullopt;
    Bytes bytes(std::istreambuf_iterator<char>(in), {});
    if (in.bad()) return std::nullopt;
    return bytes;
}

}  // namespace

MusicAppArtwork::MusicAppArtwork(std::filesystem::path database) : database_(std::move(database)) {}

std::optional<bool> MusicAppArtwork::embeddedArt(const std::filesystem::path& file) { return EmbeddedArt::check(file); }

std::optional<Bytes> MusicAppArtwork::libraryArtwork(const LibraryTrack& track) {
    if (!track.hasLibraryArtwork) return std::nullopt;
    std::optional<ArtworkLocation> location;
    {
        // Held while the database is read, so callers arriving together wait for one load instead
        // of each starting their own.
        std::lock_guard lock(mutex_);
        if (!items_) {
            try {
                const LibraryDatabase db(database_, LibraryDatabase::Mode::readOnly);
                Items items;
                // When two items share an id, the first listed wins.
                db.forEachItem([&](LibraryItem&& item) { items.try_emplace(pidString(item.persistentId), std::move(item.artwork)); });
                // Assigned only after the whole walk succeeded; an exception halfway leaves items_
                // unset rather than partly filled.
                items_ = std::move(items);
            } catch (const std::exception&) {
                return std::nullopt;  // no library now; the next call tries again
            }
        }
        const auto it = items_->find(track.pid);
        if (it == items_->end() || !it->second) return std::nullopt;
        // Copied out so that nothing refers to the map once the lock is released.
        location = it->second;
    }
    const std::optional<Bytes> image =
        location->kind == ArtworkKind::embedded ? embeddedPicture(location->path) : imageFile(location->path);
    if (!image) return std::nullopt;
    return Covers::jpeg(*image, kMaxPixels);
}

}  // namespace zorbits
