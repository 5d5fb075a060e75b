#pragma once

#include "imaging/Bitmap.h"

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

// Like std::allocator, but growing a vector leaves the new bytes uninitialised: the
// pixel buffer is always overwritten whole right after it is sized, and zeroing 100 MB
// first would double the cost of installing a picture.
template <class T>
struct UninitialisedAllocator : std::allocator<T> {
    template <class U>
    struct rebind {
        using other = UninitialisedAllocator<U>;
    };
    UninitialisedAllocator() = default;
    template <class U>
    UninitialisedAllocator(const UninitialisedAllocator<U>&) noexcept {}
    template <class U>
    void construct(U* p) noexcept {
        ::new (static_cast<void*>(p)) U;
    }
    template <class U, class... Args>
    void construct(U* p, Args&&... args) {
        ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
    }
};

using PixelBytes = std::vector<std::uint8_t, UninitialisedAllocator<std::uint8_t>>;

// One decoded picture as a pixel buffer the program owns, with a bitmap that is a view
// over that very buffer: the edge masks write alpha bytes straight into m_pixels and the
// composition draws the same memory through m_bitmap, so no pixel is copied between them.
//
// ARGB form: 4 bytes per pixel (blue, green, red, straight alpha), rows without gaps.
// RGB form (for writing formats without alpha): 3 bytes per pixel, rows padded to 4.
class CBitmapHolder {
public:
    CBitmapHolder() = default;
    explicit CBitmapHolder(const imaging::Bitmap* decoded);
    CBitmapHolder(const CBitmapHolder&) = delete;
    CBitmapHolder& operator=(const CBitmapHolder&) = delete;
    virtual ~CBitmapHolder();

    // Fills the holder with the picture as straight ARGB. False when there is no picture
    // (null, as a failed decode leaves it) or its memory cannot be had; the holder then
    // has no bitmap and no pixels, never a stale picture.
    bool LoadArgb(const imaging::Bitmap* decoded);
    // Fills the holder with the picture's colour bytes in the RGB form, alpha dropped
    // (colours are not blended with anything). False as for LoadArgb.
    bool LoadRgb24(const imaging::Bitmap* decoded);

    // Byte offset of pixel (x, y)'s alpha in the ARGB form.
    std::size_t AlphaOffset(int x, int y) const {
        return static_cast<std::size_t>(y) * static_cast<std::size_t>(m_stride) +
               4 * static_cast<std::size_t>(x) + 3;
    }

    // While m_bitmap exists m_pixels is neither resized nor moved: the bitmap reads it.
    PixelBytes m_pixels;
    std::unique_ptr<imaging::Bitmap> m_bitmap;
    std::int32_t m_width = 0;
    std::int32_t m_height = 0;
    std::int32_t m_pixelCount = 0; // 0 means there is no picture
    std::int32_t m_stride = 0;

private:
    bool FillArgb(const imaging::Bitmap* decoded);
};
