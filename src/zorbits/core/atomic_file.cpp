/*
 * Replaces a file in one step and reads small files whole. write() fills a temporary file, syncs
 * it, renames it over the target and then syncs the folder, so a reader opening the target finds
 * either the old content or the new. Failures are thrown as std::system_error naming the step and
 * the path.
 */
#include "zorbits/core/atomic_file.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>
#include <vector>

namespace zorbits::atomic_file {
namespace {

[[noreturn]] void fail(int error, const std::string& step, const std::filesystem::path& path) {
    throw std::system_error(error, std::generic_category(), step + " " + path.string());
}

class Fd {
public:
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }
    // Closes now, reporting the error a deferred write may only show here.
    int close() {
        // The descriptor is given up even when close fails, so the destructor does not close that
        // number again.
        const int r = ::close(fd_);
        fd_ = -1;
        return r;
    }

private:
    int fd_;
};

void writeAll(int fd, std::span<const std::uint8_t> bytes, const std::filesystem::path& path) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            fail(errno, "write", path);
        }
        // A write may take fewer bytes than asked; the loop goes on with the rest.
        bytes = bytes.subspan(static_cast<std::size_t>(n));
    }
}

void syncFolder(const std::filesystem::path& folder) {
    Fd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.get() < 0) fail(errno, "open", folder);
    if (::fsync(dir.get()) != 0) fail(errno, "fsync", folder);
}

}  // namespace

void write(const std::filesystem::path& target, std::span<const std::uint8_t> bytes, mode_t mode) {
    // The temporary file must be in the target's folder, since rename cannot cross file systems.
    const std::filesystem::path folder = target.has_parent_path() ? target.parent_path() : ".";
    // The temporary name does not contain the target's, so a long target name still fits.
    std::string pattern = (folder / ".zorbits-tmp-XXXXXX").string();
    // mkostemp writes the chosen name over the X characters, so it needs a writable,
    // null-terminated buffer.
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    Fd fd(::mkostemp(name.data(), O_CLOEXEC));  // O_EXCL, mode 0600
    if (fd.get() < 0) fail(errno, "create", pattern);
    const std::filesystem::path temp(name.data());
    try {
        if ((mode & 07777) != 0600 && ::fchmod(fd.get(), mode) != 0) fail(errno, "chmod", temp);
        writeAll(fd.get(), bytes, temp);
        // The data must reach the disk before the rename, or a crash could leave the target's name
        // on incomplete content.
        if (::fsync(fd.get()) != 0) fail(errno, "fsync", temp);
        if (fd.close() != 0) fail(errno, "close", temp);
        if (::rename(temp.c_str(), target.c_str()) != 0) fail(errno, "rename", target);
    } catch (...) {
        ::unlink(temp.c_str());
        throw;
    }
    // Makes the rename itself durable. If this throws, the target already has the new content.
    syncFolder(folder);
}

std::optional<std::string> read(const std::filesystem::path& path, std::size_t limit) {
    Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY));
    if (fd.get() < 0) {
        if (errno == ENOENT) return std::nullopt;
        fail(errno, "open", path);
    }
    std::string text;
    char buffer[8192];
    for (;;) {
        const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) continue;
            fail(errno, "read", path);
        }
        if (n == 0) break;
        // Checked before appending, so text never grows beyond limit. With a limit of 10000, reads
        // of 8192 and 808 bytes pass, while a second full 8192 fails with EFBIG.
        if (text.size() + static_cast<std::size_t>(n) > limit) fail(EFBIG, "read", path);
        text.append(buffer, static_cast<std::size_t>(n));
    }
    return text;
}

}  // namespace zorbits::atomic_file
