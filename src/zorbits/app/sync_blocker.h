// When a phone's sync can start: the one rule the window's Sync button, the tray's "Sync Now"
// and the desktop model's sync all follow, with the reason each shows when it can't. Pure
// functions over values; any thread.
#pragma once

#include "zorbits/model/library.h"
#include "zorbits/model/sync.h"

#include <optional>
#include <string>

namespace zorbits::app {

// Whether the selection covers a song of the library; it stops at the first one found.
bool selectsAnySong(const MusicLibrary& library, const SyncSettings& settings);

// Why the phone's sync can't start now, or nothing when it can. In this order: the phone
// is not connected, the library has no music folder (as the last read told), the library
// snapshot has no song, the selection covers none of its songs. `library` is the snapshot
// shown, null while none has been read: then only what is known holds a sync back (the sync
// reads the library itself). The snapshot is read without conversion, so for a phone that
// `converts` songs of other formats, the songs it lists as left out may be ones the sync
// sends: while it has any, neither of the last two holds the sync back.
std::optional<std::string> syncBlocker(bool connected, bool libraryUnstarted, const MusicLibrary* library,
                                       const SyncSettings& settings, bool converts = false);

}  // namespace zorbits::app
