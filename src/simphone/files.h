// File helpers of the simulated phone: crash-safe whole-file writes, bounded reads and
// pruning of emptied folders. Stateless; any thread. Errors are std::system_error.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace zorbits::simphone {

// Writes content to path through a temporary file made exclusively (0600) beside it,
// fsync'd, renamed over path, then fsyncs the folder: readers see the old or the new
// content, never a part. The temporary file is removed on every failure.
void writeFileAtomically(const std::filesystem::path& path, std::string_view content);

// The whole file, or nothing when it does not exist. A file longer than limit throws.
std::optional<std::string> readFile(const std::filesystem::path& path, std::size_t limit);

void fsyncPath(const std::filesystem::path& path);

// Removes the empty folders from start up to (not including) root.
void removeEmptyFolders(std::filesystem::path start, const std::filesystem::path& root);

}  // namespace zorbits::simphone
