// Writes tags with and without a picture into copies of real audio files through TagLib,
// the way a tag editor would.
#pragma once

#include "artwork_files.h"

#include <taglib/aifffile.h>
#include <taglib/attachedpictureframe.h>
#include <taglib/flacfile.h>
#include <taglib/flacpicture.h>
#include <taglib/xiphcomment.h>
#include <taglib/id3v2tag.h>
#include <taglib/mp4coverart.h>
#include <taglib/mp4file.h>
#include <taglib/mpegfile.h>
#include <taglib/wavfile.h>

namespace zorbits::test {

// Each tag function below writes the title in both cases, so a file without a picture still
// carries a real tag.
enum class Picture { with, without };

// The length is passed because JPEG data holds zero bytes. ByteVector copies what it is given, so
// the local buffer may go at the return.
inline TagLib::ByteVector coverJpeg() {
    const Bytes b = readBytes(audioDir() / "cover.jpg");
    return {reinterpret_cast<const char*>(b.data()), static_cast<unsigned int>(b.size())};
}

// A title frame, then (if asked) a front-cover picture frame.
inline void fillId3(TagLib::ID3v2::Tag& tag, Picture picture) {
    tag.setTitle("Song");
    if (picture == Picture::without) return;
    auto* frame = new TagLib::ID3v2::AttachedPictureFrame;
    frame->setMimeType("image/jpeg");
    frame->setType(TagLib::ID3v2::AttachedPictureFrame::FrontCover);
    frame->setPicture(coverJpeg());
    // The tag takes ownership of the frame and deletes it with itself, so there is no delete here.
    tag.addFrame(frame);
}

inline void tagMp3(const std::filesystem::path& file, TagLib::ID3v2::Version version, Picture picture) {
    TagLib::MPEG::File f(file.c_str());
    ASSERT_TRUE(f.isValid());
    fillId3(*f.ID3v2Tag(true), picture);
    // StripOthers drops other tag kinds from the copy, which leaves the ID3v2 tag, in the version
    // asked for, as the one place a reader can find the title or picture.
    ASSERT_TRUE(f.save(TagLib::MPEG::File::ID3v2, TagLib::File::StripOthers, version));
}

inline void tagMp4(const std::filesystem::path& file, Picture picture) {
    TagLib::MP4::File f(file.c_str());
    ASSERT_TRUE(f.isValid());
    f.tag()->setTitle("Song");
    if (picture == Picture::with) {
        TagLib::MP4::CoverArtList covers;
        covers.append(TagLib::MP4::CoverArt(TagLib::MP4::CoverArt::JPEG, coverJpeg()));
        // MP4 keeps covers as a list under one item, so even a single picture goes in as a list of
        // one.
        f.tag()->setItem("covr", covers);
    }
    ASSERT_TRUE(f.save());
}

inline void tagFlac(const std::filesystem::path& file, Picture picture) {
    TagLib::FLAC::File f(file.c_str());
    ASSERT_TRUE(f.isValid());
    f.xiphComment(true)->setTitle("Song");
    if (picture == Picture::with) {
        auto* p = new TagLib::FLAC::Picture;
        p->setType(TagLib::FLAC::Picture::FrontCover);
        p->setMimeType("image/jpeg");
        p->setData(coverJpeg());
        // The file owns the picture from here on. It becomes a FLAC picture block of its own,
        // apart from the Xiph comment that holds the title.
        f.addPicture(p);
    }
    ASSERT_TRUE(f.save());
}

inline void tagWav(const std::filesystem::path& file, Picture picture) {
    TagLib::RIFF::WAV::File f(file.c_str());
    ASSERT_TRUE(f.isValid());
    fillId3(*f.ID3v2Tag(), picture);
    // A WAV file can also hold a RIFF INFO tag. Naming ID3v2 leaves it out, so what was written
    // through fillId3 stands alone.
    ASSERT_TRUE(f.save(TagLib::RIFF::WAV::File::ID3v2));
}

inline void tagAiff(const std::filesystem::path& file, Picture picture) {
    TagLib::RIFF::AIFF::File f(file.c_str());
    ASSERT_TRUE(f.isValid());
    fillId3(*f.tag(), picture);
    ASSERT_TRUE(f.save());
}

}  // namespace zorbits::test
