#include "zorbits/planner/track_paths.h"

#include "zorbits/core/text.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstring>

namespace zorbits::TrackPaths {
namespace {

constexpr std::string_view kUnknown = "Unknown";
constexpr std::string_view kUnderscore = "_";

bool isForbiddenByte(unsigned char c) {
    switch (c) {
        case '/': case '\\': case ':': case '*': case '?': case '"': case '<': case '>': case '|':
            return true;
        default:
            return false;
    }
}

bool isControlByte(unsigned char c) { return c < 0x20 || c == 0x7f; }

// A character is replaced when any of its scalars is forbidden or a control character.
// Scanning bytes is enough: ASCII bytes never occur inside a multi-byte UTF-8 sequence,
// so a "/" followed by a combining mark still counts as a "/".
bool mustReplace(std::string_view character) {
    return std::any_of(character.begin(), character.end(), [](char ch) {
        const auto c = static_cast<unsigned char>(ch);
        return isForbiddenByte(c) || isControlByte(c);
    });
}

bool isTrailingTrim(std::string_view character) { return character == "." || character == " "; }

std::size_t totalBytes(const std::vector<std::string_view>& characters) {
    std::size_t n = 0;
    for (std::string_view c : characters) n += c.size();
    return n;
}

void trimEnd(std::vector<std::string_view>& characters) {
    while (!characters.empty() && isTrailingTrim(characters.back())) characters.pop_back();
}

std::string join(const std::vector<std::string_view>& characters, std::size_t from = 0) {
    std::string out;
    out.reserve(totalBytes(characters));
    for (std::size_t i = from; i < characters.size(); ++i) out.append(characters[i]);
    return out;
}

// The extension of the file's last component: the text after its last ".".
std::string_view extensionOf(const std::string& fileName) {
    const auto dot = fileName.rfind('.');
    return dot == std::string::npos ? std::string_view{} : std::string_view(fileName).substr(dot + 1);
}

std::string_view stemOf(const std::string& fileName) {
    const auto dot = fileName.rfind('.');
    return dot == std::string::npos ? std::string_view(fileName) : std::string_view(fileName).substr(0, dot);
}

std::string tagged(const std::string& path, std::string_view pid) {
    const std::string tag = fmt::format(" [{}]", pid.substr(0, 4));
    const auto dot = path.rfind('.');
    const std::string_view stemPart = dot == std::string::npos ? std::string_view(path) : std::string_view(path).substr(0, dot);
    const std::string_view extPart = dot == std::string::npos ? std::string_view{} : std::string_view(path).substr(dot);
    const auto slash = stemPart.rfind('/');
    const std::size_t nameStart = slash == std::string_view::npos ? 0 : slash + 1;

    std::vector<std::string_view> name = graphemes(stemPart.substr(nameStart));
    std::size_t nameBytes = totalBytes(name);
    while (!name.empty() && nameBytes + tag.size() + extPart.size() > maxPartBytes) {
        nameBytes -= name.back().size();
        name.pop_back();
    }
    std::string out(stemPart.substr(0, nameStart));
    out += join(name);
    out += tag;
    out += extPart;
    return out;
}

template <class Tracks, class Get>
std::unordered_map<std::string, std::string> assignImpl(const Tracks& tracks, Get get) {
    std::unordered_map<std::string, std::string> paths;
    paths.reserve(tracks.size());
    std::unordered_map<std::string, std::vector<const LibraryTrack*>> groups;
    groups.reserve(tracks.size());
    for (const auto& entry : tracks) {
        const LibraryTrack& track = get(entry);
        std::string p = path(track);
        groups[lowercased(p)].push_back(&track);
        paths[track.pid] = std::move(p);
    }
    for (const auto& [key, members] : groups) {
        if (members.size() < 2) continue;
        for (const LibraryTrack* member : members) {
            std::string& p = paths[member->pid];
            p = tagged(p, member->pid);
        }
    }
    return paths;
}

}  // namespace

std::string clean(std::string_view text, std::size_t maxBytes) {
    std::vector<std::string_view> characters = graphemes(text);
    for (std::string_view& c : characters)
        if (mustReplace(c)) c = kUnderscore;
    trimEnd(characters);
    std::size_t first = 0;
    while (first < characters.size() && characters[first] == " ") ++first;
    characters.erase(characters.begin(), characters.begin() + static_cast<std::ptrdiff_t>(first));
    if (!characters.empty() && characters.front() == ".") characters.front() = kUnderscore;
    std::size_t bytes = totalBytes(characters);
    while (!characters.empty() && bytes > maxBytes) {
        bytes -= characters.back().size();
        characters.pop_back();
    }
    trimEnd(characters);
    if (characters.empty()) return std::string(kUnknown);
    return join(characters);
}

std::string path(const LibraryTrack& track) {
    const std::string& artistSource =
        !track.albumArtist.empty() ? track.albumArtist : !track.artist.empty() ? track.artist : std::string();
    const std::string artist = clean(artistSource.empty() ? std::string_view("Unknown Artist") : artistSource, maxPartBytes);
    const std::string album = clean(track.album.empty() ? std::string_view("Unknown Album") : track.album, maxPartBytes);

    const std::string fileName = track.fileURL.filename().string();
    const std::string ext = lowercased(extensionOf(fileName));

    std::string stem;
    if (track.discCount > 1 && track.discNumber > 0) stem += fmt::format("{}-", track.discNumber);
    if (track.trackNumber > 0) stem += fmt::format("{:02d} ", track.trackNumber);
    stem += track.title.empty() ? std::string(stemOf(fileName)) : track.title;

    const std::size_t stemLimit = ext.size() < 119 ? 119 - ext.size() : 0;
    std::string out;
    out.reserve(artist.size() + album.size() + stem.size() + ext.size() + 3);
    out += artist;
    out += '/';
    out += album;
    out += '/';
    out += clean(stem, stemLimit);
    out += '.';
    out += ext;
    return out;
}

std::unordered_map<std::string, std::string> assign(const std::vector<LibraryTrack>& tracks) {
    return assignImpl(tracks, [](const LibraryTrack& t) -> const LibraryTrack& { return t; });
}

std::unordered_map<std::string, std::string> assign(const std::vector<const LibraryTrack*>& tracks) {
    return assignImpl(tracks, [](const LibraryTrack* t) -> const LibraryTrack& { return *t; });
}

}  // namespace zorbits::TrackPaths
