/*
 * Carries pictures across Qt's clipboard and drag data in both directions. Reading copies the
 * pixels into a new bitmap that owns them, while writing wraps the existing bitmap's pixels in a
 * QImage without copying and ties the bitmap's lifetime to that image. Colour profiles travel as
 * ICC data, with sRGB handled apart both ways.
 */
#include "view/QtImageForm.h"

#include "imaging/Codec.h"

#include <QColorSpace>
#include <QImage>
#include <QMimeData>

#include <cstring>

namespace mistrand {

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
    // The memory starts out undefined, so the loop below has to fill each row in full.
    auto bitmap = imaging::Bitmap::CreateUninitialised(straight.width(), straight.height(),
                                                       imaging::PixelFormat::Argb32);
    if (bitmap == nullptr) {
        return nullptr;
    }
    // Row by row because the two images may pad their rows differently; a width of 100 copies 400
    // bytes per row.
    for (int y = 0; y < straight.height(); ++y) {
        std::memcpy(bitmap->Row(y), straight.constScanLine(y),
                    4 * static_cast<std::size_t>(straight.width()));
    }
    const QColorSpace space = image.colorSpace();
    // An sRGB or untagged image leaves the bitmap without a profile, which the preview shows as
    // sRGB anyway.
    if (space.isValid() && space != QColorSpace(QColorSpace::SRgb)) {
        const QByteArray icc = space.iccProfile();
        bitmap->SetProfile(
            imaging::ColorProfile::FromIcc({reinterpret_cast<const std::uint8_t*>(icc.constData()),
                                            static_cast<std::size_t>(icc.size())},
                                           imaging::ColorModel::Rgb));
    }
    return bitmap;
}

void AddQtImageForm(QMimeData& data, std::shared_ptr<const imaging::Bitmap> picture) {
    if (picture == nullptr || picture->Format() != imaging::PixelFormat::Argb32) {
        return;
    }
    // This heap-held reference keeps the pixels alive until the last QImage sharing them goes,
    // when Qt runs the cleanup function that deletes it.
    auto* keeper = new std::shared_ptr<const imaging::Bitmap>(std::move(picture));
    const imaging::Bitmap& bitmap = **keeper;
    // Qt only reads through this image: the const_cast never leads to a write.
    QImage image(
        const_cast<uchar*>(bitmap.Bits()), bitmap.Width(), bitmap.Height(), bitmap.Stride(),
        QImage::Format_ARGB32,
        [](void* info) { delete static_cast<std::shared_ptr<const imaging::Bitmap>*>(info); },
        keeper);
    // A Qt program that pastes it knows what the numbers mean, as a file's reader would.
    if (const imaging::ColorProfile* profile = bitmap.Profile().get()) {
        if (profile->IsSrgb()) {
            image.setColorSpace(QColorSpace(QColorSpace::SRgb));
        } else {
            image.setColorSpace(QColorSpace::fromIccProfile(
                QByteArray(reinterpret_cast<const char*>(profile->Icc().data()),
                           static_cast<qsizetype>(profile->Icc().size()))));
        }
    }
    // The stored variant shares the pixels with the local image, so they outlast this function.
    data.setImageData(image);
}

} // namespace mistrand
