#pragma once

#include "imaging/ColorProfile.h"
#include "imaging/PixelMemory.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <utility>

namespace mistrand::imaging {

// Pixel layouts the program works with. Argb32 is straight (not premultiplied) alpha with
// the bytes blue, green, red, alpha in memory, i.e. 0xAARRGGBB read as a little-endian word.
// Rgb32 has the same layout with the fourth byte unused (read as opaque). Rgb24 stores
// blue, green, red with every row padded to a multiple of 4 bytes.
enum class PixelFormat { Argb32, Rgb32, Rgb24 };

int BytesPerPixel(PixelFormat format);

// Largest picture we decode or allocate: 2^28 pixels (about 268 megapixels, 1 GiB as
// 32-bit pixels). Anything bigger is refused before memory is reserved for it.
inline constexpr std::int64_t kMaxPixelCount = std::int64_t{1} << 28;

// True when a picture of this size can exist in this program: both sides positive and the
// pixel count within kMaxPixelCount. Computed in 64 bits so any int inputs are safe.
bool IsAcceptableSize(std::int64_t width, std::int64_t height);

// The smallest stride (bytes per row) of a layout; Rgb24 rows are padded to 4 bytes.
std::int64_t MinimumStride(std::int64_t width, PixelFormat format);

// A rectangular picture in one of the formats above. It either owns its memory (zeroed on
// creation, i.e. transparent black) or is a view over memory the caller owns and keeps
// alive; a view reads and writes that memory directly, so later writes to it show.
class Bitmap {
public:
    // Owning bitmap with zeroed pixels; null when the size is not acceptable or the memory
    // cannot be had.
    static std::unique_ptr<Bitmap> Create(int width, int height, PixelFormat format);
    // The same without zeroing, for a caller that writes every pixel straight away.
    static std::unique_ptr<Bitmap> CreateUninitialised(int width, int height, PixelFormat format);
    // View over caller memory of at least stride * height bytes; null on a bad size or a
    // stride smaller than a row.
    static std::unique_ptr<Bitmap> View(int width, int height, int stride, PixelFormat format,
                                        std::uint8_t* pixels);

    ~Bitmap();
    Bitmap(const Bitmap&) = delete;
    Bitmap& operator=(const Bitmap&) = delete;

    int Width() const { return m_width; }
    int Height() const { return m_height; }
    int Stride() const { return m_stride; }
    PixelFormat Format() const { return m_format; }
    bool OwnsPixels() const { return m_owned; }
    std::uint8_t* Bits() { return m_pixels; }
    const std::uint8_t* Bits() const { return m_pixels; }
    std::uint8_t* Row(int y) { return m_pixels + static_cast<std::ptrdiff_t>(y) * m_stride; }
    const std::uint8_t* Row(int y) const {
        return m_pixels + static_cast<std::ptrdiff_t>(y) * m_stride;
    }

    // Hands the pixel memory of an owning bitmap to the caller, who frees it with
    // FreePixels; the bitmap is left without pixels (0 x 0). Null for a view.
    std::uint8_t* ReleasePixels();

    // Straight ARGB of one pixel; formats without alpha read as opaque. Coordinates
    // outside the picture give std::nullopt.
    std::optional<std::uint32_t> GetPixel(int x, int y) const;

    // The EXIF orientation the decoder found in the file, if any. It describes the file,
    // not the pixels: turning the pixels upright leaves it as it was.
    std::optional<std::int16_t> ExifOrientation() const { return m_exifOrientation; }
    void SetExifOrientation(std::optional<std::int16_t> value) { m_exifOrientation = value; }

    // Whether every alpha byte is known to be 255 without reading them: the decoder says so
    // for a file that has no alpha at all (JPEG, a PNG without alpha or transparent colour).
    // False means only that nobody knows.
    bool KnownOpaque() const { return m_knownOpaque; }
    void SetKnownOpaque(bool opaque) { m_knownOpaque = opaque; }

    // The colour profile the pixels' numbers are in, if the file had one (and it was
    // usable); null means unknown, which is shown and written as sRGB.
    const std::shared_ptr<const ColorProfile>& Profile() const { return m_profile; }
    void SetProfile(std::shared_ptr<const ColorProfile> profile) { m_profile = std::move(profile); }

private:
    friend class BitmapRotator;

    Bitmap(int width, int height, int stride, PixelFormat format, std::uint8_t* pixels, bool owned);
    static std::unique_ptr<Bitmap> Allocate(int width, int height, PixelFormat format, bool zeroed);

    int m_width;
    int m_height;
    int m_stride;
    PixelFormat m_format;
    std::uint8_t* m_pixels;
    bool m_owned;
    std::optional<std::int16_t> m_exifOrientation;
    std::shared_ptr<const ColorProfile> m_profile;
    bool m_knownOpaque = false;
};

} // namespace mistrand::imaging
