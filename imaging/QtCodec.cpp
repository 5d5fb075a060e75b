#include "imaging/CodecBackends.h"

#include <QBuffer>
#include <QByteArray>
#include <QImage>
#include <QImageReader>
#include <QImageWriter>

#include <cstring>
#include <mutex>

namespace imaging::detail {

namespace {

// Qt refuses images above 256 MB by default, which turns away ordinary 40-megapixel
// photos. Our own limit is the pixel count (checked before reading where the format
// reports its size); Qt's limit is set so that the largest picture we accept still fits
// at the widest sample format its readers use (64 bits per pixel).
constexpr int kQtAllocationLimitMb = static_cast<int>(kMaxPixelCount * 8 / (1024 * 1024));

void SetUpQtLimits() {
    static std::once_flag once;
    std::call_once(once, [] { QImageReader::setAllocationLimit(kQtAllocationLimitMb); });
}

// JPEG quality for saved pictures: high enough that a faded photo shows no blocking in
// its soft border, where smooth gradients make artefacts most visible.
constexpr int kJpegQuality = 90;

} // namespace

std::unique_ptr<Bitmap> DecodeWithQt(std::span<const std::uint8_t> data) {
    SetUpQtLimits();
    if (data.empty() || data.size() > static_cast<std::size_t>(INT32_MAX)) {
        return nullptr;
    }
    QByteArray bytes = QByteArray::fromRawData(reinterpret_cast<const char*>(data.data()),
                                               static_cast<qsizetype>(data.size()));
    QBuffer buffer(&bytes);
    if (!buffer.open(QIODevice::ReadOnly)) {
        return nullptr;
    }
    QImageReader reader(&buffer);
    reader.setDecideFormatFromContent(true);
    reader.setAutoTransform(false);
    const QSize announced = reader.size();
    if (announced.isValid() && !IsAcceptableSize(announced.width(), announced.height())) {
        return nullptr;
    }
    QImage image;
    if (!reader.read(&image) || image.isNull() ||
        !IsAcceptableSize(image.width(), image.height())) {
        return nullptr;
    }
    if (image.format() != QImage::Format_ARGB32) {
        // Straight alpha: colours of transparent pixels survive unless the decoder itself
        // delivered premultiplied pixels.
        image.convertTo(QImage::Format_ARGB32);
        if (image.isNull() || image.format() != QImage::Format_ARGB32) {
            return nullptr;
        }
    }
    std::unique_ptr<Bitmap> bitmap =
        Bitmap::Create(image.width(), image.height(), PixelFormat::Argb32);
    if (bitmap == nullptr) {
        return nullptr;
    }
    const std::size_t rowBytes = static_cast<std::size_t>(image.width()) * 4;
    for (int y = 0; y < image.height(); ++y) {
        std::memcpy(bitmap->Row(y), image.constScanLine(y), rowBytes);
    }
    return bitmap;
}

bool EncodeWithQt(const Bitmap& bitmap, std::string_view format, std::vector<std::uint8_t>& out) {
    QImage::Format qtFormat = QImage::Format_ARGB32;
    switch (bitmap.Format()) {
    case PixelFormat::Argb32:
        qtFormat = QImage::Format_ARGB32;
        break;
    case PixelFormat::Rgb32:
        qtFormat = QImage::Format_RGB32;
        break;
    case PixelFormat::Rgb24:
        qtFormat = QImage::Format_BGR888;
        break;
    }
    // A view over our pixels; the writer only reads them.
    const QImage image(bitmap.Bits(), bitmap.Width(), bitmap.Height(), bitmap.Stride(),
                       qtFormat);
    // JPEG and BMP carry no alpha: write the colour bytes as they are, never blended.
    const QImage opaque = bitmap.Format() == PixelFormat::Argb32
                              ? image.convertToFormat(QImage::Format_RGB32)
                              : image;
    if (opaque.isNull()) {
        return false;
    }
    QByteArray bytes;
    QBuffer buffer(&bytes);
    if (!buffer.open(QIODevice::WriteOnly)) {
        return false;
    }
    const QByteArray name(format.data(), static_cast<qsizetype>(format.size()));
    QImageWriter writer(&buffer, name);
    if (name == "jpeg") {
        writer.setQuality(kJpegQuality);
    }
    if (!writer.write(opaque)) {
        return false;
    }
    out.assign(bytes.constBegin(), bytes.constEnd());
    return true;
}

} // namespace imaging::detail
