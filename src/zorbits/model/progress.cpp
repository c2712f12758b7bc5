/*
 * Turns sync phases into their names and back, the parser comparing its input with the names the
 * first function gives.
 */
#include "zorbits/model/progress.h"

namespace zorbits {

std::string_view toString(SyncProgress::Phase phase) {
    switch (phase) {
        case SyncProgress::Phase::deleting: return "deleting";
        case SyncProgress::Phase::uploading: return "uploading";
        case SyncProgress::Phase::playlists: return "playlists";
        case SyncProgress::Phase::done: return "done";
    }
    // Reached only by a value outside the enumerators, such as one made by a cast.
    return "deleting";
}

std::optional<SyncProgress::Phase> phaseFromString(std::string_view text) {
    // A phase missing from this list would be printed but not parsed.
    for (auto p : {SyncProgress::Phase::deleting, SyncProgress::Phase::uploading, SyncProgress::Phase::playlists,
                   SyncProgress::Phase::done})
        if (toString(p) == text) return p;
    return std::nullopt;
}

}  // namespace zorbits
