/*
 * Creates pixel memory or wraps the caller's, and tracks who frees it. Create and
 * CreateUninitialised share Allocate, which checks the size before reserving memory; View makes
 * the same check on memory it will not free. m_owned decides what the destructor does, and
 * ReleasePixels clears it when the memory changes hands.
 */
#include "imaging/Bitmap.h"

namespace mistrand::imaging {

int BytesPerPixel(PixelFormat format) {
    return format == PixelFormat::Rgb24 ? 3 : 4;
}

bool IsAcceptableSize(std::int64_t width, std::int64_t height) {
    // Two negative sides would multiply to a positive count, so signs are checked first.
    if (width <= 0 || height <= 0) {
        return false;
    }
    // Both factors are at most kMaxPixelCount here, so the product cannot overflow.
    return width <= kMaxPixelCount && height <= kMaxPixelCount && width * height <= kMaxPixelCount;
}

std::int64_t MinimumStride(std::int64_t width, PixelFormat format) {
    const std::int64_t row = width * BytesPerPixel(format);
    // Five Rgb24 pixels take 15 bytes and round up to 16; rows of 4-byte pixels are multiples of 4
    // already.
    return (row + 3) / 4 * 4;
}

Bitmap::Bitmap(int width, int height, int stride, PixelFormat format, std::uint8_t* pixels,
               bool owned)
    : m_width(width), m_height(height), m_stride(stride), m_format(format), m_pixels(pixels),
      m_owned(owned) {}

Bitmap::~Bitmap() {
    if (m_owned) {
        FreePixels(m_pixels);
    }
}

std::unique_ptr<Bitmap> Bitmap::Create(int width, int height, PixelFormat format) {
    return Allocate(width, height, format, true);
}

std::unique_ptr<Bitmap> Bitmap::CreateUninitialised(int width, int height, PixelFormat format) {
    return Allocate(width, height, format, false);
}

std::unique_ptr<Bitmap> Bitmap::Allocate(int width, int height, PixelFormat format, bool zeroed) {
    if (!IsAcceptableSize(width, height)) {
        return nullptr;
    }
    const std::int64_t stride = MinimumStride(width, format);
    std::uint8_t* pixels = AllocatePixels(static_cast<std::size_t>(stride * height), zeroed);
    if (pixels == nullptr) {
        return nullptr;
    }
    // The size check keeps the stride within 2^30 bytes, so it fits an int.
    return std::unique_ptr<Bitmap>(
        new Bitmap(width, height, static_cast<int>(stride), format, pixels, true));
}

std::unique_ptr<Bitmap> Bitmap::View(int width, int height, int stride, PixelFormat format,
                                     std::uint8_t* pixels) {
    // The stride is compared with the unpadded row, so a view may have tightly packed Rgb24 rows.
    // A negative stride fails here too.
    if (pixels == nullptr || !IsAcceptableSize(width, height) ||
        stride < std::int64_t{width} * BytesPerPixel(format)) {
        return nullptr;
    }
    return std::unique_ptr<Bitmap>(new Bitmap(width, height, stride, format, pixels, false));
}

std::uint8_t* Bitmap::ReleasePixels() {
    if (!m_owned) {
        return nullptr;
    }
    std::uint8_t* pixels = m_pixels;
    m_pixels = nullptr;
    m_owned = false;
    // With both sides 0, GetPixel turns down every coordinate and never reaches the null pointer.
    m_width = m_height = m_stride = 0;
    return pixels;
}

std::optional<std::uint32_t> Bitmap::GetPixel(int x, int y) const {
    if (x < 0 || y < 0 || x >= m_width || y >= m_height) {
        return std::nullopt;
    }
    const std::uint8_t* p = Row(y) + static_cast<std::ptrdiff_t>(x) * BytesPerPixel(m_format);
    const std::uint32_t alpha = m_format == PixelFormat::Argb32 ? p[3] : 0xFFu;
    // Rgb24 bytes 10, 20, 30 (hex) give 0xFF302010. The operands are unsigned 32-bit before
    // shifting, so an alpha of 128 or more does not run into a sign bit.
    return alpha << 24 | std::uint32_t{p[2]} << 16 | std::uint32_t{p[1]} << 8 | p[0];
}

} // namespace mistrand::imaging
