// Folders and files only their owner may read: the stores that hold a user's listening
// history (the library database) and what is made from their music (the conversions).
// Pure functions over the file system; any thread.
#pragma once

#include <filesystem>

namespace zorbits::private_files {

// Makes the folder and each missing folder above it, owner-only (0700); an existing
// folder above is left as it is. Throws std::system_error naming the folder.
void makeFolders(const std::filesystem::path& folder);

// Takes from an existing folder or file every permission of others (a folder 0755 becomes
// 0700, a file 0644 0600); nothing when it is missing, already private, a link, or not this
// user's own (someone else's file is not ours to change). Never throws.
void narrow(const std::filesystem::path& path);

}  // namespace zorbits::private_files
