#include "view/QtImageForm.h"

#include "imaging/Codec.h"

#include <QImage>
#include <QMimeData>

#include <cstring>

std::unique_ptr<imaging::Bitmap> ReadQtImageForm(const QMimeData& data) {
    if (!data.hasImage()) {
        return nullptr;
    }
    const QImage image = qvariant_cast<QImage>(data.imageData());
    if (image.isNull() || !imaging::IsAcceptableSize(image.width(), image.height())) {
        return nullptr;
    }
    // Straight alpha, bytes blue, green, red, alpha: the layout of our ARGB bitmaps.
    const QImage straight = image.convertToFormat(QImage::Format_ARGB32);
    auto bitmap = imaging::Bitmap::CreateUninitialised(straight.width(), straight.height(),
                                                       imaging::PixelFormat::Argb32);
    if (bitmap == nullptr) {
        return nullptr;
    }
    for (int y = 0; y < straight.height(); ++y) {
        std::memcpy(bitmap->Row(y), straight.constScanLine(y),
                    4 * static_cast<std::size_t>(straight.width()));
    }
    return bitmap;
}

void AddQtImageForm(QMimeData& data, std::shared_ptr<const imaging::Bitmap> picture) {
    if (picture == nullptr || picture->Format() != imaging::PixelFormat::Argb32) {
        return;
    }
    auto* keeper = new std::shared_ptr<const imaging::Bitmap>(std::move(picture));
    const imaging::Bitmap& bitmap = **keeper;
    // Qt only reads through this image: the const_cast never leads to a write.
    const QImage image(
        const_cast<uchar*>(bitmap.Bits()), bitmap.Width(), bitmap.Height(), bitmap.Stride(),
        QImage::Format_ARGB32,
        [](void* info) { delete static_cast<std::shared_ptr<const imaging::Bitmap>*>(info); },
        keeper);
    data.setImageData(image);
}
