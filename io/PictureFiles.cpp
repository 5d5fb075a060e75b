/*
 * Recognises picture files by name and decodes their bytes into upright bitmaps, at full size or
 * reduced. Both decoding paths finish in the same EXIF step, which turns the bitmap in place. The
 * reduced path gives up without a message, so a caller falls back to the full decode for the
 * reason. Encoders are looked up by position in the codec's list.
 */
#include "io/PictureFiles.h"

#include "imaging/Codec.h"
#include "imaging/Drawing.h"
#include "imaging/ExifOrientation.h"
#include "io/SavePaths.h"

#include <bit>
#include <filesystem>

namespace mistrand {

// Entries must be lower case and without a dot, because HasPictureExtension lowers only the name's
// tail before comparing.
const std::vector<std::string>& PictureExtensions() {
    // WebP, and the HEIF family phones write (HEIC, and AVIF), after the classic ones.
    static const std::vector<std::string> extensions = {
        "png", "jpg", "jpeg", "gif", "bmp", "tif", "tiff", "exif", "webp", "heic", "heif", "avif"};
    return extensions;
}

bool HasPictureExtension(std::string_view name) {
    for (const std::string& extension : PictureExtensions()) {
        // The size test comes first: it keeps the unsigned subtraction from wrapping. For ".png",
        // 4 > 3 holds and the dot is found at index 0.
        if (name.size() > extension.size() && name[name.size() - extension.size() - 1] == '.' &&
            LowerAscii(name.substr(name.size() - extension.size())) == extension) {
            return true;
        }
    }
    return false;
}

void FixExifOrientation(imaging::Bitmap* bitmap) {
    if (bitmap == nullptr || bitmap->Width() == 0 || bitmap->Height() == 0) {
        return;
    }
    const std::optional<std::int16_t> orientation = bitmap->ExifOrientation();
    if (!orientation) {
        return;
    }
    const imaging::RotateFlipType type = imaging::UprightRotation(*orientation);
    if (type != imaging::RotateFlipType::RotateNoneFlipNone) {
        imaging::RotateFlip(*bitmap, type);
    }
}

std::unique_ptr<imaging::Bitmap> DecodeUprightMemory(std::span<const std::uint8_t> bytes,
                                                     std::string& error) {
    std::unique_ptr<imaging::Bitmap> decoded = imaging::DecodeMemory(bytes, error);
    // A failed decode passes through here as null, which FixExifOrientation ignores, so `error`
    // reaches the caller untouched.
    FixExifOrientation(decoded.get());
    return decoded;
}

std::optional<ReducedPicture> DecodeReducedUpright(std::span<const std::uint8_t> bytes,
                                                   int coverWidth, int coverHeight,
                                                   bool turnUpright) {
    // A file the reduced decode refuses is left to the whole decode, which says why.
    std::string refused;
    std::optional<imaging::ReducedDecode> decoded =
        imaging::DecodeReducedJpeg(bytes, coverWidth, coverHeight, refused);
    if (!decoded || decoded->bitmap == nullptr) {
        return std::nullopt;
    }
    // The turned orientations (5 to 8) exchange the sides.
    const bool turned = imaging::SwapsSides(decoded->bitmap->ExifOrientation());
    // For example, a 4000 x 3000 file stored sideways with a cover of 1000 x 500 is decoded again
    // for 500 x 1000, so that the stored sides are the ones measured against the cover.
    if (turned && !turnUpright) {
        // The scale was chosen for the turned picture; this one stays as stored.
        decoded = imaging::DecodeReducedJpeg(bytes, coverHeight, coverWidth, refused);
        if (!decoded || decoded->bitmap == nullptr) {
            return std::nullopt;
        }
    }
    const bool swap = turned && turnUpright;
    ReducedPicture picture;
    // The decoder reports the sides as stored, so they are exchanged only when the bitmap is
    // turned below.
    picture.fullWidth = swap ? decoded->fullHeight : decoded->fullWidth;
    picture.fullHeight = swap ? decoded->fullWidth : decoded->fullHeight;
    // The denominator is a power of two, so its trailing zeros count the halvings: 8 is binary
    // 1000, giving 3.
    picture.halvings = std::countr_zero(static_cast<unsigned>(decoded->scaleDenominator));
    if (turnUpright) {
        FixExifOrientation(decoded->bitmap.get());
    }
    picture.bitmap = std::move(decoded->bitmap);
    return picture;
}

int FindEncoderByMimeType(const std::string& mimeType) {
    const auto encoders = imaging::ImageEncoders();
    for (std::size_t i = 0; i < encoders.size(); ++i) {
        if (encoders[i].mimeType == mimeType) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

} // namespace mistrand
