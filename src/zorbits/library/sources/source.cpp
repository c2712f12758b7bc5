/*
 * Maps source kinds to their names and back through one constant table, brings the paths players
 * store into one normal form by text alone, without touching the disk, and condenses a file's stat
 * data into a text compared for changes.
 */
#include "zorbits/library/sources/source.h"

#include "zorbits/library/playlist_file.h"

#include <sys/stat.h>

#include <array>

namespace zorbits {

namespace {

struct Names {
    SourceKind kind;
    std::string_view name;
    std::string_view player;
};

// A kind with no row here reads as "unknown" in both name lookups, and kindNamed cannot find it.
constexpr std::array<Names, 5> kNames{{
    {SourceKind::rhythmbox, "rhythmbox", "Rhythmbox"},
    {SourceKind::strawberry, "strawberry", "Strawberry"},
    {SourceKind::clementine, "clementine", "Clementine"},
    {SourceKind::beets, "beets", "beets"},
    {SourceKind::mpd, "mpd", "MPD"},
}};

}  // namespace

std::string_view kindName(SourceKind kind) {
    for (const Names& n : kNames)
        if (n.kind == kind) return n.name;
    return "unknown";
}

std::string_view playerName(SourceKind kind) {
    for (const Names& n : kNames)
        if (n.kind == kind) return n.player;
    return "unknown";
}

std::optional<SourceKind> kindNamed(std::string_view name) {
    for (const Names& n : kNames)
        if (n.name == name) return n.kind;
    return std::nullopt;
}

std::optional<std::filesystem::path> songPath(std::string_view uriOrPath) {
    std::string path;
    if (!uriOrPath.empty() && uriOrPath.front() == '/') {
        path = uriOrPath;
    } else if (std::optional<std::string> decoded = fileUrlPath(uriOrPath)) {
        path = std::move(*decoded);
    } else {
        return std::nullopt;
    }
    // A NUL cannot be part of a file name; a store that holds one holds no file.
    if (path.find('\0') != std::string::npos) return std::nullopt;
    if (alreadyNormal(path)) return std::filesystem::path(std::move(path));
    std::filesystem::path p = std::filesystem::path(std::move(path)).lexically_normal();
    // Normalising keeps a trailing slash: "/a/b/" has an empty filename, so its parent, "/a/b", is
    // taken. The root "/" has no relative part and stays.
    if (p.has_relative_path() && p.filename().empty()) p = p.parent_path();
    return p;
}

std::string fileToken(const std::filesystem::path& file) {
    struct stat st {};
    // Any stat failure gives "-", not just a missing file.
    if (::stat(file.c_str(), &st) != 0) return "-";
    // The inode tells apart a replacement with equal size and time. Nanoseconds are not
    // zero-padded, so "5.7" means 5 s and 7 ns: compare tokens only for equality.
    return std::to_string(st.st_size) + ":" + std::to_string(st.st_mtim.tv_sec) + "." +
           std::to_string(st.st_mtim.tv_nsec) + ":" + std::to_string(st.st_ino);
}

}  // namespace zorbits
