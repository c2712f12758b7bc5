#include "zorbits/library/playlist_file.h"

#include "zorbits/core/bytes.h"

#include <cctype>
#include <cerrno>
#include <cstring>
#include <fstream>

namespace zorbits {

namespace {

constexpr std::uintmax_t kMaxPlaylistBytes = 16u << 20;

bool validUtf8(std::string_view s) {
    std::size_t i = 0;
    while (i < s.size()) {
        const auto c = static_cast<unsigned char>(s[i]);
        if (c < 0x80) {
            ++i;
            continue;
        }
        const std::size_t length = (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
        if (length == 0 || i + length > s.size()) return false;
        for (std::size_t k = 1; k < length; ++k)
            if ((static_cast<unsigned char>(s[i + k]) >> 6) != 0x2) return false;
        i += length;
    }
    return true;
}

std::string latin1ToUtf8(std::string_view s) {
    std::string out;
    out.reserve(s.size() * 2);
    for (char ch : s) {
        const auto c = static_cast<unsigned char>(ch);
        if (c < 0x80) {
            out += ch;
        } else {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

}  // namespace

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

std::vector<std::filesystem::path> playlistEntries(std::string_view text, const std::filesystem::path& folder) {
    std::string converted;
    if (!validUtf8(text)) {
        converted = latin1ToUtf8(text);
        text = converted;
    }
    if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
    std::vector<std::filesystem::path> out;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t')) line.remove_suffix(1);
        while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
        if (line.empty() || line.front() == '#') continue;
        if (line.find("://") != std::string_view::npos) {
            if (auto path = fileUrlPath(line)) out.push_back(std::filesystem::path(*path).lexically_normal());
            continue;
        }
        const std::filesystem::path entry(line);
        out.push_back((entry.is_absolute() ? entry : folder / entry).lexically_normal());
    }
    return out;
}

std::optional<std::vector<std::filesystem::path>> readPlaylistFile(const std::filesystem::path& file,
                                                                   std::string& error) {
    std::error_code ec;
    const std::uintmax_t size = std::filesystem::file_size(file, ec);
    if (ec) {
        error = "couldn't read this playlist: " + ec.message();
        return std::nullopt;
    }
    if (size > kMaxPlaylistBytes) {
        error = "playlist file too large";
        return std::nullopt;
    }
    std::ifstream in(file, std::ios::binary);
    std::string text(static_cast<std::size_t>(size), '\0');
    if (!in.read(text.data(), static_cast<std::streamsize>(size))) {
        error = "couldn't read this playlist: " + std::string(std::strerror(errno));
        return std::nullopt;
    }
    return playlistEntries(text, file.parent_path());
}

}  // namespace zorbits
