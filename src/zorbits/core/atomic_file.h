// Crash-safe whole-file writes (the pairing store's files, the simulated phone's state): a
// reader sees either the old file or the new one, never a part of either, and a written
// file survives a crash.
// Pure functions over the file system; any thread; two writers of one target are
// serialised by their callers.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <sys/types.h>

namespace zorbits::atomic_file {

// Writes `bytes` as `target`: a temporary file created exclusively in the same folder
// with `mode` from its first byte, written, fsync'd, renamed over the target, and the
// folder fsync'd. The temporary file is removed on every failure. The folder must exist.
// Throws std::system_error naming the step and the path.
void write(const std::filesystem::path& target, std::span<const std::uint8_t> bytes, mode_t mode = 0600);
inline void write(const std::filesystem::path& target, const std::string& text, mode_t mode = 0600) {
    write(target, {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()}, mode);
}

// The whole file, or nothing when it does not exist. Throws std::system_error for any
// other failure, and for a file longer than `limit` bytes (EFBIG).
std::optional<std::string> read(const std::filesystem::path& path, std::size_t limit);

}  // namespace zorbits::atomic_file
