#include "zorbits/planner/track_paths.h"

#include "zorbits/core/text.h"
#include "zorbits/core/utf8.h"
#include "zorbits/planner/flat_index.h"
#include "zorbits/planner/path_list.h"
#include "zorbits/planner/prefetch.h"
#include "zorbits/planner/sort_by_number.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cstring>
#include <iterator>

namespace zorbits::TrackPaths {
namespace {

constexpr std::string_view kUnknown = "Unknown";
constexpr std::string_view kUnderscore = "_";

constexpr bool isForbiddenByte(unsigned char c) {
    switch (c) {
        case '/': case '\\': case ':': case '*': case '?': case '"': case '<': case '>': case '|':
            return true;
        default:
            return false;
    }
}

constexpr bool isControlByte(unsigned char c) { return c < 0x20 || c == 0x7f; }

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

// The path with the tag " [" + the first `digits` of the pid + "]" before its extension,
// its file name cut to fit.
std::string taggedPath(std::string_view path, std::string_view pid, std::size_t digits = 4) {
    const std::string tag = fmt::format(" [{}]", pid.substr(0, digits));
    const auto dot = path.rfind('.');
    const std::string_view stemPart = dot == std::string_view::npos ? path : path.substr(0, dot);
    const std::string_view extPart = dot == std::string_view::npos ? std::string_view{} : path.substr(dot);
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

// The same rules for a text whose characters are single scalars (CR LF aside; plain
// ASCII is one), appended to `out`. Forbidden and control characters are then ASCII
// bytes, and removing whole characters means cutting at the start of a scalar.
void appendCleanScalars(std::string& out, std::string_view text, std::size_t maxBytes) {
    // Each byte as it is or "_", by table; CR LF (one character) needs the slow loop.
    static constexpr auto kCleanByte = [] {
        std::array<char, 256> table{};
        for (int c = 0; c < 256; ++c) {
            const auto b = static_cast<unsigned char>(c);
            table[b] = isForbiddenByte(b) || isControlByte(b) ? '_' : static_cast<char>(b);
        }
        return table;
    }();
    const std::size_t start = out.size();
    out.resize(start + text.size());
    char* const to = out.data() + start;
    if (text.find("\r\n") == std::string_view::npos) {
        for (std::size_t i = 0; i < text.size(); ++i) to[i] = kCleanByte[static_cast<unsigned char>(text[i])];
    } else {
        std::size_t n = 0;
        for (std::size_t i = 0; i < text.size(); ++i) {
            if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
            to[n++] = kCleanByte[static_cast<unsigned char>(text[i])];
        }
        out.resize(start + n);
    }
    auto trimEndAscii = [&out, start] {
        while (out.size() > start && (out.back() == '.' || out.back() == ' ')) out.pop_back();
    };
    trimEndAscii();
    std::size_t spaces = 0;
    while (start + spaces < out.size() && out[start + spaces] == ' ') ++spaces;
    out.erase(start, spaces);
    if (out.size() > start && out[start] == '.') out[start] = '_';
    if (out.size() - start > maxBytes) {
        std::size_t cut = start + maxBytes;
        while (cut > start && (static_cast<unsigned char>(out[cut]) & 0xc0) == 0x80) --cut;
        out.resize(cut);
    }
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
    if (scalarsAreCharacters(text)) return appendCleanScalars(out, text, maxBytes);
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

namespace {

// The artist and album folders of the last two songs that named others, as appendPath
// wrote them: the songs of an album mostly come one after another, some of them (a guest's
// song, say) under another artist, and then their folders are cleaned once each.
struct LastFolders {
    struct Pair {
        std::string_view artist, album;  // the texts they were made of
        std::string folders;             // "artist/album/", cleaned; empty until made
    };
    std::array<Pair, 2> recent;
    std::size_t older = 0;  // the one to make anew next

    const std::string& folders(std::string_view artist, std::string_view album) {
        for (const Pair& p : recent)
            if (!p.folders.empty() && p.artist == artist && p.album == album) return p.folders;
        Pair& p = recent[older];
        older ^= 1;
        p.folders.clear();
        appendClean(p.folders, artist, maxPartBytes);
        p.folders += '/';
        appendClean(p.folders, album, maxPartBytes);
        p.folders += '/';
        p.artist = artist;
        p.album = album;
        return p.folders;
    }
};

// Appends the path of one song to `out`; `stem` is scratch space.
void appendPath(std::string& out, const LibraryTrack& track, std::string& stem, LastFolders& last) {
    const std::string_view artist = !track.albumArtist.empty() ? std::string_view(track.albumArtist)
                                    : !track.artist.empty()    ? std::string_view(track.artist)
                                                               : std::string_view("Unknown Artist");
    const std::string_view album = track.album.empty() ? std::string_view("Unknown Album") : std::string_view(track.album);

    const std::string_view location = track.fileURL;
    const auto slash = location.rfind('/');
    const std::string_view fileName = slash == std::string_view::npos ? location : location.substr(slash + 1);
    const auto dot = fileName.rfind('.');
    const std::string_view rawExt = dot == std::string_view::npos ? std::string_view() : fileName.substr(dot + 1);
    const std::string ext = lowercased(rawExt);

    stem.clear();
    char digits[24];
    if (track.discCount > 1 && track.discNumber > 0) {
        stem.append(digits, std::to_chars(digits, std::end(digits), track.discNumber).ptr);
        stem += '-';
    }
    if (track.trackNumber > 0) {
        if (track.trackNumber < 10) stem += '0';
        stem.append(digits, std::to_chars(digits, std::end(digits), track.trackNumber).ptr);
        stem += ' ';
    }
    if (!track.title.empty()) stem += track.title;
    else stem += fileNameText(dot == std::string_view::npos ? fileName : fileName.substr(0, dot));

    const std::size_t stemLimit = ext.size() < 119 ? 119 - ext.size() : 0;
    out += last.folders(artist, album);
    appendClean(out, stem, stemLimit);
    out += '.';
    out += ext;
}

// The fields appendPath reads, then the texts they point to.
void prefetchRecord(const LibraryTrack& t) { prefetch::span(&t.fileURL, &t.hasLibraryArtwork); }

void prefetchTexts(const LibraryTrack& t) {
    prefetch::at(t.fileURL.data());
    prefetch::at(t.title.data());
    prefetch::at(t.artist.data());
    prefetch::at(t.albumArtist.data());
    prefetch::at(t.album.data());
}

// A hash of a text that letter case does not change, a word of eight bytes at a time:
// every byte is read with its 0x20 bit set, which makes A-Z into a-z (and a few other
// pairs alike, which only costs a comparison). `ascii` tells whether every byte was.
std::uint64_t caseBlindHash(std::string_view text, bool& ascii) {
    constexpr std::uint64_t odd = 0x9e3779b97f4a7c15ULL, caseBits = 0x2020202020202020ULL;
    std::uint64_t h = text.size(), bits = 0;
    const auto step = [&](std::uint64_t word) {
        bits |= word;
        h = std::rotl((h ^ (word | caseBits)) * odd, 29);
    };
    std::size_t i = 0;
    for (; i + 8 <= text.size(); i += 8) {
        std::uint64_t word;
        std::memcpy(&word, text.data() + i, 8);
        step(word);
    }
    if (i < text.size()) {
        std::uint64_t word = 0;
        for (std::size_t j = 0; i + j < text.size(); ++j) word |= std::uint64_t{static_cast<unsigned char>(text[i + j])} << (8 * j);
        step(word);
    }
    ascii = (bits & 0x8080808080808080ULL) == 0;
    return h;
}

// Whether the texts are equal with A-Z read as a-z.
bool caseBlindEqual(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    std::size_t i = 0;
    for (; i + 8 <= a.size(); i += 8) {
        std::uint64_t x, y;
        std::memcpy(&x, a.data() + i, 8);
        std::memcpy(&y, b.data() + i, 8);
        if (lowerAsciiWord(x) != lowerAsciiWord(y)) return false;
    }
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    for (; i < a.size(); ++i)
        if (lower(a[i]) != lower(b[i])) return false;
    return true;
}

// Members of one group whose pids share the tag's four digits are left with one path
// (up to letter case) by tagging: each such twin takes as many more digits of its pid as
// tell it from the others, so that every path is distinct. Every other path, tagged
// or not, stays as it is. `untagged` holds each tagged path's number and its span before
// tagging; the twins are few, so the sort is of them alone.
template <class Pid>
void lengthenTwinTags(PathList& out, std::vector<std::pair<std::uint32_t, std::pair<std::size_t, std::size_t>>>& untagged,
                      const std::vector<std::uint32_t>& groupOf, Pid pid) {
    constexpr std::size_t kTagDigits = 4;
    const auto tagDigits = [&](std::uint32_t i) { return pid(i).substr(0, kTagDigits); };
    std::sort(untagged.begin(), untagged.end(), [&](const auto& a, const auto& b) {
        if (groupOf[a.first] != groupOf[b.first]) return groupOf[a.first] < groupOf[b.first];
        return pid(a.first) < pid(b.first);
    });
    for (std::size_t first = 0; first < untagged.size();) {
        const std::uint32_t head = untagged[first].first;
        std::size_t end = first + 1;
        while (end < untagged.size() && groupOf[untagged[end].first] == groupOf[head] &&
               tagDigits(untagged[end].first) == tagDigits(head))
            ++end;
        if (end - first >= 2) {
            // Sorted by pid, each twin's digits tell it from both its neighbours, so from
            // every other: one more than the longest prefix it shares with either.
            const auto shared = [&](std::size_t a, std::size_t b) {
                const std::string_view x = pid(untagged[a].first), y = pid(untagged[b].first);
                std::size_t n = 0;
                while (n < x.size() && n < y.size() && x[n] == y[n]) ++n;
                return n;
            };
            std::vector<std::string> paths;
            for (std::size_t k = first; k < end; ++k) {
                std::size_t digits = 0;
                if (k > first) digits = std::max(digits, shared(k - 1, k) + 1);
                if (k + 1 < end) digits = std::max(digits, shared(k, k + 1) + 1);
                const auto [i, span] = untagged[k];
                paths.push_back(taggedPath(std::string_view(out.text).substr(span.first, span.second), pid(i), digits));
            }
            for (std::size_t k = first; k < end; ++k) {
                const std::string& path = paths[k - first];
                out.spans[untagged[k].first] = {out.text.size(), path.size()};
                out.text += path;
            }
        }
        first = end;
    }
}

// The songs' numbers in the order of their records in memory, which callers holding them
// from a hash map do not keep: the passes over the songs go that way, and the hardware
// fetches ahead of them.
template <class Tracks, class Get>
std::vector<std::uint32_t> memoryOrder(const Tracks& tracks, Get get) {
    return orderByNumber(tracks.size(), [&](std::size_t i) { return reinterpret_cast<std::uintptr_t>(&get(tracks[i])); });
}

// The paths of all songs; `order` is memoryOrder(tracks).
template <class Tracks, class Get>
PathList assignList(const Tracks& tracks, Get get, const std::vector<std::uint32_t>& order) {
    const std::size_t n = tracks.size();
    const auto record = [&](std::uint32_t i) { return &get(tracks[i]); };
    PathList out;
    out.spans.resize(n);
    out.text.reserve(n * 48);
    std::string stem;
    LastFolders last;
    for (std::size_t k = 0; k < n; ++k) {
        if (k + 2 * prefetch::ahead < n) prefetchRecord(*record(order[k + 2 * prefetch::ahead]));
        if (k + prefetch::ahead < n) prefetchTexts(*record(order[k + prefetch::ahead]));
        const std::size_t start = out.text.size();
        appendPath(out.text, *record(order[k]), stem, last);
        out.spans[order[k]] = {start, out.text.size() - start};
    }

    // Each path's key, what it is up to letter case: an ASCII path is its own key (read
    // with A-Z as a-z), any other its lower-cased form, kept in `lowered` in the same
    // order. Keys hold no capitals A-Z but those of ASCII paths, so two keys read so are
    // equal exactly when the paths' lower-cased forms are, and then their hashes agree.
    // A path is never empty (it holds its folders' slashes), so neither is a lower-cased
    // one: an empty span in `lowered` is an ASCII path's.
    PathList lowered;
    lowered.spans.resize(n);
    std::vector<std::uint64_t> hashes(n);
    for (const std::uint32_t i : order) {
        const std::string_view p = out[i];
        bool ascii = false;
        hashes[i] = caseBlindHash(p, ascii);
        if (ascii) continue;
        const std::size_t start = lowered.text.size();
        if (!appendLowercasedScalars(lowered.text, p)) lowered.text += lowercased(p);
        lowered.spans[i] = {start, lowered.text.size() - start};
        hashes[i] = caseBlindHash(lowered[i], ascii);
    }
    const auto key = [&](std::uint32_t i) { return lowered.spans[i].second != 0 ? lowered[i] : out[i]; };

    // Each distinct key gets a number; groupOf[i] is that of path i.
    FlatIndex groups(n);
    std::vector<std::uint32_t> groupOf(n), firstOf, members;
    for (std::size_t k = 0; k < n; ++k) {
        if (k + prefetch::ahead < n) groups.prefetch(hashes[order[k + prefetch::ahead]]);
        const std::uint32_t i = order[k];
        const std::string_view own = key(i);
        const auto [group, added] =
            groups.add(hashes[i], false, [&](std::uint32_t g) { return caseBlindEqual(key(firstOf[g]), own); });
        if (added) {
            firstOf.push_back(i);
            members.push_back(0);
        }
        ++members[group];
        groupOf[i] = group;
    }
    // The paths of groups of two or more are tagged; the untagged ones stay in the text.
    std::vector<std::pair<std::uint32_t, std::pair<std::size_t, std::size_t>>> untagged;
    for (std::size_t i = 0; i < n; ++i) {
        if (members[groupOf[i]] < 2) continue;
        untagged.emplace_back(static_cast<std::uint32_t>(i), out.spans[i]);
        const std::string path = taggedPath(out[i], get(tracks[i]).pid);
        out.spans[i] = {out.text.size(), path.size()};
        out.text += path;
    }
    lengthenTwinTags(out, untagged, groupOf, [&](std::uint32_t i) -> std::string_view { return get(tracks[i]).pid; });
    return out;
}

template <class Tracks, class Get>
std::unordered_map<std::string, std::string> assignMap(const Tracks& tracks, Get get) {
    const std::vector<std::uint32_t> order = memoryOrder(tracks, get);
    const PathList list = assignList(tracks, get, order);
    std::unordered_map<std::string, std::string> paths;
    paths.reserve(tracks.size());
    // In the given order: a caller's order from a hash map of the same pids fills the
    // new map's buckets one after another.
    for (std::size_t i = 0; i < tracks.size(); ++i) {
        if (i + 2 * prefetch::ahead < tracks.size()) prefetch::at(&get(tracks[i + 2 * prefetch::ahead]).pid);
        if (i + prefetch::ahead < tracks.size()) {
            prefetch::at(get(tracks[i + prefetch::ahead]).pid.data());
            prefetch::at(list[i + prefetch::ahead].data());
        }
        paths.insert_or_assign(get(tracks[i]).pid, std::string(list[i]));
    }
    return paths;
}

const LibraryTrack& itself(const LibraryTrack& t) { return t; }
const LibraryTrack& pointee(const LibraryTrack* t) { return *t; }

}  // namespace

std::string tagged(std::string_view path, std::string_view pid, std::size_t digits) {
    return taggedPath(path, pid, digits);
}

std::string path(const LibraryTrack& track) {
    std::string out, stem;
    LastFolders last;
    appendPath(out, track, stem, last);
    return out;
}


std::unordered_map<std::string, std::string> assign(const std::vector<LibraryTrack>& tracks) {
    return assignMap(tracks, itself);
}

std::unordered_map<std::string, std::string> assign(const std::vector<const LibraryTrack*>& tracks) {
    return assignMap(tracks, pointee);
}

std::vector<std::string> assignInOrder(const std::vector<const LibraryTrack*>& tracks) {
    const PathList list = assignList(tracks);
    std::vector<std::string> paths;
    paths.reserve(list.size());
    for (std::size_t i = 0; i < list.size(); ++i) paths.emplace_back(list[i]);
    return paths;
}

PathList assignList(const std::vector<const LibraryTrack*>& tracks) {
    return assignList(tracks, pointee, memoryOrder(tracks, pointee));
}

}  // namespace zorbits::TrackPaths
