// Real audio files for the library tests: a tiny tone of each format from
// tests/fixtures/library, copied to where a test wants it and tagged there with TagLib.
#pragma once

#include <taglib/attachedpictureframe.h>
#include <taglib/fileref.h>
#include <taglib/flacfile.h>
#include <taglib/id3v2tag.h>
#include <taglib/mp4file.h>
#include <taglib/mpegfile.h>
#include <taglib/tpropertymap.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>

namespace zorbits::test {

inline std::filesystem::path libraryFixture(const std::string& name) {
    return std::filesystem::path(ZORBITS_FIXTURES_DIR) / "library" / name;
}

inline std::string fileBytes(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

inline void writeFile(const std::filesystem::path& p, const std::string& bytes) {
    std::filesystem::create_directories(p.parent_path());
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out << bytes;
}

using Tags = std::map<std::string, std::string>;

// Copies the tone of `format` ("mp3", "m4a", "flac", "ogg", "wav", "aiff") to `dest` and
// writes the tags (TagLib property names) and, when asked, an embedded JPEG picture.
inline void makeAudioFile(const std::filesystem::path& dest, const std::string& format, const Tags& tags = {},
                          bool picture = false) {
    std::filesystem::create_directories(dest.parent_path());
    std::filesystem::copy_file(libraryFixture("tone." + format), dest,
                               std::filesystem::copy_options::overwrite_existing);
    const std::string jpeg = fileBytes(libraryFixture("cover.jpg"));
    const TagLib::ByteVector image(jpeg.data(), static_cast<unsigned>(jpeg.size()));
    TagLib::FileRef ref(dest.c_str());
    ASSERT_FALSE(ref.isNull()) << dest;
    TagLib::PropertyMap map;
    for (const auto& [key, value] : tags) map[key] = TagLib::StringList(TagLib::String(value, TagLib::String::UTF8));
    ref.file()->setProperties(map);
    if (picture) {
        if (auto* mp3 = dynamic_cast<TagLib::MPEG::File*>(ref.file())) {
            auto* frame = new TagLib::ID3v2::AttachedPictureFrame;
            frame->setMimeType("image/jpeg");
            frame->setPicture(image);
            mp3->ID3v2Tag(true)->addFrame(frame);
        } else if (auto* flac = dynamic_cast<TagLib::FLAC::File*>(ref.file())) {
            auto* p = new TagLib::FLAC::Picture;
            p->setMimeType("image/jpeg");
            p->setType(TagLib::FLAC::Picture::FrontCover);
            p->setData(image);
            flac->addPicture(p);
        } else if (auto* m4a = dynamic_cast<TagLib::MP4::File*>(ref.file())) {
            m4a->tag()->setItem("covr", TagLib::MP4::CoverArtList().append(
                                            TagLib::MP4::CoverArt(TagLib::MP4::CoverArt::JPEG, image)));
        } else {
            FAIL() << "no picture support for " << format;
        }
    }
    ASSERT_TRUE(ref.save()) << dest;
}

}  // namespace zorbits::test
