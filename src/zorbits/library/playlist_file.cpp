/*
 * Turns playlist text into local file paths. readPlaylistText loads a file of bounded size whole;
 * forEachPlaylistEntry walks that text line by line and passes each usable line to entryFile,
 * which resolves it as a URL, an absolute path or a path relative to the playlist's folder. Every
 * result goes through normal, so equal paths are spelled alike. Nothing is kept between calls.
 */
#include "zorbits/library/playlist_file.h"

#include "zorbits/core/bytecount.h"
#include "zorbits/core/bytes.h"
#include "zorbits/core/utf8.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <fstream>

#include <fmt/format.h>

namespace zorbits {

// Expects lower case without the dot: "M3U" and ".m3u" both give false.
bool isPlaylistFileExtension(std::string_view lowerExtension) {
    return lowerExtension == "m3u" || lowerExtension == "m3u8";
}

std::optional<std::string> fileUrlPath(std::string_view url) {
    constexpr std::string_view scheme = "file://";
    if (url.size() < scheme.size()) return std::nullopt;
    for (std::size_t i = 0; i < scheme.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(url[i])) != scheme[i]) return std::nullopt;
    url.remove_prefix(scheme.size());
    if (url.substr(0, 9) == "localhost") url.remove_prefix(9);
    if (url.empty() || url.front() != '/') return std::nullopt;  // another host's file
    std::string path;
    path.reserve(url.size());
    for (std::size_t i = 0; i < url.size(); ++i) {
        // The bound guarantees two characters after the '%'. An escape cut short, as in "a%4", or
        // one that fromHex refuses is kept as written.
        if (url[i] == '%' && i + 2 < url.size()) {
            if (const std::optional<Bytes> byte = fromHex(url.substr(i + 1, 2))) {
                path += static_cast<char>((*byte)[0]);
                i += 2;
                continue;
            }
        }
        path += url[i];
    }
    return path;
}

// For "/a/b" the parts "a" and "b" are checked, then start becomes 5, past the size of 4, and the
// loop ends. "//a" fails on its empty first part. A false answer only costs the caller a
// normalising pass.
bool alreadyNormal(std::string_view path) {
    if (path.empty() || path.back() == '/') return false;
    std::size_t start = path.front() == '/' ? 1 : 0;
    while (start <= path.size()) {
        const std::size_t end = std::min(path.find('/', start), path.size());
        const std::string_view part = path.substr(start, end - start);
        if (part.empty() || part == "." || part == "..") return false;
        start = end + 1;
    }
    return true;
}

namespace {

std::filesystem::path normal(std::string path) {
    if (alreadyNormal(path)) return std::filesystem::path(std::move(path));
    return std::filesystem::path(std::move(path)).lexically_normal();
}

// The file one line names, or nothing for a line that names none (another host's file, a
// stream).
std::optional<std::filesystem::path> entryFile(std::string_view line, const std::filesystem::path& folder) {
    // Tested first, so that a stream's address is not joined to the folder as if it were a
    // relative name.
    if (line.find("://") != std::string_view::npos) {
        if (auto path = fileUrlPath(line)) return normal(std::move(*path));
        return std::nullopt;
    }
    if (!line.empty() && line.front() == '/') return normal(std::string(line));
    // "../a.mp3" in folder "/m/lists" becomes "/m/lists/../a.mp3", which normal reduces to
    // "/m/a.mp3".
    std::string joined;
    joined.reserve(folder.native().size() + 1 + line.size());
    joined = folder.native();
    if (!joined.empty() && joined.back() != '/') joined += '/';
    joined += line;
    return normal(std::move(joined));
}

std::string_view trimmed(std::string_view line) {
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t')) line.remove_suffix(1);
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
    return line;
}

}  // namespace

void forEachPlaylistEntry(std::string_view text, const std::filesystem::path& folder,
                          const std::function<void(const PlaylistEntry&)>& each) {
    // Left in place, the byte order mark would hide a '#' at the start of the first line from the
    // comment test.
    if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
    // Decided once for the whole text: a single invalid byte makes every line read as Latin-1.
    const bool utf8 = isValidUtf8(text);
    // Reused for every line, so `each` must copy what it wants to keep, as playlistEntries does.
    PlaylistEntry entry;
    std::size_t number = 0;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        const std::string_view line = trimmed(text.substr(0, end));
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        // Counted before blank lines and comments are skipped, so the number matches the line in
        // the file.
        ++number;
        if (line.empty() || line.front() == '#') continue;
        entry.line = number;
        entry.text = utf8 ? std::string(line) : latin1ToUtf8(line);
        entry.files.clear();
        if (auto file = entryFile(entry.text, folder)) entry.files.push_back(std::move(*file));
        else continue;
        // A name with the Latin-1 byte E9 gives two candidates: first the path with it converted
        // to C3 A9, then the path with the raw byte. A plain ASCII line gives the same path twice
        // and keeps one.
        if (!utf8)
            if (auto file = entryFile(line, folder); file && *file != entry.files.front())
                entry.files.push_back(std::move(*file));
        each(entry);
    }
}

std::vector<PlaylistEntry> playlistEntries(std::string_view text, const std::filesystem::path& folder) {
    std::vector<PlaylistEntry> out;
    forEachPlaylistEntry(text, folder, [&out](const PlaylistEntry& entry) { out.push_back(entry); });
    return out;
}

std::optional<std::string> readPlaylistText(const std::filesystem::path& file, std::string& error, bool& tooLarge) {
    tooLarge = false;
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        error = "couldn't read this playlist: " + std::string(std::strerror(errno));
        return std::nullopt;
    }
    // The size as the open file has it, and never more than that read, should it grow.
    in.seekg(0, std::ios::end);
    const std::streamoff size = in.tellg();
    in.seekg(0);
    // Must come before the cast below: a failed tellg gives -1, which as an unsigned number would
    // be reported as a file too large.
    if (size < 0 || !in) {
        error = "couldn't read this playlist: " + std::string(std::strerror(errno));
        return std::nullopt;
    }
    // A file of exactly 16777216 bytes is still read; a larger one is refused before any memory is
    // taken for it.
    if (static_cast<std::uintmax_t>(size) > kMaxPlaylistFileBytes) {
        tooLarge = true;
        error = fmt::format("playlist file too large ({}; at most {} is read): left out", byteCount(size),
                            byteCount(static_cast<std::int64_t>(kMaxPlaylistFileBytes)));
        return std::nullopt;
    }
    std::string text(static_cast<std::size_t>(size), '\0');
    // If the file shrank since it was measured, the read comes up short and fails, so partial text
    // is not returned.
    if (!in.read(text.data(), static_cast<std::streamsize>(size))) {
        error = "couldn't read this playlist: " + std::string(std::strerror(errno));
        return std::nullopt;
    }
    return text;
}

}  // namespace zorbits
