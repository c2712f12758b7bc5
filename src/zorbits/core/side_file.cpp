/*
 * Changes a file in one read, edit and write cycle under a lock, leaving it to edit what an
 * unreadable file means.
 */
#include "zorbits/core/side_file.h"

#include "zorbits/core/atomic_file.h"
#include "zorbits/core/file_lock.h"

namespace zorbits::side_file {

Text read(const std::filesystem::path& file, std::size_t limit) {
    try {
        return {atomic_file::read(file, limit), false};
    } catch (const std::system_error&) {
        return {std::nullopt, true};
    }
}

void change(const std::filesystem::path& file, const std::filesystem::path& lockFile, std::size_t limit,
            const std::function<std::optional<Rewrite>(const Text&)>& edit) {
    std::filesystem::create_directories(lockFile.parent_path());
    // Held until return, so no other taker of this lock can write between the read and the write.
    const FileLock held = FileLock::acquire(lockFile);
    const std::optional<Rewrite> rewrite = edit(read(file, limit));
    if (!rewrite) return;
    if (rewrite->setAsideFirst) {
        std::filesystem::path aside = file;
        // An earlier set-aside file of this name is replaced by the rename.
        aside += ".damaged";
        std::error_code ec;
        std::filesystem::rename(file, aside, ec);
        // A missing file leaves nothing to set aside; any other failure throws before the write.
        if (ec && ec != std::errc::no_such_file_or_directory)
            throw std::system_error(ec, "Could not set " + file.string() + " aside");
    }
    atomic_file::write(file, rewrite->text);
}

}  // namespace zorbits::side_file
