// File helpers of the simulated phone beside atomic_file's whole-file writes: fsync of a
// path and pruning of emptied folders. Stateless; any thread. Errors are std::system_error.
#pragma once

#include <filesystem>

namespace zorbits::simphone {

void fsyncPath(const std::filesystem::path& path);

// Removes the empty folders from start up to (not including) root.
void removeEmptyFolders(std::filesystem::path start, const std::filesystem::path& root);

}  // namespace zorbits::simphone
