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

namespace zorbits {

namespace {

Bytes toBytes(const TagLib::ByteVector& v) {
    return Bytes(reinterpret_cast<const std::uint8_t*>(v.data()), reinterpret_cast<const std::uint8_t*>(v.data()) + v.size());
}

std::optional<Bytes> fromId3(TagLib::ID3v2::Tag* tag) {
    if (!tag) return std::nullopt;
    const TagLib::ID3v2::FrameList& frames = tag->frameList("APIC");
    const TagLib::ID3v2::AttachedPictureFrame* chosen = nullptr;
    for (TagLib::ID3v2::Frame* frame : frames) {
        const auto* picture = dynamic_cast<const TagLib::ID3v2::AttachedPictureFrame*>(frame);
        if (!picture || picture->picture().isEmpty()) continue;
        if (!chosen || (picture->type() == TagLib::ID3v2::AttachedPictureFrame::FrontCover &&
                        chosen->type() != TagLib::ID3v2::AttachedPictureFrame::FrontCover))
            chosen = picture;
    }
    if (!chosen) return std::nullopt;
    return toBytes(chosen->picture());
}

std::optional<Bytes> fromFlac(TagLib::FLAC::File& file) {
    const TagLib::FLAC::Picture* chosen = nullptr;
    for (const TagLib::FLAC::Picture* picture : file.pictureList()) {
        if (picture->data().isEmpty()) continue;
        if (!chosen || (picture->type() == TagLib::FLAC::Picture::FrontCover &&
                        chosen->type() != TagLib::FLAC::Picture::FrontCover))
            chosen = picture;
    }
    if (!chosen) return std::nullopt;
    return toBytes(chosen->data());
}

std::optional<Bytes> fromMp4(TagLib::MP4::File& file) {
    TagLib::MP4::Tag* tag = file.tag();
    if (!tag || !tag->contains("covr")) return std::nullopt;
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
    if (ext == "m4a" || ext == "m4b" || ext == "mp4") {
        TagLib::MP4::File f(name, false);
        return f.isValid() ? fromMp4(f) : std::nullopt;
    }
    if (ext == "flac") {
        TagLib::FLAC::File f(name, false);
        return f.isValid() ? fromFlac(f) : std::nullopt;
    }
    if (ext == "wav") {
        TagLib::RIFF::WAV::File f(name, false);
        return f.isValid() && f.hasID3v2Tag() ? fromId3(f.ID3v2Tag()) : std::nullopt;
    }
    if (ext == "aif" || ext == "aiff") {
        TagLib::RIFF::AIFF::File f(name, false);
        return f.isValid() && f.hasID3v2Tag() ? fromId3(f.tag()) : std::nullopt;
    }
    return std::nullopt;
}

}  // namespace zorbits
