#include "zorbits/artwork/cover_jpeg.h"

#include <QBuffer>
#include <QByteArray>
#include <QImage>
#include <QImageReader>
#include <QImageWriter>
#include <QPainter>

#include <algorithm>
#include <cmath>

namespace zorbits::Covers {

namespace {

constexpr int kQuality = 90;

// The size with its longer side `side`, the shorter one scaled alike (at least 1 pixel).
QSize fitted(QSize size, int side) {
    const int longest = std::max(size.width(), size.height());
    const double scale = static_cast<double>(side) / longest;
    return {std::max(1, static_cast<int>(std::lround(size.width() * scale))),
            std::max(1, static_cast<int>(std::lround(size.height() * scale)))};
}

QImage flattenedOntoWhite(const QImage& image) {
    if (!image.hasAlphaChannel()) return image.convertToFormat(QImage::Format_RGB32);
    QImage out(image.size(), QImage::Format_RGB32);
    out.fill(Qt::white);
    QPainter painter(&out);
    painter.drawImage(0, 0, image);
    painter.end();
    return out;
}

}  // namespace

std::optional<Bytes> jpeg(std::span<const std::uint8_t> image, int maxPixels) {
    if (maxPixels < 1 || image.empty()) return std::nullopt;
    // The reader only reads, so the bytes are not copied.
    QByteArray data = QByteArray::fromRawData(reinterpret_cast<const char*>(image.data()),
                                              static_cast<qsizetype>(image.size()));
    QBuffer input(&data);
    if (!input.open(QIODevice::ReadOnly)) return std::nullopt;
    QImageReader reader(&input);
    if (!reader.canRead()) return std::nullopt;

    // Qt reads the size from the header. A header that does not tell it (Qt's readers know
    // it for every image they can decode) leaves the size to the decoded image.
    const QSize size = reader.size();
    const bool sizeKnown = size.isValid() && !size.isEmpty();
    const int longest = sizeKnown ? std::max(size.width(), size.height()) : 0;
    if (sizeKnown && longest <= maxPixels && reader.format() == QByteArrayLiteral("jpeg"))
        return Bytes(image.begin(), image.end());

    reader.setAutoTransform(true);
    // Decoding straight to the smaller size keeps big JPEGs within the reader's memory limit.
    if (longest > maxPixels) reader.setScaledSize(fitted(size, maxPixels));
    QImage decoded = reader.read();
    if (decoded.isNull()) return std::nullopt;
    const QSize got = decoded.size();
    if (std::max(got.width(), got.height()) > maxPixels)
        decoded = decoded.scaled(fitted(got, maxPixels), Qt::IgnoreAspectRatio, Qt::SmoothTransformation);

    QByteArray encoded;
    QBuffer output(&encoded);
    if (!output.open(QIODevice::WriteOnly)) return std::nullopt;
    QImageWriter writer(&output, QByteArrayLiteral("jpeg"));
    writer.setQuality(kQuality);
    if (!writer.write(flattenedOntoWhite(decoded))) return std::nullopt;
    return Bytes(encoded.begin(), encoded.end());
}

}  // namespace zorbits::Covers
