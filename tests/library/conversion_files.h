// Real songs in formats a phone cannot play, made with ffmpeg at test time (a short tone
// with tags) and given an embedded JPEG picture with TagLib; and a look at what a
// converted file holds.
#pragma once

#include "library/audio_files.h"
#include "zorbits/core/process.h"
#include "zorbits/core/text.h"
#include "zorbits/library/conversion.h"

#include <taglib/apefile.h>
#include <taglib/apetag.h>
#include <taglib/mp4coverart.h>
#include <taglib/opusfile.h>
#include <taglib/vorbisfile.h>
#include <taglib/wavpackfile.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace zorbits::test {

inline const Ffmpeg& realFfmpeg() {
    static const Ffmpeg ffmpeg = [] {
        auto found = Ffmpeg::locate(environment::process());
        if (!found) ADD_FAILURE() << "ffmpeg is not installed (scripts/setup installs it)";
        return found.value_or(Ffmpeg{"/usr/bin/ffmpeg"});
    }();
    return ffmpeg;
}

// A tone of `seconds` in .ogg, .opus or .wv with title, artist and album tags and, when
// asked, the fixture cover as its embedded picture.
inline void makeSong(const std::filesystem::path& dest, const std::string& title, double seconds = 2,
                     bool picture = true, int frequency = 440) {
    std::filesystem::create_directories(dest.parent_path());
    const std::string ext = lowercased(dest.extension().string().substr(1));
    const std::string codec = ext == "wv" ? "wavpack" : ext == "opus" ? "libopus" : "libvorbis";
    const ProcessResult made = runProcess(
        realFfmpeg().path,
        {"-nostdin", "-hide_banner", "-loglevel", "error", "-f", "lavfi", "-i",
         "sine=frequency=" + std::to_string(frequency) + ":duration=" + std::to_string(seconds), "-c:a", codec,
         "-metadata", "title=" + title, "-metadata", "artist=The Artist", "-metadata", "album=The Album", "-f", ext, "-y",
         "file:" + dest.string()});
    ASSERT_TRUE(made.succeeded()) << made.err;
    if (!picture) return;
    const std::string jpeg = fileBytes(libraryFixture("cover.jpg"));
    const TagLib::ByteVector image(jpeg.data(), static_cast<unsigned>(jpeg.size()));
    const auto flacPicture = [&] {
        auto* p = new TagLib::FLAC::Picture;
        p->setType(TagLib::FLAC::Picture::FrontCover);
        p->setMimeType("image/jpeg");
        p->setData(image);
        return p;
    };
    if (ext == "ogg") {
        TagLib::Ogg::Vorbis::File file(dest.c_str());
        file.tag()->addPicture(flacPicture());
        ASSERT_TRUE(file.save());
    } else if (ext == "opus") {
        TagLib::Ogg::Opus::File file(dest.c_str());
        file.tag()->addPicture(flacPicture());
        ASSERT_TRUE(file.save());
    } else {
        TagLib::WavPack::File file(dest.c_str());
        TagLib::ByteVector value("cover.jpg", 10);  // the name and its NUL, then the image
        value.append(image);
        file.APETag(true)->setItem("Cover Art (Front)", TagLib::APE::Item("Cover Art (Front)", value, true));
        ASSERT_TRUE(file.save());
    }
}

// The embedded picture of a converted .m4a or .flac file; empty when it has none.
inline std::string embeddedPicture(const std::filesystem::path& file) {
    if (file.extension() == ".m4a") {
        TagLib::MP4::File mp4(file.c_str());
        if (!mp4.tag() || !mp4.tag()->contains("covr")) return {};
        const auto art = mp4.tag()->item("covr").toCoverArtList();
        return art.isEmpty() ? std::string() : std::string(art.front().data().data(), art.front().data().size());
    }
    TagLib::FLAC::File flac(file.c_str());
    const auto pictures = flac.pictureList();
    return pictures.isEmpty() ? std::string()
                              : std::string(pictures.front()->data().data(), pictures.front()->data().size());
}

}  // namespace zorbits::test
