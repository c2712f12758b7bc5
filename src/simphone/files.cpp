/*
 * Flushes a path to disk and prunes emptied folders; a failed flush throws, while a failed prune
 * just stops.
 */
#include "simphone/files.h"

#include <cerrno>
#include <utility>
#include <fcntl.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace zorbits::simphone {
namespace fs = std::filesystem;

namespace {

[[noreturn]] void throwErrno(const std::string& what) {
    throw std::system_error(errno, std::generic_category(), what);
}

class Fd {
public:
    explicit Fd(int fd) : fd_(fd) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    int get() const { return fd_; }
    int release() { return std::exchange(fd_, -1); }

private:
    int fd_;
};

}  // namespace

// A read-only descriptor is enough for fsync and also works on a folder.
void fsyncPath(const fs::path& path) {
    Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) throwErrno(path.string());
    if (::fsync(fd.get()) != 0) throwErrno(path.string());
}

void removeEmptyFolders(fs::path start, const fs::path& root) {
    std::error_code ec;
    // With root /m and start /m/a/b, b goes first, then a, and /m stays. The length test also ends
    // the climb when root is spelled "/m/" and so never equals start.
    while (!start.empty() && start != root && start.native().size() > root.native().size()) {
        if (!fs::is_empty(start, ec) || ec) return;
        if (!fs::remove(start, ec) || ec) return;
        start = start.parent_path();
    }
}

}  // namespace zorbits::simphone
