/*
 * Makes missing folders from the top down, and strips group and other permissions from paths this
 * user owns.
 */
#include "zorbits/core/private_files.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <vector>

namespace zorbits::private_files {

void makeFolders(const std::filesystem::path& folder) {
    std::vector<std::filesystem::path> missing;
    // Climbs to the nearest existing ancestor: for /a/b/c with only /a there, missing holds
    // /a/b/c, then /a/b, hence the reverse walk below.
    for (std::filesystem::path p = folder; !p.empty(); p = p.parent_path()) {
        struct stat st{};
        if (::stat(p.c_str(), &st) == 0) break;
        missing.push_back(p);
        // The root is its own parent; without this the climb would not end.
        if (p == p.parent_path()) break;
    }
    for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
        if (::mkdir(it->c_str(), 0700) != 0 && errno != EEXIST)
            throw std::system_error(errno, std::generic_category(), "mkdir " + it->string());
        // mkdir's mode is narrowed by the umask only; make it exactly owner-only.
        narrow(*it);
    }
}

void narrow(const std::filesystem::path& path) {
    struct stat st{};
    // lstat sees a link itself, which the type test below then turns away.
    if (::lstat(path.c_str(), &st) != 0 || st.st_uid != ::geteuid()) return;
    if (!S_ISDIR(st.st_mode) && !S_ISREG(st.st_mode)) return;
    if ((st.st_mode & 077) != 0) ::chmod(path.c_str(), st.st_mode & 0700);
}

}  // namespace zorbits::private_files
