// SyncPlanner: turns the library snapshot, the phone's selection and the phone's
// manifest into one SyncPlan (uploads fresh or resumed, deletes, playlists, metadata,
// covers, bytes needed). Pure apart from the two injected sources, the file-measuring
// function and the optional artwork source; it cannot fail and runs on the caller's
// thread. Both sources are called from that thread only.
#pragma once

#include "zorbits/model/artwork_source.h"
#include "zorbits/model/library.h"
#include "zorbits/model/sync.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace zorbits {

// Measures a song's file where its track carries no scannedFile.
using FileInfoFunction = std::function<std::optional<FileInfo>(const std::filesystem::path&)>;

namespace SyncPlanner {

// The file's size and modification time from the file system; absent when they cannot
// be read.
std::optional<FileInfo> diskFileInfo(const std::filesystem::path& file);

// A stop request ends it with Cancelled (looked at between batches of songs and before
// the covers are planned).
SyncPlan plan(const MusicLibrary& library, const SyncSettings& settings, const Manifest& manifest,
              const FileInfoFunction& fileInfo, ArtworkSource* artwork, std::stop_token stop = {});

struct CoverPlan {
    std::vector<SyncPlan::Cover> covers;
    std::vector<std::string> deletes;
};

// Which covers to store and which to remove. `songs` are the selected songs whose files
// exist; `paths` holds the phone path of each; `phoneCovers` is the manifest's list.
CoverPlan planCovers(const std::vector<const LibraryTrack*>& songs,
                     const std::unordered_map<std::string, std::string>& paths,
                     const std::vector<Manifest::Cover>& phoneCovers, ArtworkSource& artwork);

}  // namespace SyncPlanner
}  // namespace zorbits
