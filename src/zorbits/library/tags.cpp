#include "zorbits/library/tags.h"

#include "zorbits/core/outside_text.h"
#include "zorbits/core/utf8.h"

#include <taglib/aifffile.h>
#include <taglib/asffile.h>
#include <taglib/fileref.h>
#include <taglib/flacfile.h>
#include <taglib/id3v2tag.h>
#include <taglib/mp4file.h>
#include <taglib/mpegfile.h>
#include <taglib/oggflacfile.h>
#include <taglib/opusfile.h>
#include <taglib/tpropertymap.h>
#include <taglib/vorbisfile.h>
#include <taglib/wavfile.h>
#include <taglib/xiphcomment.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>

namespace zorbits {

namespace {

// A text read from a file is outside input: no field needs more, and a huge one would make
// its song fail wherever the text goes (the phone's headers first). It is mended into
// UTF-8 before it is cut, so the cut falls between whole characters.
constexpr std::size_t kMaxTagBytes = 4096;

std::optional<std::string> value(const TagLib::PropertyMap& tags, const char* key) {
    auto it = tags.find(key);
    if (it == tags.end() || it->second.isEmpty()) return std::nullopt;
    std::string out;
    for (const TagLib::String& v : it->second) {
        if (v.isEmpty()) continue;
        if (!out.empty()) out += ", ";
        out += v.to8Bit(true);
    }
    if (out.empty()) return std::nullopt;
    makeValidUtf8(out);
    return cutToBytes(out, kMaxTagBytes);
}

std::int64_t leadingNumber(std::string_view text) {
    while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
    std::int64_t n = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
    return ec == std::errc() && n > 0 ? n : 0;
}

bool hasApic(const TagLib::ID3v2::Tag* tag) {
    if (!tag) return false;
    const auto& frames = tag->frameListMap();
    auto it = frames.find("APIC");
    return it != frames.end() && !it->second.isEmpty();
}

bool xiphHasPicture(TagLib::Ogg::XiphComment* comment) { return comment && !comment->pictureList().isEmpty(); }

bool embedsPicture(TagLib::File* file) {
    if (auto* f = dynamic_cast<TagLib::MPEG::File*>(file)) return f->hasID3v2Tag() && hasApic(f->ID3v2Tag());
    if (auto* f = dynamic_cast<TagLib::MP4::File*>(file)) return f->tag() && f->tag()->contains("covr");
    if (auto* f = dynamic_cast<TagLib::FLAC::File*>(file))
        return !f->pictureList().isEmpty() || (f->hasXiphComment() && xiphHasPicture(f->xiphComment()));
    if (auto* f = dynamic_cast<TagLib::Ogg::Vorbis::File*>(file)) return xiphHasPicture(f->tag());
    if (auto* f = dynamic_cast<TagLib::Ogg::Opus::File*>(file)) return xiphHasPicture(f->tag());
    if (auto* f = dynamic_cast<TagLib::Ogg::FLAC::File*>(file)) return xiphHasPicture(f->tag());
    if (auto* f = dynamic_cast<TagLib::RIFF::WAV::File*>(file)) return f->hasID3v2Tag() && hasApic(f->ID3v2Tag());
    if (auto* f = dynamic_cast<TagLib::RIFF::AIFF::File*>(file)) return f->hasID3v2Tag() && hasApic(f->tag());
    if (auto* f = dynamic_cast<TagLib::ASF::File*>(file)) return f->tag() && f->tag()->contains("WM/Picture");
    return false;
}

}  // namespace

std::pair<std::int64_t, std::int64_t> numberOfTotal(std::string_view text) {
    const std::size_t slash = text.find('/');
    if (slash == std::string_view::npos) return {leadingNumber(text), 0};
    return {leadingNumber(text.substr(0, slash)), leadingNumber(text.substr(slash + 1))};
}

std::optional<LibraryItem> readAudioFile(const std::string& path, std::string_view extension, std::string& error) {
    TagLib::FileRef ref(path.c_str(), true, TagLib::AudioProperties::Average);
    // TagLib takes almost any bytes for MPEG; a file in which it finds no audio frame at
    // all is no audio file.
    if (ref.isNull() || !ref.audioProperties() || ref.audioProperties()->sampleRate() <= 0) {
        error = "not a readable audio file";
        // A file that cannot even be opened says why (no permission, an I/O error).
        if (const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC); fd >= 0) ::close(fd);
        else error = std::string("couldn't read this file: ") + std::strerror(errno);
        return std::nullopt;
    }
    const TagLib::PropertyMap tags = ref.file()->properties();
    LibraryItem item;
    item.mediaKind = MediaKind::song;
    if (extension == "m4b") item.mediaKind = MediaKind::audiobook;
    if (auto podcast = value(tags, "PODCAST"); tags.contains("PODCAST") && podcast.value_or("1") != "0")
        item.mediaKind = MediaKind::podcast;
    item.drmProtected = extension == "m4p";
    item.location = path;

    if (auto title = value(tags, "TITLE")) {
        item.title = std::move(*title);
    } else {
        // Untitled files show under their file name, as in a file manager.
        std::string_view name = std::string_view(path).substr(path.rfind('/') + 1);
        if (const std::size_t dot = name.rfind('.'); dot != std::string_view::npos && dot > 0) name = name.substr(0, dot);
        item.title = fileNameText(name);
    }
    auto artist = value(tags, "ARTIST");
    auto artistSort = value(tags, "ARTISTSORT");
    if (artist || artistSort) item.artist = LibraryItem::Artist{std::move(artist), std::move(artistSort)};
    item.album.title = value(tags, "ALBUM");
    item.album.albumArtist = value(tags, "ALBUMARTIST");
    item.album.sortTitle = value(tags, "ALBUMSORT");
    item.album.sortAlbumArtist = value(tags, "ALBUMARTISTSORT");
    const auto [track, tracks] = numberOfTotal(value(tags, "TRACKNUMBER").value_or(""));
    const auto [disc, discs] = numberOfTotal(value(tags, "DISCNUMBER").value_or(""));
    item.trackNumber = track;
    item.album.trackCount = tracks;
    item.album.discNumber = disc;
    item.album.discCount = discs;
    // Vorbis comments carry the totals in fields of their own.
    for (const char* key : {"TRACKTOTAL", "TOTALTRACKS"})
        if (item.album.trackCount == 0) item.album.trackCount = leadingNumber(value(tags, key).value_or(""));
    for (const char* key : {"DISCTOTAL", "TOTALDISCS"})
        if (item.album.discCount == 0) item.album.discCount = leadingNumber(value(tags, key).value_or(""));
    if (auto compilation = value(tags, "COMPILATION")) item.album.compilation = *compilation != "0";
    item.year = leadingNumber(value(tags, "DATE").value_or(""));
    item.genre = value(tags, "GENRE").value_or("");
    item.composer = value(tags, "COMPOSER").value_or("");
    item.sortTitle = value(tags, "TITLESORT");
    item.totalTime = ref.audioProperties()->lengthInMilliseconds();
    if (embedsPicture(ref.file())) item.artwork = ArtworkLocation{ArtworkKind::embedded, path};
    return item;
}

}  // namespace zorbits
