#include "zorbits/library/music_folders.h"

#include "zorbits/core/utf8.h"
#include "zorbits/library/database_impl.h"

#include <fmt/format.h>

#include <dirent.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <algorithm>
#include <utility>

namespace zorbits {

namespace {

// Lexically normal, without a trailing separator: the spelling music folders are stored in.
std::filesystem::path normalFolder(const std::filesystem::path& folder) {
    std::filesystem::path p = std::filesystem::absolute(folder).lexically_normal();
    if (p.has_relative_path() && p.filename().empty()) p = p.parent_path();
    return p;
}

bool hasEntries(DIR* dir) {
    while (const dirent* e = ::readdir(dir))
        if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) return true;
    return false;
}

MusicFolderState stateOf(const std::filesystem::path& folder, bool holdsSongs) {
    struct stat st {};
    if (::stat(folder.c_str(), &st) != 0)
        return errno == ENOENT || errno == ENOTDIR ? MusicFolderState::missing : MusicFolderState::unreadable;
    if (!S_ISDIR(st.st_mode)) return MusicFolderState::unreadable;
    DIR* dir = ::opendir(folder.c_str());
    if (!dir) return MusicFolderState::unreadable;
    const bool entries = hasEntries(dir);
    ::closedir(dir);
    return entries || !holdsSongs ? MusicFolderState::present : MusicFolderState::empty;
}

bool inside(const std::filesystem::path& folder, const std::filesystem::path& other) {
    const std::string& a = folder.native();
    const std::string& b = other.native();
    return a.size() > b.size() && a.compare(0, b.size(), b) == 0 && (b.back() == '/' || a[b.size()] == '/');
}

// The texts of paths inside `folder`: from "folder/" up to, not including, "folder0".
std::pair<std::string, std::string> rangeOf(const std::filesystem::path& folder) {
    std::string low = folder.native().back() == '/' ? folder.native() : folder.native() + "/";
    std::string high = low;
    high.back() = '/' + 1;
    return {low, high};
}

std::int64_t itemsInside(LibraryDatabase::Impl& d, const std::filesystem::path& folder) {
    const auto [low, high] = rangeOf(folder);
    sqlite::Use s(d.statement("SELECT COUNT(*) FROM items WHERE location >= ?1 AND location < ?2"));
    s->bind(1, low);
    s->bind(2, high);
    return s->step() ? s->integer(0) : 0;
}

// The music folders of `roots` inside `folder` that no other of them inside it encloses.
std::vector<std::filesystem::path> outermostInside(const std::filesystem::path& folder,
                                                   const std::vector<std::filesystem::path>& roots) {
    std::vector<std::filesystem::path> out;
    for (const auto& root : roots) {
        if (!inside(root, folder)) continue;
        const bool enclosed = std::any_of(roots.begin(), roots.end(), [&](const std::filesystem::path& other) {
            return inside(other, folder) && inside(root, other);
        });
        if (!enclosed) out.push_back(root);
    }
    return out;
}

// Files the items and playlists of music folder `from` that lie inside `folder` under music
// folder `to` instead.
void refile(LibraryDatabase::Impl& d, std::int64_t from, std::int64_t to, const std::filesystem::path& folder) {
    const auto [low, high] = rangeOf(folder);
    for (const char* sql : {"UPDATE items SET root = ?2 WHERE root = ?1 AND location >= ?3 AND location < ?4",
                            "UPDATE playlists SET root = ?2 WHERE root = ?1 AND source_path >= ?3 AND source_path < ?4"}) {
        sqlite::Use s(d.statement(sql));
        s->bind(1, from);
        s->bind(2, to);
        s->bind(3, low);
        s->bind(4, high);
        s->run();
    }
}

std::int64_t countOf(LibraryDatabase::Impl& d, const char* sql, std::int64_t root) {
    sqlite::Use s(d.statement(sql));
    s->bind(1, root);
    return s->step() ? s->integer(0) : 0;
}

}  // namespace

std::string_view stateName(MusicFolderState state) {
    switch (state) {
    case MusicFolderState::present: return "present";
    case MusicFolderState::missing: return "missing";
    case MusicFolderState::empty: return "empty";
    case MusicFolderState::unreadable: return "unreadable";
    }
    return "unreadable";
}

bool libraryIsUnstarted(const std::filesystem::path& database) {
    std::error_code ec;
    if (!std::filesystem::exists(database, ec)) return true;
    const LibraryDatabase db(database, LibraryDatabase::Mode::readOnly);
    return db.roots().empty() && db.itemCount() == 0;
}

void checkMusicFolder(const std::filesystem::path& folder) {
    struct stat st {};
    if (::stat(folder.c_str(), &st) != 0) {
        if (errno == ENOENT || errno == ENOTDIR) throw MusicFolderError(fmt::format("{} is not a folder.", pathText(folder)));
        throw MusicFolderError(fmt::format("Can't read {}: {}.", pathText(folder), std::strerror(errno)));
    }
    if (!S_ISDIR(st.st_mode)) throw MusicFolderError(fmt::format("{} is not a folder.", pathText(folder)));
    DIR* dir = ::opendir(folder.c_str());
    if (!dir) throw MusicFolderError(fmt::format("Can't read {}: {}.", pathText(folder), std::strerror(errno)));
    ::closedir(dir);
}

ScanReport addMusicFolders(LibraryDatabase& database, const std::vector<std::filesystem::path>& folders,
                           const ScanOptions& options) {
    for (const auto& folder : folders) checkMusicFolder(folder);
    for (const auto& folder : folders) database.addRoot(normalFolder(folder));
    return LibraryScanner::scan(database, options);
}

std::vector<MusicFolder> musicFolders(const LibraryDatabase& database) {
    LibraryDatabase::Impl& d = database.impl();
    const std::vector<std::filesystem::path> roots = database.roots();
    std::vector<MusicFolder> out;
    for (const std::filesystem::path& root : roots) {
        MusicFolder f;
        f.folder = root;
        // Its songs are the items inside it but for those of music folders of their own
        // inside it, as its scan sees them.
        f.songs = itemsInside(d, root);
        for (const auto& nested : outermostInside(root, roots)) f.songs -= itemsInside(d, nested);
        f.playlists = countOf(d, "SELECT COUNT(*) FROM playlists WHERE root = ?1", *d.rootId(root));
        f.state = stateOf(root, f.songs > 0);
        out.push_back(std::move(f));
    }
    return out;
}

std::optional<std::filesystem::path> findMusicFolder(const LibraryDatabase& database, const std::filesystem::path& folder) {
    if (folder.empty()) return std::nullopt;
    const std::filesystem::path wanted = normalFolder(folder);
    for (const std::filesystem::path& root : database.roots())
        if (root == wanted) return root;
    return std::nullopt;
}

std::optional<ForgottenFolder> forgetMusicFolder(LibraryDatabase& database, const std::filesystem::path& folder) {
    std::optional<ForgottenFolder> out;
    database.transaction([&] {
        const std::optional<std::filesystem::path> root = findMusicFolder(database, folder);
        if (!root) return;
        LibraryDatabase::Impl& d = database.impl();
        const std::vector<std::filesystem::path> roots = database.roots();
        const std::int64_t id = *d.rootId(*root);
        ForgottenFolder forgotten{*root, 0, 0, std::nullopt};
        // Songs inside a music folder of its own within this one stay with that folder
        // (an item keeps the folder that first found it, which may be this one).
        for (const auto& nested : outermostInside(*root, roots)) refile(d, id, *d.rootId(nested), nested);
        // The nearest music folder around this one, if any: its scan would find these
        // files again, so its songs are handed over rather than made anew.
        for (const std::filesystem::path& other : roots)
            if (inside(*root, other) && (!forgotten.keptBy || inside(other, *forgotten.keptBy))) forgotten.keptBy = other;
        if (forgotten.keptBy) {
            refile(d, id, *d.rootId(*forgotten.keptBy), *root);
        } else {
            forgotten.songs = countOf(d, "SELECT COUNT(*) FROM items WHERE root = ?1", id);
            forgotten.playlists = countOf(d, "SELECT COUNT(*) FROM playlists WHERE root = ?1", id);
        }
        // Its songs go with it (and their playlist entries with them), as do its playlists.
        database.removeRoot(*root);
        out = std::move(forgotten);
    });
    return out;
}

}  // namespace zorbits
