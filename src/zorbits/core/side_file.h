// The small JSON files beside the pairing store that several processes change (the paired
// phones, the conversion choices, the remembered addresses): each change takes the file's
// advisory lock, reads the file afresh, lets the caller work out the new text from the
// old and writes it whole (atomic_file), so two programs changing one file at once lose
// neither change. Pure functions over the file system; any thread.
#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace zorbits::side_file {

// A file as read: its text, nothing when there is none; `unreadable` when it is there but
// cannot be read (too long for its limit, no permission).
struct Text {
    std::optional<std::string> text;
    bool unreadable = false;
};

Text read(const std::filesystem::path& file, std::size_t limit);

// What a change writes: the new text, and whether the old file is first set aside as
// FILE.damaged (it did not decode: kept for a person to look at).
struct Rewrite {
    std::string text;
    bool setAsideFirst = false;
};

// Under the lock of `lockFile` (made with its folder when missing): reads `file` and
// writes what `edit` says (nothing: the file stays as it is). Throws std::system_error
// (std::filesystem::filesystem_error for the folder) when the folder, the lock, the
// setting aside or the write fails; what `edit` throws goes on, and nothing is written.
void change(const std::filesystem::path& file, const std::filesystem::path& lockFile, std::size_t limit,
            const std::function<std::optional<Rewrite>(const Text&)>& edit);

}  // namespace zorbits::side_file
