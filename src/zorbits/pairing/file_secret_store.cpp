/*
 * Keeps each token in its own file under directory_, with the phone id as the file name. All three
 * operations put the id through isPlainFileName before joining it to the folder, so an unsuitable
 * id never reaches the file system: save throws, load returns nothing and remove returns. Only
 * save creates the folder, and it does so before handing the write to atomic_file.
 */
#include "zorbits/pairing/file_secret_store.h"

#include "zorbits/core/error.h"
#include "zorbits/core/atomic_file.h"

#include <cerrno>
#include <string>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace zorbits {
namespace {

constexpr std::size_t kMaxFileName = 255;  // NAME_MAX on every file system we write to
constexpr std::size_t kMaxTokenFile = 4096;

void makeFolder(const std::filesystem::path& directory) {
    // Parents get the default mode; the last folder is left to mkdir below, which gives it 0700 at
    // creation instead of narrowing it afterwards.
    if (directory.has_parent_path() && directory.parent_path() != directory)
        std::filesystem::create_directories(directory.parent_path());
    if (::mkdir(directory.c_str(), 0700) != 0) {
        if (errno != EEXIST) throw std::system_error(errno, std::generic_category(), "mkdir " + directory.string());
        return;
    }
    // mkdir's mode is narrowed by the umask only; make it exactly owner-only.
    if (::chmod(directory.c_str(), 0700) != 0)
        throw std::system_error(errno, std::generic_category(), "chmod " + directory.string());
}

}  // namespace

bool FileSecretStore::isPlainFileName(std::string_view phoneId) {
    if (phoneId.empty() || phoneId.size() > kMaxFileName) return false;
    if (phoneId == "." || phoneId == "..") return false;
    // A "/" could lead out of the folder, since joining an absolute path replaces directory_. A
    // NUL would end the name early at c_str(), so "a", NUL, "b" would act on the file "a".
    return phoneId.find('/') == std::string_view::npos && phoneId.find('\0') == std::string_view::npos;
}

void FileSecretStore::save(std::span<const std::uint8_t> token, std::string_view phoneId) {
    if (!isPlainFileName(phoneId))
        throw ZorbitsError::storage("the phone's id can't name a token file (it must be 1 to 255 bytes, without "
                                    "\"/\" or NUL, and not \".\" or \"..\")");
    makeFolder(directory_);
    atomic_file::write(directory_ / std::string(phoneId), token, 0600);
}

std::optional<Bytes> FileSecretStore::load(std::string_view phoneId) {
    if (!isPlainFileName(phoneId)) return std::nullopt;
    try {
        auto text = atomic_file::read(directory_ / std::string(phoneId), kMaxTokenFile);
        if (!text) return std::nullopt;
        return toBytes(*text);
    } catch (const std::system_error&) {
        return std::nullopt;
    }
}

void FileSecretStore::remove(std::string_view phoneId) {
    if (!isPlainFileName(phoneId)) return;
    ::unlink((directory_ / std::string(phoneId)).c_str());
}

}  // namespace zorbits
