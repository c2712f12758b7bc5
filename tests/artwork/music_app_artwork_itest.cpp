// MusicAppArtwork over a real library database file and real audio and image files.
#include "zorbits/artwork/music_app_artwork.h"

#include "artwork_files.h"
#include "taglib_writers.h"

#include <QBuffer>
#include <QImage>
#include <QImageWriter>

#include <gtest/gtest.h>

#include <thread>

namespace zorbits {
namespace {

using test::copyAudio;
using test::readBytes;
using test::TempDir;

// Plain colour compresses well, so even the 2000 by 1500 picture stays a small file.
Bytes png(int width, int height) {
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(Qt::darkGreen);
    QByteArray out;
    QBuffer buffer(&out);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter(&buffer, "png").write(image);
    return Bytes(out.begin(), out.end());
}

// Bytes that cannot be decoded give a null image with size 0 by 0, which matches none of the sizes
// the tests expect.
QSize jpegSize(const Bytes& b) {
    const QImage image = QImage::fromData(b.data(), static_cast<int>(b.size()), "JPEG");
    return image.size();
}

// The pid is made from the same number that addItem() stores as the persistent id, and that is how
// a track finds its item.
LibraryTrack trackFor(std::uint64_t id, bool hasLibraryArtwork = true) {
    LibraryTrack t;
    t.pid = pidString(id);
    t.hasLibraryArtwork = hasLibraryArtwork;
    return t;
}

class MusicAppArtworkTest : public ::testing::Test {
protected:
    // The database is opened and closed again within each call, so no connection of the test is
    // open when MusicAppArtwork reads the file.
    void addItem(std::uint64_t id, const std::filesystem::path& audio, std::optional<ArtworkLocation> artwork) {
        LibraryDatabase db(dbPath());
        LibraryItem item;
        item.persistentId = id;
        item.title = "Song " + std::to_string(id);
        item.location = audio;
        item.artwork = std::move(artwork);
        db.putItem(item);
    }
    // The folder starts empty, so there is no library at this path until the first addItem().
    std::filesystem::path dbPath() const { return dir / "library.db"; }

    // googletest builds a new fixture for each test, so every test has its own folder and library.
    TempDir dir;
};

constexpr std::uint64_t kEmbedded = 0xA1, kBeside = 0xB2, kNone = 0xC3, kBigEmbedded = 0xD4;

TEST_F(MusicAppArtworkTest, ProducesCoversFromEmbeddedPicturesAndImagesBesideTheAudio) {
    const auto mp3 = copyAudio(dir, "ffmpeg-v23.mp3", "embedded.mp3");
    const auto flac = copyAudio(dir, "silence.flac", "big.flac");
    {
        TagLib::FLAC::File f(flac.c_str());
        // addPicture() takes ownership of the pointer, so there is no delete.
        auto* p = new TagLib::FLAC::Picture;
        p->setType(TagLib::FLAC::Picture::FrontCover);
        p->setMimeType("image/png");
        // Larger than the covers handed out, so this one has to be scaled down.
        const Bytes image = png(2000, 1500);
        p->setData(TagLib::ByteVector(reinterpret_cast<const char*>(image.data()), static_cast<unsigned>(image.size())));
        f.addPicture(p);
        ASSERT_TRUE(f.save());
    }
    const auto plain = copyAudio(dir, "silence.mp3", "plain.mp3");
    test::writeBytes(dir / "cover.png", png(300, 200));
    addItem(kEmbedded, mp3, ArtworkLocation{ArtworkKind::embedded, mp3});
    addItem(kBigEmbedded, flac, ArtworkLocation{ArtworkKind::embedded, flac});
    addItem(kBeside, plain, ArtworkLocation{ArtworkKind::file, dir / "cover.png"});
    // This track lies in the same folder as cover.png, but its library entry names no artwork, so
    // the image must not be picked up for it.
    addItem(kNone, copyAudio(dir, "silence.mp3", "none.mp3"), std::nullopt);

    MusicAppArtwork artwork(dbPath());
    // A small JPEG inside the file comes back as it is.
    EXPECT_EQ(artwork.libraryArtwork(trackFor(kEmbedded)), readBytes(test::audioDir() / "cover.jpg"));
    const auto big = artwork.libraryArtwork(trackFor(kBigEmbedded));
    ASSERT_TRUE(big);
    // Scaled by 1400 / 2000 = 0.7, which makes the height 1500 * 0.7 = 1050 and keeps the
    // proportions.
    EXPECT_EQ(jpegSize(*big), QSize(1400, 1050));
    const auto beside = artwork.libraryArtwork(trackFor(kBeside));
    ASSERT_TRUE(beside);
    // A picture below the limit keeps its size and is not enlarged.
    EXPECT_EQ(jpegSize(*beside), QSize(300, 200));
    EXPECT_FALSE(artwork.libraryArtwork(trackFor(kNone)));
    EXPECT_FALSE(artwork.libraryArtwork(trackFor(0xEEEE)));  // not in the library

    EXPECT_EQ(artwork.embeddedArt(mp3), true);
    // Looks into the audio file itself, so the cover.png beside it does not count.
    EXPECT_EQ(artwork.embeddedArt(plain), false);
    // An extension without a reader gives no answer rather than false.
    EXPECT_EQ(artwork.embeddedArt(dir / "cover.png"), std::nullopt);
}

TEST_F(MusicAppArtworkTest, TakesTheFrontCoverBeforeOtherPictures) {
    const auto mp3 = copyAudio(dir, "silence.mp3", "two.mp3");
    {
        TagLib::MPEG::File f(mp3.c_str());
        // With true the tag is created if the file has none, which is the case for silence.mp3.
        TagLib::ID3v2::Tag* tag = f.ID3v2Tag(true);
        const Bytes back = png(64, 64);
        // The back cover is added first, so code that takes the first picture it meets would
        // return the PNG and fail the comparison below. The tag owns the frames once they are
        // added.
        for (auto [type, bytes] : {std::pair{TagLib::ID3v2::AttachedPictureFrame::BackCover, back},
                                   std::pair{TagLib::ID3v2::AttachedPictureFrame::FrontCover, readBytes(test::audioDir() / "cover.jpg")}}) {
            auto* frame = new TagLib::ID3v2::AttachedPictureFrame;
            frame->setType(type);
            frame->setPicture(TagLib::ByteVector(reinterpret_cast<const char*>(bytes.data()), static_cast<unsigned>(bytes.size())));
            tag->addFrame(frame);
        }
        ASSERT_TRUE(f.save());
    }
    addItem(kEmbedded, mp3, ArtworkLocation{ArtworkKind::embedded, mp3});
    EXPECT_EQ(MusicAppArtwork(dbPath()).libraryArtwork(trackFor(kEmbedded)), readBytes(test::audioDir() / "cover.jpg"));
}

TEST_F(MusicAppArtworkTest, ATrackWithoutLibraryArtworkGetsNothingWhateverTheLibraryHolds) {
    const auto mp3 = copyAudio(dir, "ffmpeg-v23.mp3", "embedded.mp3");
    addItem(kEmbedded, mp3, ArtworkLocation{ArtworkKind::embedded, mp3});
    MusicAppArtwork artwork(dbPath());
    // Library, file and id are the same in both calls, so the flag on the track alone makes the
    // difference.
    EXPECT_FALSE(artwork.libraryArtwork(trackFor(kEmbedded, false)));
    EXPECT_TRUE(artwork.libraryArtwork(trackFor(kEmbedded, true)));
}

TEST_F(MusicAppArtworkTest, ArtworkThatIsGoneOrNoImageGivesNothing) {
    const auto plain = copyAudio(dir, "silence.mp3", "plain.mp3");
    // The name says JPEG, but the content is 500 letters that no image reader can decode.
    test::writeBytes(dir / "cover.jpg", Bytes(500, 'x'));
    // The four items fail in different ways: the image file is no image, the audio file is gone,
    // the image file is gone, and the audio file is there but holds no picture although the
    // library says so.
    addItem(1, plain, ArtworkLocation{ArtworkKind::file, dir / "cover.jpg"});
    addItem(2, plain.parent_path() / "gone.mp3", ArtworkLocation{ArtworkKind::embedded, dir / "gone.mp3"});
    addItem(3, copyAudio(dir, "silence.mp3", "p3.mp3"), ArtworkLocation{ArtworkKind::file, dir / "gone.png"});
    addItem(4, copyAudio(dir, "silence.wav", "p4.wav"), ArtworkLocation{ArtworkKind::embedded, dir / "p4.wav"});
    MusicAppArtwork artwork(dbPath());
    for (std::uint64_t id : {1, 2, 3, 4}) EXPECT_FALSE(artwork.libraryArtwork(trackFor(id))) << id;
}

TEST_F(MusicAppArtworkTest, ALibraryThatCannotBeOpenedIsTriedAgainLater) {
    // The same object is asked before and after the library exists. If it remembered the failed
    // opening, the second call would find nothing.
    MusicAppArtwork artwork(dbPath());
    EXPECT_FALSE(artwork.libraryArtwork(trackFor(kBeside)));  // no database yet
    test::writeBytes(dir / "cover.png", png(40, 40));
    addItem(kBeside, copyAudio(dir, "silence.mp3", "plain.mp3"), ArtworkLocation{ArtworkKind::file, dir / "cover.png"});
    EXPECT_TRUE(artwork.libraryArtwork(trackFor(kBeside)));
}

TEST_F(MusicAppArtworkTest, TheItemMapIsReadOnceAndSharedByThreads) {
    test::writeBytes(dir / "cover.png", png(40, 40));
    // All eight items name the same image, so every thread must come back with equal bytes.
    for (std::uint64_t id = 1; id <= 8; ++id)
        addItem(id, copyAudio(dir, "silence.mp3", "s" + std::to_string(id) + ".mp3"),
                ArtworkLocation{ArtworkKind::file, dir / "cover.png"});
    MusicAppArtwork artwork(dbPath());
    // Sized before the threads start: each one writes its own element, and the vector never
    // reallocates under them.
    std::vector<std::optional<Bytes>> results(8);
    {
        // The closing brace destroys the jthreads, which joins them, so all results are complete
        // before the loop below reads them. The id is captured by value because the loop variable
        // changes while the threads run.
        std::vector<std::jthread> threads;
        for (std::uint64_t id = 1; id <= 8; ++id)
            threads.emplace_back([&, id] { results[id - 1] = artwork.libraryArtwork(trackFor(id)); });
    }
    for (const auto& r : results) {
        ASSERT_TRUE(r);
        EXPECT_EQ(*r, *results.front());
    }
    // Read once: items added later are not seen by this object.
    addItem(9, copyAudio(dir, "silence.mp3", "s9.mp3"), ArtworkLocation{ArtworkKind::file, dir / "cover.png"});
    EXPECT_FALSE(artwork.libraryArtwork(trackFor(9)));
    // A new object finds item 9, so it is in the library and the miss above comes from the map
    // read earlier.
    EXPECT_TRUE(MusicAppArtwork(dbPath()).libraryArtwork(trackFor(9)));
}

}  // namespace
}  // namespace zorbits
