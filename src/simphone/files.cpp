#include "simphone/files.h"

#include "zorbits/core/bytes.h"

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

void fsyncPath(const fs::path& path) {
    Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) throwErrno(path.string());
    if (::fsync(fd.get()) != 0) throwErrno(path.string());
}

void writeFileAtomically(const fs::path& path, std::string_view content) {
    const fs::path temp = path.parent_path() / ("." + path.filename().string() + "." + hex(randomBytes(6)) + ".tmp");
    Fd fd(::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    if (fd.get() < 0) throwErrno(temp.string());
    try {
        std::size_t done = 0;
        while (done < content.size()) {
            const ssize_t n = ::write(fd.get(), content.data() + done, content.size() - done);
            if (n < 0) {
                if (errno == EINTR) continue;
                throwErrno(temp.string());
            }
            done += static_cast<std::size_t>(n);
        }
        if (::fsync(fd.get()) != 0) throwErrno(temp.string());
        if (::close(fd.release()) != 0) throwErrno(temp.string());
        if (::rename(temp.c_str(), path.c_str()) != 0) throwErrno(path.string());
    } catch (...) {
        ::unlink(temp.c_str());
        throw;
    }
    fsyncPath(path.parent_path().empty() ? fs::path(".") : path.parent_path());
}

std::optional<std::string> readFile(const fs::path& path, std::size_t limit) {
    Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) {
        if (errno == ENOENT) return std::nullopt;
        throwErrno(path.string());
    }
    std::string out;
    char chunk[65536];
    for (;;) {
        const ssize_t n = ::read(fd.get(), chunk, sizeof chunk);
        if (n < 0) {
            if (errno == EINTR) continue;
            throwErrno(path.string());
        }
        if (n == 0) break;
        if (out.size() + static_cast<std::size_t>(n) > limit)
            throw std::system_error(std::make_error_code(std::errc::file_too_large), path.string());
        out.append(chunk, static_cast<std::size_t>(n));
    }
    return out;
}

void removeEmptyFolders(fs::path start, const fs::path& root) {
    std::error_code ec;
    while (!start.empty() && start != root && start.native().size() > root.native().size()) {
        if (!fs::is_empty(start, ec) || ec) return;
        if (!fs::remove(start, ec) || ec) return;
        start = start.parent_path();
    }
}

}  // namespace zorbits::simphone
