// Covers::jpeg over images made here with Qt's own writer, and a JPEG that carries an EXIF
// orientation in an APP1 segment put in by hand (Qt's writer cannot write one).
#include "zorbits/artwork/cover_jpeg.h"

#include <QBuffer>
#include <QImage>
#include <QImageReader>
#include <QImageWriter>

#include <gtest/gtest.h>

namespace zorbits {
namespace {

Bytes encode(const QImage& image, const char* format, int quality = -1) {
    QByteArray out;
    QBuffer buffer(&out);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, format);
    writer.setQuality(quality);
    EXPECT_TRUE(writer.write(image)) << format;
    return Bytes(out.begin(), out.end());
}

QByteArray asQt(const Bytes& b) { return QByteArray(reinterpret_cast<const char*>(b.data()), static_cast<qsizetype>(b.size())); }

QByteArray formatOf(const Bytes& b) {
    QByteArray data = asQt(b);
    QBuffer buffer(&data);
    buffer.open(QIODevice::ReadOnly);
    return QImageReader(&buffer).format();
}

QImage decode(const Bytes& b) { return QImage::fromData(asQt(b)); }

// Left half red, right half blue.
QImage halves(int width, int height) {
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(Qt::blue);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width / 2; ++x) image.setPixelColor(x, y, Qt::red);
    return image;
}

bool reddish(QColor c) { return c.red() > 200 && c.green() < 60 && c.blue() < 60; }
bool bluish(QColor c) { return c.blue() > 200 && c.red() < 60 && c.green() < 60; }
bool whitish(QColor c) { return c.red() > 240 && c.green() > 240 && c.blue() > 240; }

// Puts an EXIF APP1 segment with the given orientation right after the JPEG's SOI marker.
Bytes withOrientation(const Bytes& jpeg, std::uint8_t orientation) {
    const Bytes exif{
        'E', 'x', 'i', 'f', 0, 0,                     // identifier
        'M', 'M', 0, 0x2a, 0, 0, 0, 8,                // big-endian TIFF header, IFD at 8
        0, 1,                                          // one entry
        0x01, 0x12, 0, 3, 0, 0, 0, 1, 0, orientation, 0, 0,  // Orientation, SHORT, 1 value
        0, 0, 0, 0,                                    // no next IFD
    };
    const std::size_t length = exif.size() + 2;
    const Bytes marker{0xff, 0xe1, static_cast<std::uint8_t>(length >> 8), static_cast<std::uint8_t>(length)};
    Bytes out;
    out.reserve(jpeg.size() + marker.size() + exif.size());
    for (const auto* part : {&marker, &exif}) out.insert(out.end(), part->begin(), part->end());
    out.insert(out.begin(), jpeg.begin(), jpeg.begin() + 2);
    out.insert(out.end(), jpeg.begin() + 2, jpeg.end());
    return out;
}

TEST(CoverJpegTest, PassesAFittingJpegThroughByteForByte) {
    const Bytes input = encode(halves(1000, 800), "jpeg", 75);
    EXPECT_EQ(Covers::jpeg(input, 1400), input);
    // Even one whose orientation would turn it: a fitting JPEG is not decoded.
    const Bytes turned = withOrientation(input, 6);
    EXPECT_EQ(Covers::jpeg(turned, 1400), turned);
    // Exactly the limit still fits.
    const Bytes square = encode(halves(300, 300), "jpeg");
    EXPECT_EQ(Covers::jpeg(square, 300), square);
}

TEST(CoverJpegTest, ScalesALargeJpegDownToTheLimit) {
    const auto out = Covers::jpeg(encode(halves(3000, 2000), "jpeg"), 1400);
    ASSERT_TRUE(out);
    EXPECT_EQ(formatOf(*out), "jpeg");
    const QImage image = decode(*out);
    EXPECT_EQ(image.size(), QSize(1400, 933));
    EXPECT_TRUE(reddish(image.pixelColor(10, 466)));
    EXPECT_TRUE(bluish(image.pixelColor(1390, 466)));
}

TEST(CoverJpegTest, ReencodesOtherFormatsAtTheirSizeNeverEnlarged) {
    const QImage png = halves(600, 600);
    const auto out = Covers::jpeg(encode(png, "png"), 1400);
    ASSERT_TRUE(out);
    EXPECT_EQ(formatOf(*out), "jpeg");
    EXPECT_EQ(decode(*out).size(), QSize(600, 600));
    // At quality 90: the same bytes Qt's writer gives for the image at that quality.
    EXPECT_EQ(*out, encode(png, "jpeg", 90));

    const auto small = Covers::jpeg(encode(halves(50, 40), "png"), 1400);
    ASSERT_TRUE(small);
    EXPECT_EQ(decode(*small).size(), QSize(50, 40));
    const auto webp = Covers::jpeg(encode(halves(2000, 100), "webp"), 1000);
    ASSERT_TRUE(webp);
    EXPECT_EQ(decode(*webp).size(), QSize(1000, 50));
}

TEST(CoverJpegTest, FlattensTransparencyOntoWhite) {
    QImage image(200, 100, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    for (int y = 0; y < 100; ++y)
        for (int x = 100; x < 200; ++x) image.setPixelColor(x, y, Qt::blue);
    const auto out = Covers::jpeg(encode(image, "png"), 1400);
    ASSERT_TRUE(out);
    const QImage result = decode(*out);
    EXPECT_FALSE(result.hasAlphaChannel());
    EXPECT_TRUE(whitish(result.pixelColor(20, 50))) << result.pixelColor(20, 50).name().toStdString();
    EXPECT_TRUE(bluish(result.pixelColor(180, 50)));
}

TEST(CoverJpegTest, AppliesTheExifOrientationWhenReencoding) {
    // Orientation 6: shown turned 90 degrees clockwise, so the left (red) half is on top.
    const Bytes input = withOrientation(encode(halves(400, 200), "jpeg"), 6);
    const auto out = Covers::jpeg(input, 100);
    ASSERT_TRUE(out);
    const QImage image = decode(*out);
    ASSERT_EQ(image.size(), QSize(50, 100));
    EXPECT_TRUE(reddish(image.pixelColor(25, 10)));
    EXPECT_TRUE(bluish(image.pixelColor(25, 90)));
}

TEST(CoverJpegTest, GivesNothingForBytesThatAreNoImage) {
    const Bytes png = encode(halves(64, 64), "png");
    const std::vector<Bytes> bad{
        {},
        Bytes(1000, 'x'),
        Bytes(png.begin(), png.begin() + 30),  // the header and nothing to decode
        {0xff, 0xd8, 0xff, 0xe0, 0x00, 0x10, 'J', 'F', 'I', 'F'},
    };
    for (const Bytes& b : bad) EXPECT_FALSE(Covers::jpeg(b, 1400)) << b.size() << " bytes";
    EXPECT_FALSE(Covers::jpeg(png, 0));
}

}  // namespace
}  // namespace zorbits
