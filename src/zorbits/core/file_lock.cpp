/*
 * Holds flock on an open descriptor: both public takers go through take, and a move hands the
 * descriptor on, so one object closes it.
 */
#include "zorbits/core/file_lock.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <system_error>
#include <unistd.h>
#include <utility>

namespace zorbits {

std::optional<FileLock> FileLock::take(const std::filesystem::path& file, bool wait) {
    const int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW, 0600);
    if (fd < 0) throw std::system_error(errno, std::generic_category(), "open " + file.string());
    // Owns fd from here on, so the empty return and the throw below close it too.
    FileLock lock(fd);
    for (;;) {
        if (::flock(fd, LOCK_EX | (wait ? 0 : LOCK_NB)) == 0) return lock;
        // A signal interrupted the call before the lock was taken, so ask again.
        if (errno == EINTR) continue;
        if (errno == EWOULDBLOCK && !wait) return std::nullopt;
        throw std::system_error(errno, std::generic_category(), "lock " + file.string());
    }
}

// take returns nothing only when wait is false, so there is a lock to dereference here.
FileLock FileLock::acquire(const std::filesystem::path& file) { return std::move(*take(file, true)); }

std::optional<FileLock> FileLock::tryAcquire(const std::filesystem::path& file) { return take(file, false); }

FileLock::FileLock(FileLock&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

FileLock& FileLock::operator=(FileLock&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

FileLock::~FileLock() {
    if (fd_ >= 0) ::close(fd_);  // closing the last descriptor releases the lock
}

}  // namespace zorbits
