/*
 * Flattens a library track into the record that describes it to the phone, and works out how many
 * bytes a plan still has to send.
 */
#include "zorbits/model/sync.h"

#include "zorbits/core/saturating.h"

namespace zorbits {

SyncPlan::TrackInfo SyncPlan::TrackInfo::from(const LibraryTrack& t) {
    // The values are matched to TrackInfo's fields by position, so this order must follow the
    // declaration: swapping two neighbours of one type, such as title and artist, would still
    // compile.
    return TrackInfo{t.pid,
                     t.title,
                     t.artist,
                     t.albumArtist,
                     t.album,
                     t.meta.genre.str(),
                     t.meta.composer.str(),
                     t.meta.year,
                     t.trackNumber,
                     t.meta.trackCount,
                     t.discNumber,
                     t.discCount,
                     t.meta.compilation,
                     t.durationMs,
                     t.meta.rating,
                     t.meta.ratingComputed,
                     t.meta.playCount,
                     t.meta.lastPlayed,
                     t.meta.dateAdded,
                     t.meta.sortTitle.str(),
                     t.meta.sortArtist.str(),
                     t.meta.sortAlbumArtist.str(),
                     t.meta.sortAlbum.str(),
                     t.meta.soundCheck};
}

std::int64_t SyncPlan::bytesToSend() const {
    std::int64_t total = 0;
    // An upload of 1000 bytes resuming from 400 adds 600; sums stop at the integer limits instead
    // of overflowing.
    for (const Upload& u : uploads) total = saturatingAdd(total, saturatingSub(u.size, u.resumeFrom));
    return total;
}

}  // namespace zorbits
