#pragma once

#include "imaging/Bitmap.h"

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

namespace mistrand {

// The bytes of a holder's picture, in pixel memory (see imaging/PixelMemory.h). Growing
// leaves the new bytes uninitialised: the buffer is always overwritten whole right after it
// is sized, and zeroing 200 MB first would double the cost of installing a picture.
class PixelBytes {
public:
    PixelBytes() = default;
    PixelBytes(const PixelBytes& other);
    PixelBytes(PixelBytes&& other) noexcept { swap(other); }
    PixelBytes& operator=(PixelBytes other) noexcept {
        swap(other);
        return *this;
    }
    ~PixelBytes();

    // Takes over `bytes` bytes of pixel memory from AllocatePixels.
    void Adopt(std::uint8_t* pixels, std::size_t bytes);

    std::uint8_t* data() { return m_data; }
    const std::uint8_t* data() const { return m_data; }
    std::size_t size() const { return m_size; }
    bool empty() const { return m_size == 0; }
    std::uint8_t& operator[](std::size_t i) { return m_data[i]; }
    std::uint8_t operator[](std::size_t i) const { return m_data[i]; }
    // Shrinking keeps the memory; growing moves the bytes to a larger block. Throws
    // std::bad_alloc when the memory cannot be had.
    void resize(std::size_t bytes);
    void swap(PixelBytes& other) noexcept {
        std::swap(m_data, other.m_data);
        std::swap(m_size, other.m_size);
        std::swap(m_capacity, other.m_capacity);
    }
    friend bool operator==(const PixelBytes& a, const PixelBytes& b);

private:
    std::uint8_t* m_data = nullptr;
    std::size_t m_size = 0;
    std::size_t m_capacity = 0;
};

// One decoded picture as a pixel buffer the program owns, with a bitmap that is a view
// over that very buffer: the edge masks write alpha bytes straight into PixelData() and the
// composition draws the same memory through GetBitmap(), so no pixel is copied between
// them. Only the picture's own Load and Take calls size or move the buffer, and each makes
// the bitmap anew over it; what callers get can change the bytes, never their place.
//
// ARGB form: 4 bytes per pixel (blue, green, red, straight alpha), rows without gaps.
// RGB form (for writing formats without alpha): 3 bytes per pixel, rows padded to 4.
class SourcePicture {
public:
    SourcePicture() = default;
    explicit SourcePicture(const imaging::Bitmap* decoded);
    SourcePicture(const SourcePicture&) = delete;
    SourcePicture& operator=(const SourcePicture&) = delete;
    ~SourcePicture();

    // Fills the holder with the picture as straight ARGB. False when there is no picture
    // (null, as a failed decode leaves it) or its memory cannot be had; the holder then
    // has no bitmap and no pixels, never a stale picture.
    bool LoadArgb(const imaging::Bitmap* decoded);
    // Fills the holder with the picture's colour bytes in the RGB form, alpha dropped
    // (colours are not blended with anything). False as for LoadArgb.
    bool LoadRgb24(const imaging::Bitmap* decoded);
    // LoadArgb for a picture the holder may take apart: a decoded ARGB bitmap that owns
    // rows without gaps lends the holder its memory, so no copy of the picture is made.
    bool TakeArgb(std::unique_ptr<imaging::Bitmap> decoded);

    // The colour profile of the picture's numbers (the decoded picture's), or null.
    std::shared_ptr<const imaging::ColorProfile> Profile() const {
        return m_bitmap != nullptr ? m_bitmap->Profile() : nullptr;
    }

    // Byte offset of pixel (x, y)'s alpha in the ARGB form.
    std::size_t AlphaOffset(int x, int y) const {
        return static_cast<std::size_t>(y) * static_cast<std::size_t>(m_stride) +
               4 * static_cast<std::size_t>(x) + 3;
    }

    // Size of the picture in pixels; 0 x 0 when there is none.
    std::int32_t Width() const { return m_width; }
    std::int32_t Height() const { return m_height; }
    // Width x height; 0 means there is no picture.
    std::int32_t PixelCount() const { return m_pixelCount; }
    // Bytes from one row to the next in the current form.
    std::int32_t Stride() const { return m_stride; }

    // The bitmap over the pixel bytes, or null when there is no picture.
    imaging::Bitmap* GetBitmap() { return m_bitmap.get(); }
    const imaging::Bitmap* GetBitmap() const { return m_bitmap.get(); }
    // The pixel bytes, Stride() x Height() of them. The masks write the alpha bytes here.
    std::uint8_t* PixelData() { return m_pixels.data(); }
    const std::uint8_t* PixelData() const { return m_pixels.data(); }
    const PixelBytes& Bytes() const { return m_pixels; }

    // Whether the picture came with transparency of its own, which the masks overwrite in
    // the pixel bytes: it is kept in m_ownAlpha, one byte a pixel, rows without gaps.
    bool HasOwnAlpha() const { return !m_ownAlpha.empty(); }
    std::uint8_t OwnAlpha(int x, int y) const {
        return HasOwnAlpha() ? m_ownAlpha[static_cast<std::size_t>(y) * m_width + x] : 255;
    }
    // Row y of the picture's own alpha (m_width bytes), or null for a picture without
    // transparency.
    const std::uint8_t* OwnAlphaRow(int y) const {
        return HasOwnAlpha() ? m_ownAlpha.data() + static_cast<std::size_t>(y) * m_width : nullptr;
    }
    // Sets every alpha byte of the ARGB form to 255: a mask that leaves every pixel whole.
    void MakeAlphaOpaque();

private:
    bool FillArgb(const imaging::Bitmap* decoded);
    // Keeps the alpha bytes of the ARGB form in m_ownAlpha when any is below 255, else
    // keeps none: an opaque picture, the usual photo, costs no extra memory. A picture
    // known to be opaque (a JPEG) is not even read.
    void KeepOwnAlpha(bool knownOpaque);

    // While m_bitmap exists m_pixels is neither resized nor moved: the bitmap reads it.
    PixelBytes m_pixels;
    std::unique_ptr<imaging::Bitmap> m_bitmap;
    std::int32_t m_width = 0;
    std::int32_t m_height = 0;
    std::int32_t m_pixelCount = 0; // 0 means there is no picture
    std::int32_t m_stride = 0;
    PixelBytes m_ownAlpha;
};

} // namespace mistrand
