/*
 * Pulls the picture bytes out of an audio file through TagLib. embeddedPicture() opens the file
 * with the class that its extension calls for and hands the tag or file to a helper. ID3 and FLAC
 * pictures carry a type and share chooseCover, while MP4 covers are taken in list order. The
 * result is a copy of the bytes, because the TagLib file object and its tags are gone once the
 * function returns.
 */
#include "zorbits/artwork/embedded_picture.h"

#include "zorbits/artwork/extension.h"

#include <taglib/aifffile.h>
#include <taglib/attachedpictureframe.h>
#include <taglib/flacfile.h>
#include <taglib/flacpicture.h>
#include <taglib/id3v2tag.h>
#include <taglib/mp4coverart.h>
#include <taglib/mp4file.h>
#include <taglib/mpegfile.h>
#include <taglib/wavfile.h>

#include <string>
#include <vector>

namespace zorbits {

namespace {

Bytes toBytes(const TagLib::ByteVector& v) {
    return Bytes(reinterpret_cast<const std::uint8_t*>(v.data()), reinterpret_cast<const std::uint8_t*>(v.data()) + v.size());
}

// The first front cover with data, else the first picture with data.
template <class Pictures, class DataOf, class IsFront>
std::optional<Bytes> chooseCover(const Pictures& pictures, DataOf dataOf, IsFront isFront) {
    // Holds the first picture with data as a fallback while the loop goes on looking for a front
    // cover. With a back cover listed before a front cover, the front cover is returned.
    std::optional<TagLib::ByteVector> chosen;
    for (const auto* picture : pictures) {
        if (!picture || dataOf(*picture).isEmpty()) continue;
        if (isFront(*picture)) return toBytes(dataOf(*picture));
        if (!chosen) chosen = dataOf(*picture);
    }
    if (!chosen) return std::nullopt;
    return toBytes(*chosen);
}

std::optional<Bytes> fromId3(TagLib::ID3v2::Tag* tag) {
    if (!tag) return std::nullopt;
    using Frame = TagLib::ID3v2::AttachedPictureFrame;
    std::vector<const Frame*> pictures;
    // A frame of another class becomes a null pointer here, which chooseCover skips.
    for (const TagLib::ID3v2::Frame* frame : tag->frameList("APIC")) pictures.push_back(dynamic_cast<const Frame*>(frame));
    return chooseCover(pictures, [](const Frame& f) { return f.picture(); },
                       [](const Frame& f) { return f.type() == Frame::FrontCover; });
}

std::optional<Bytes> fromFlac(TagLib::FLAC::File& file) {
    using Picture = TagLib::FLAC::Picture;
    return chooseCover(file.pictureList(), [](const Picture& p) { return p.data(); },
                       [](const Picture& p) { return p.type() == Picture::FrontCover; });
}

std::optional<Bytes> fromMp4(TagLib::MP4::File& file) {
    TagLib::MP4::Tag* tag = file.tag();
    if (!tag || !tag->contains("covr")) return std::nullopt;
    // An empty entry is passed over, so a later cover with data can still be used.
    for (const TagLib::MP4::CoverArt& art : tag->item("covr").toCoverArtList())
        if (!art.data().isEmpty()) return toBytes(art.data());
    return std::nullopt;
}

}  // namespace

std::optional<Bytes> embeddedPicture(const std::filesystem::path& audioFile) {
    const std::string ext = lowerCaseExtension(audioFile);
    const char* name = audioFile.c_str();
    // Tags only: audio properties are not read.
    if (ext == "mp3" || ext == "aac") {
        TagLib::MPEG::File f(name, false);
        return f.isValid() && f.hasID3v2Tag() ? fromId3(f.ID3v2Tag()) : std::nullopt;
    }
    // Takes in more than EmbeddedArt::check, which gives no answer for m4b and mp4.
    if (ext == "m4a" || ext == "m4b" || ext == "mp4") {
        TagLib::MP4::File f(name, false);
        return f.isValid() ? fromMp4(f) : std::nullopt;
    }
    if (ext == "flac") {
        TagLib::FLAC::File f(name, false);
        // Uses the pictures in FLAC's own metadata blocks; an ID3v2 tag on the file is not
        // consulted.
        return f.isValid() ? fromFlac(f) : std::nullopt;
    }
    if (ext == "wav") {
        TagLib::RIFF::WAV::File f(name, false);
        return f.isValid() && f.hasID3v2Tag() ? fromId3(f.ID3v2Tag()) : std::nullopt;
    }
    if (ext == "aif" || ext == "aiff") {
        TagLib::RIFF::AIFF::File f(name, false);
        // For AIFF, tag() is itself the ID3v2 tag; hasID3v2Tag() tells whether the file really has
        // one.
        return f.isValid() && f.hasID3v2Tag() ? fromId3(f.tag()) : std::nullopt;
    }
    return std::nullopt;
}

}  // namespace zorbits
