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
#include <taglib/tiostream.h>
#include <taglib/tpropertymap.h>
#include <taglib/vorbisfile.h>
#include <taglib/wavfile.h>
#include <taglib/xiphcomment.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <memory>
#include <vector>

namespace zorbits {

namespace {

// A text read from a file is outside input: no field needs more, and a huge one would make
// its song fail wherever the text goes (the phone's headers first). It is mended into
// UTF-8 before it is cut, so the cut falls between whole characters.
constexpr std::size_t kMaxTagBytes = 4096;

// The property keys readAudioFile reads.
enum class Key {
    album, albumArtist, albumArtistSort, albumSort, artist, artistSort, compilation, composer, date, discNumber,
    discTotal, genre, podcast, title, titleSort, totalDiscs, totalTracks, trackNumber, trackTotal, count
};

// The values of those keys in one file's properties, found in one pass over them: the
// properties and the keys are both in TagLib's key order, so each key is met, or passed,
// once (rather than each looked up on its own, which makes a key text and upper-cases it).
class TagValues {
public:
    explicit TagValues(const TagLib::PropertyMap& tags) {
        const auto& keys = sortedKeys();
        auto it = tags.begin();
        std::size_t k = 0;
        while (it != tags.end() && k < keys.size()) {
            if (it->first < keys[k].first) {
                ++it;
            } else if (keys[k].first < it->first) {
                ++k;
            } else {
                found_[static_cast<std::size_t>(keys[k].second)] = &it->second;
                ++it;
                ++k;
            }
        }
    }

    bool contains(Key key) const { return found_[static_cast<std::size_t>(key)] != nullptr; }

    // The key's values joined, valid UTF-8 and cut to size, or nothing when it has none.
    std::optional<std::string> operator[](Key key) const {
        const TagLib::StringList* values = found_[static_cast<std::size_t>(key)];
        if (!values || values->isEmpty()) return std::nullopt;
        std::string out;
        for (const TagLib::String& v : *values) {
            if (v.isEmpty()) continue;
            if (!out.empty()) out += ", ";
            out += v.to8Bit(true);
        }
        if (out.empty()) return std::nullopt;
        makeValidUtf8(out);
        return cutToBytes(out, kMaxTagBytes);
    }

private:
    // The keys as TagLib keeps them (upper case), in its order; made once.
    static const std::vector<std::pair<TagLib::String, Key>>& sortedKeys() {
        static const std::vector<std::pair<TagLib::String, Key>> keys = [] {
            std::vector<std::pair<TagLib::String, Key>> all{
                {"ALBUM", Key::album},           {"ALBUMARTIST", Key::albumArtist},
                {"ALBUMARTISTSORT", Key::albumArtistSort}, {"ALBUMSORT", Key::albumSort},
                {"ARTIST", Key::artist},         {"ARTISTSORT", Key::artistSort},
                {"COMPILATION", Key::compilation}, {"COMPOSER", Key::composer},
                {"DATE", Key::date},             {"DISCNUMBER", Key::discNumber},
                {"DISCTOTAL", Key::discTotal},   {"GENRE", Key::genre},
                {"PODCAST", Key::podcast},       {"TITLE", Key::title},
                {"TITLESORT", Key::titleSort},   {"TOTALDISCS", Key::totalDiscs},
                {"TOTALTRACKS", Key::totalTracks}, {"TRACKNUMBER", Key::trackNumber},
                {"TRACKTOTAL", Key::trackTotal}};
            std::sort(all.begin(), all.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
            return all;
        }();
        return keys;
    }

    std::array<const TagLib::StringList*, static_cast<std::size_t>(Key::count)> found_{};
};

// The file as TagLib reads it: opened read-only (a file opened for writing is a change to
// whoever watches the folder), read through one window of kWindow bytes, so that a small
// file costs one read, and never more than kMaxRead bytes of it in all. Tags and their
// pictures take far less; what goes on past that is a search for audio in what holds
// none (a large file of zeros), which then ends as if at the end of the file.
class TagFile final : public TagLib::IOStream {
public:
    static constexpr std::size_t kWindow = 64 * 1024;
    static constexpr std::int64_t kMaxRead = 32 << 20;

    explicit TagFile(const std::string& path) : path_(path), fd_(::open(path.c_str(), O_RDONLY | O_CLOEXEC)) {
        struct stat st{};
        if (fd_ < 0 || ::fstat(fd_, &st) != 0) {
            error_ = errno;
            close();
            return;
        }
        size_ = static_cast<std::int64_t>(st.st_size);
    }
    ~TagFile() override { close(); }
    TagFile(const TagFile&) = delete;
    TagFile& operator=(const TagFile&) = delete;

    // Why the file could not be opened (an errno value), or 0.
    int error() const { return error_; }

    TagLib::FileName name() const override { return path_.c_str(); }

    TagLib::ByteVector readBlock(unsigned long length) override {
        if (fd_ < 0 || position_ >= size_ || length == 0) return {};
        const std::int64_t wanted = std::min<std::int64_t>(static_cast<std::int64_t>(length), size_ - position_);
        if (position_ < windowStart_ || position_ + wanted > windowStart_ + windowSize_) {
            if (wanted > static_cast<std::int64_t>(kWindow)) return readDirect(wanted);
            fillWindow();
        }
        const std::int64_t from = position_ - windowStart_;
        const std::int64_t count = std::min<std::int64_t>(wanted, windowSize_ - from);
        if (count <= 0) return {};
        position_ += count;
        return TagLib::ByteVector(window_ + from, static_cast<unsigned>(count));
    }

    void writeBlock(const TagLib::ByteVector&) override {}
    void insert(const TagLib::ByteVector&, unsigned long, unsigned long) override {}
    void removeBlock(unsigned long, unsigned long) override {}
    void truncate(long) override {}
    bool readOnly() const override { return true; }
    bool isOpen() const override { return fd_ >= 0; }

    void seek(long offset, Position p) override {
        const std::int64_t base = p == Beginning ? 0 : p == Current ? position_ : size_;
        position_ = std::max<std::int64_t>(0, base + offset);
    }
    long tell() const override { return static_cast<long>(position_); }
    long length() override { return static_cast<long>(size_); }

private:
    void close() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

    // Up to `count` bytes at `at` into `into`, within what may still be read; how many.
    std::int64_t readAt(char* into, std::int64_t count, std::int64_t at) {
        count = std::min(count, kMaxRead - read_);
        std::int64_t got = 0;
        while (got < count) {
            const ssize_t n = ::pread(fd_, into + got, static_cast<std::size_t>(count - got), static_cast<off_t>(at + got));
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            got += n;
        }
        read_ += got;
        return got;
    }

    void fillWindow() {
        windowStart_ = position_;
        const std::int64_t count = std::min<std::int64_t>(static_cast<std::int64_t>(kWindow), size_ - position_);
        windowSize_ = readAt(window_, count, position_);
    }

    TagLib::ByteVector readDirect(std::int64_t count) {
        TagLib::ByteVector bytes(static_cast<unsigned>(count), '\0');
        const std::int64_t got = readAt(bytes.data(), count, position_);
        bytes.resize(static_cast<unsigned>(got));
        position_ += got;
        return bytes;
    }

    std::string path_;
    int fd_ = -1;
    int error_ = 0;
    std::int64_t size_ = 0;
    std::int64_t position_ = 0;
    std::int64_t read_ = 0;  // bytes read from the file so far
    // The window's bytes, one buffer for each thread's files in turn (a thread reads one
    // file at a time): no allocation per file.
    char* window_ = threadWindow();
    std::int64_t windowStart_ = 0;
    std::int64_t windowSize_ = 0;

    static char* threadWindow() {
        thread_local const std::unique_ptr<char[]> buffer(new char[kWindow]);
        return buffer.get();
    }
};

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
    TagFile stream(path);
    if (stream.error() != 0) {
        // A file that cannot even be opened says why (no permission, an I/O error).
        error = std::string("couldn't read this file: ") + std::strerror(stream.error());
        return std::nullopt;
    }
    TagLib::FileRef ref(&stream, true, TagLib::AudioProperties::Average);
    // TagLib takes almost any bytes for MPEG; a file in which it finds no audio frame at
    // all is no audio file.
    if (ref.isNull() || !ref.audioProperties() || ref.audioProperties()->sampleRate() <= 0) {
        error = kNotReadableAudio;
        return std::nullopt;
    }
    const TagLib::PropertyMap properties = ref.file()->properties();
    const TagValues tags(properties);
    LibraryItem item;
    item.mediaKind = MediaKind::song;
    if (extension == "m4b") item.mediaKind = MediaKind::audiobook;
    if (auto podcast = tags[Key::podcast]; tags.contains(Key::podcast) && podcast.value_or("1") != "0")
        item.mediaKind = MediaKind::podcast;
    item.drmProtected = extension == "m4p";
    item.location = path;

    if (auto title = tags[Key::title]) {
        item.title = std::move(*title);
    } else {
        // Untitled files show under their file name, as in a file manager.
        std::string_view name = std::string_view(path).substr(path.rfind('/') + 1);
        if (const std::size_t dot = name.rfind('.'); dot != std::string_view::npos && dot > 0) name = name.substr(0, dot);
        item.title = fileNameText(name);
    }
    auto artist = tags[Key::artist];
    auto artistSort = tags[Key::artistSort];
    if (artist || artistSort) item.artist = LibraryItem::Artist{std::move(artist), std::move(artistSort)};
    item.album.title = tags[Key::album];
    item.album.albumArtist = tags[Key::albumArtist];
    item.album.sortTitle = tags[Key::albumSort];
    item.album.sortAlbumArtist = tags[Key::albumArtistSort];
    const auto [track, tracks] = numberOfTotal(tags[Key::trackNumber].value_or(""));
    const auto [disc, discs] = numberOfTotal(tags[Key::discNumber].value_or(""));
    item.trackNumber = track;
    item.album.trackCount = tracks;
    item.album.discNumber = disc;
    item.album.discCount = discs;
    // Vorbis comments carry the totals in fields of their own.
    for (const Key key : {Key::trackTotal, Key::totalTracks})
        if (item.album.trackCount == 0) item.album.trackCount = leadingNumber(tags[key].value_or(""));
    for (const Key key : {Key::discTotal, Key::totalDiscs})
        if (item.album.discCount == 0) item.album.discCount = leadingNumber(tags[key].value_or(""));
    if (auto compilation = tags[Key::compilation]) item.album.compilation = *compilation != "0";
    item.year = leadingNumber(tags[Key::date].value_or(""));
    item.genre = tags[Key::genre].value_or("");
    item.composer = tags[Key::composer].value_or("");
    item.sortTitle = tags[Key::titleSort];
    item.totalTime = ref.audioProperties()->lengthInMilliseconds();
    if (embedsPicture(ref.file())) item.artwork = ArtworkLocation{ArtworkKind::embedded, path};
    return item;
}

}  // namespace zorbits
