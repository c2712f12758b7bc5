// FileLock: an advisory lock (flock) on a lock file, held while the object lives. It
// orders processes (and separate opens within one process) that agree to take the same
// lock file; it guards nothing from a program that does not. The lock file is created
// (0600) when missing and left in place afterwards: removing it would let a later taker
// lock a new file while an older holder still holds the old one.
//
// Movable, not copyable; any thread, one at a time per object. The lock goes with the
// process too, so a crashed holder never leaves it taken.
#pragma once

#include <filesystem>
#include <optional>

namespace zorbits {

class FileLock {
public:
    // Waits until the lock is taken. Throws std::system_error naming the file when it
    // cannot be opened or locked.
    static FileLock acquire(const std::filesystem::path& file);
    // The lock, or nothing at once when another holder has it. Throws as acquire does.
    static std::optional<FileLock> tryAcquire(const std::filesystem::path& file);

    FileLock(FileLock&& other) noexcept;
    FileLock& operator=(FileLock&& other) noexcept;
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;
    ~FileLock();

private:
    explicit FileLock(int fd) : fd_(fd) {}
    static std::optional<FileLock> take(const std::filesystem::path& file, bool wait);
    int fd_ = -1;
};

}  // namespace zorbits
