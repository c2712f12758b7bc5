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
std::vector<std::string> assignInOrder(const Tracks& tracks, Get get) {
    std::vector<std::string> paths;
    paths.reserve(tracks.size());
    // The lower-cased paths, back to back in one buffer: one allocation instead of one per song.
    std::string lower;
    std::vector<std::pair<std::size_t, std::size_t>> spans;
    spans.reserve(tracks.size());
    for (const auto& entry : tracks) {
        paths.push_back(path(get(entry)));
        const std::string& p = paths.back();
        const std::size_t start = lower.size();
        if (isAscii(p)) {
            for (char c : p) lower.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
        } else {
            lower += lowercased(p);
        }
        spans.emplace_back(start, lower.size() - start);
    }
    // The buffer no longer grows, so views into it stay valid.
    std::unordered_map<std::string_view, std::size_t> groupSize;
    groupSize.reserve(spans.size());
    const std::string_view all(lower);
    for (const auto& [start, length] : spans) ++groupSize[all.substr(start, length)];
    std::size_t i = 0;
    for (const auto& entry : tracks) {
        const auto& [start, length] = spans[i];
        if (groupSize[all.substr(start, length)] > 1) paths[i] = tagged(paths[i], get(entry).pid);
        ++i;
    }
    return paths;
}

template <class Tracks, class Get>
std::unordered_map<std::string, std::string> assignImpl(const Tracks& tracks, Get get) {
    std::vector<std::string> inOrder = assignInOrder(tracks, get);
    std::unordered_map<std::string, std::string> paths;
    paths.reserve(tracks.size());
    std::size_t i = 0;
    for (const auto& entry : tracks) paths.insert_or_assign(get(entry).pid, std::move(inOrder[i++]));
    return paths;
}

// The same rules for plain ASCII, where every byte is a character except CR LF,
// appended to `out`.
void appendCleanAscii(std::string& out, std::string_view text, std::size_t maxBytes) {
    const std::size_t start = out.size();
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
        out.push_back(isForbiddenByte(c) || isControlByte(c) ? '_' : static_cast<char>(c));
    }
    auto trimEndAscii = [&out, start] {
        while (out.size() > start && (out.back() == '.' || out.back() == ' ')) out.pop_back();
    };
    trimEndAscii();
    std::size_t spaces = 0;
    while (start + spaces < out.size() && out[start + spaces] == ' ') ++spaces;
    out.erase(start, spaces);
    if (out.size() > start && out[start] == '.') out[start] = '_';
    if (out.size() - start > maxBytes) out.resize(start + maxBytes);
    trimEndAscii();
    if (out.size() == start) out += kUnknown;
}

void appendClean(std::string& out, std::string_view text, std::size_t maxBytes);

}  // namespace

std::string clean(std::string_view text, std::size_t maxBytes) {
    std::string out;
    appendClean(out, text, maxBytes);
    return out;
}

namespace {

void appendClean(std::string& out, std::string_view text, std::size_t maxBytes) {
    if (isAscii(text)) return appendCleanAscii(out, text, maxBytes);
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
    if (characters.empty()) {
        out += kUnknown;
        return;
    }
    for (std::string_view c : characters) out.append(c);
}

}  // namespace

std::string path(const LibraryTrack& track) {
    const std::string_view artist = !track.albumArtist.empty() ? std::string_view(track.albumArtist)
                                    : !track.artist.empty()    ? std::string_view(track.artist)
                                                               : std::string_view("Unknown Artist");
    const std::string_view album = track.album.empty() ? std::string_view("Unknown Album") : std::string_view(track.album);

    const std::string_view location = track.fileURL.native();
    const auto slash = location.rfind('/');
    const std::string_view fileName = slash == std::string_view::npos ? location : location.substr(slash + 1);
    const auto dot = fileName.rfind('.');
    const std::string_view rawExt = dot == std::string_view::npos ? std::string_view() : fileName.substr(dot + 1);
    const std::string ext = lowercased(rawExt);

    std::string stem;
    stem.reserve(track.title.size() + 8);
    if (track.discCount > 1 && track.discNumber > 0) {
        stem += std::to_string(track.discNumber);
        stem += '-';
    }
    if (track.trackNumber > 0) {
        if (track.trackNumber < 10) stem += '0';
        stem += std::to_string(track.trackNumber);
        stem += ' ';
    }
    if (!track.title.empty()) stem += track.title;
    else stem += dot == std::string_view::npos ? fileName : fileName.substr(0, dot);

    const std::size_t stemLimit = ext.size() < 119 ? 119 - ext.size() : 0;
    std::string out;
    out.reserve(artist.size() + album.size() + stem.size() + ext.size() + 3);
    appendClean(out, artist, maxPartBytes);
    out += '/';
    appendClean(out, album, maxPartBytes);
    out += '/';
    appendClean(out, stem, stemLimit);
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

std::vector<std::string> assignInOrder(const std::vector<const LibraryTrack*>& tracks) {
    return assignInOrder(tracks, [](const LibraryTrack* t) -> const LibraryTrack& { return *t; });
}

}  // namespace zorbits::TrackPaths
