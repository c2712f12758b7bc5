// Reading .m3u and .m3u8 playlist files: the files they list, as absolute, lexically
// normal paths in playlist order, with the lines that name them (relative entries resolved against the playlist's
// folder, file:// URLs decoded, comments and other URLs left out). Pure apart from
// reading the file; any thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zorbits {

bool isPlaylistFileExtension(std::string_view lowerExtension);

// One entry of a playlist file: a line that names a local file.
struct PlaylistEntry {
    std::size_t line = 0;  // from 1
    std::string text;      // the line as written, as UTF-8 text
    // The file it names, read from the text; then, when the line's own bytes name another
    // (a playlist that is not UTF-8 naming a file whose name is not UTF-8 either), that one.
    std::vector<std::filesystem::path> files;

    bool operator==(const PlaylistEntry&) const = default;
};

// The most of a playlist file that is read: a larger one is left unread.
constexpr std::uintmax_t kMaxPlaylistFileBytes = 16u << 20;

// The text of a playlist file. Nothing, with error set, when it cannot be read; a file
// larger than kMaxPlaylistFileBytes is not read and sets `tooLarge` as well.
std::optional<std::string> readPlaylistText(const std::filesystem::path& file, std::string& error, bool& tooLarge);

// The entries of playlist text, handed to `each` one at a time in order (only one is
// held at a time, however long the playlist). .m3u8 text is UTF-8; .m3u text that is not
// valid UTF-8 is taken as Latin-1, the older players' encoding.
void forEachPlaylistEntry(std::string_view text, const std::filesystem::path& folder,
                          const std::function<void(const PlaylistEntry&)>& each);

// All of them.
std::vector<PlaylistEntry> playlistEntries(std::string_view text, const std::filesystem::path& folder);

// The local path of a file:// URL (percent escapes decoded), or nothing for other URLs.
std::optional<std::string> fileUrlPath(std::string_view url);

// True when lexically_normal would give the path back as it is: no empty, "." or ".."
// component, no separator at the end. Most paths a playlist or a player's store holds
// are such paths, and normalising is much of the cost of reading many.
bool alreadyNormal(std::string_view path);

}  // namespace zorbits
