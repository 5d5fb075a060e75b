/*
 * Turns or mirrors a bitmap by one of eight combinations of rotation and mirror. RotateFlip is the
 * entry: mirrors and half turns are done in place by swapping pixels and rows, while quarter turns
 * go through QuarterTurn, which fills a second buffer at the positions Mapping gives and then
 * changes the bitmap's size and stride. A false result leaves the bitmap as it was.
 * UprightRotation turns an orientation number into the type to pass to RotateFlip.
 */
#include "imaging/Drawing.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace mistrand::imaging {

// Needs to swap a bitmap's size and memory after a quarter turn.
class BitmapRotator {
public:
    static bool QuarterTurn(Bitmap& bitmap, RotateFlipType type);
};

namespace {

// Where the source pixel (x, y) of a w by h picture lands. Rotations are clockwise and
// the mirror is applied after the rotation.
struct Mapping {
    RotateFlipType type;
    int w;
    int h;

    // For quarter turns the result lies in an h by w picture. In a 3 by 2 picture,
    // Rotate90FlipNone sends the top right pixel (2, 0) to (1, 2), the bottom right of the 2 by 3
    // result.
    std::pair<int, int> operator()(int x, int y) const {
        switch (type) {
        case RotateFlipType::RotateNoneFlipNone:
            return {x, y};
        case RotateFlipType::Rotate90FlipNone:
            return {h - 1 - y, x};
        case RotateFlipType::Rotate180FlipNone:
            return {w - 1 - x, h - 1 - y};
        case RotateFlipType::Rotate270FlipNone:
            return {y, w - 1 - x};
        case RotateFlipType::RotateNoneFlipX:
            return {w - 1 - x, y};
        case RotateFlipType::Rotate90FlipX:
            return {y, x};
        case RotateFlipType::Rotate180FlipX:
            return {x, h - 1 - y};
        case RotateFlipType::Rotate270FlipX:
            return {h - 1 - y, w - 1 - x};
        }
        return {x, y};
    }
};

// Relies on the enum's numbering: the 90 and 270 degree members must keep odd values.
bool IsQuarterTurn(RotateFlipType type) {
    return static_cast<int>(type) % 2 == 1;
}

// Swaps pixels from both ends until the pointers meet. With width 5 and bpp 3, offsets 0 and 12
// swap, then 3 and 9, and the middle pixel at 6 stays. The temporary limits bpp to 4.
void ReverseRow(std::uint8_t* row, int width, int bpp) {
    std::uint8_t* a = row;
    std::uint8_t* b = row + static_cast<std::ptrdiff_t>(width - 1) * bpp;
    std::uint8_t tmp[4];
    for (; a < b; a += bpp, b -= bpp) {
        std::memcpy(tmp, a, bpp);
        std::memcpy(a, b, bpp);
        std::memcpy(b, tmp, bpp);
    }
}

// The rows must be different, since swap_ranges needs ranges that do not overlap. Padding after
// the pixels is left alone.
void SwapRows(Bitmap& bitmap, int y1, int y2) {
    std::swap_ranges(bitmap.Row(y1),
                     bitmap.Row(y1) + static_cast<std::ptrdiff_t>(bitmap.Width()) *
                                          BytesPerPixel(bitmap.Format()),
                     bitmap.Row(y2));
}

} // namespace

bool BitmapRotator::QuarterTurn(Bitmap& bitmap, RotateFlipType type) {
    const int w = bitmap.Width();
    const int h = bitmap.Height();
    const int bpp = BytesPerPixel(bitmap.Format());
    // The old height is the new width, so the stride is computed from h and the buffer holds w
    // rows.
    const std::int64_t newStride = MinimumStride(h, bitmap.Format());
    const std::size_t newBytes = static_cast<std::size_t>(newStride) * static_cast<std::size_t>(w);
    std::uint8_t* turned = AllocatePixels(newBytes);
    if (turned == nullptr) {
        return false;
    }
    const Mapping map{type, w, h};
    // Tiles keep both the rows read and the rows written in cache.
    constexpr int kTile = 64;
    for (int ty = 0; ty < h; ty += kTile) {
        for (int tx = 0; tx < w; tx += kTile) {
            for (int y = ty; y < std::min(h, ty + kTile); ++y) {
                const std::uint8_t* src = bitmap.Row(y);
                for (int x = tx; x < std::min(w, tx + kTile); ++x) {
                    const auto [nx, ny] = map(x, y);
                    std::memcpy(turned + ny * newStride + static_cast<std::ptrdiff_t>(nx) * bpp,
                                src + static_cast<std::ptrdiff_t>(x) * bpp, bpp);
                }
            }
        }
    }
    // The old pixels may be released only now, after the loop has read them all.
    if (bitmap.m_owned) {
        FreePixels(bitmap.m_pixels);
        bitmap.m_pixels = turned;
    } else {
        // A view keeps its caller's memory; the turned layout must fit in it.
        const std::size_t available =
            static_cast<std::size_t>(bitmap.m_stride) * static_cast<std::size_t>(h);
        if (newBytes > available) {
            FreePixels(turned);
            return false;
        }
        std::memcpy(bitmap.m_pixels, turned, newBytes);
        FreePixels(turned);
    }
    // Size and stride change together, and only once the pixels are in place, so neither failure
    // return leaves a half-changed bitmap.
    bitmap.m_width = h;
    bitmap.m_height = w;
    bitmap.m_stride = static_cast<int>(newStride);
    return true;
}

// Orientation 1 and numbers outside 2 to 8 need no turn.
RotateFlipType UprightRotation(std::int16_t orientation) {
    switch (orientation) {
    case 2:
        return RotateFlipType::RotateNoneFlipX;
    case 3:
        return RotateFlipType::Rotate180FlipNone;
    case 4:
        return RotateFlipType::Rotate180FlipX;
    case 5:
        return RotateFlipType::Rotate90FlipX;
    case 6:
        return RotateFlipType::Rotate90FlipNone;
    case 7:
        return RotateFlipType::Rotate270FlipX;
    case 8:
        return RotateFlipType::Rotate270FlipNone;
    default:
        return RotateFlipType::RotateNoneFlipNone;
    }
}

bool RotateFlip(Bitmap& bitmap, RotateFlipType type) {
    const int bpp = BytesPerPixel(bitmap.Format());
    switch (type) {
    case RotateFlipType::RotateNoneFlipNone:
        return true;
    case RotateFlipType::RotateNoneFlipX:
        for (int y = 0; y < bitmap.Height(); ++y) {
            ReverseRow(bitmap.Row(y), bitmap.Width(), bpp);
        }
        return true;
    case RotateFlipType::Rotate180FlipX:
        for (int y = 0; y < bitmap.Height() / 2; ++y) {
            SwapRows(bitmap, y, bitmap.Height() - 1 - y);
        }
        return true;
    // Reversing the row order and then each row makes a half turn: in a 3 by 2 picture (0, 0) goes
    // to (0, 1), then to (2, 1). With an odd height the middle row is only reversed.
    case RotateFlipType::Rotate180FlipNone:
        for (int y = 0; y < bitmap.Height() / 2; ++y) {
            SwapRows(bitmap, y, bitmap.Height() - 1 - y);
        }
        for (int y = 0; y < bitmap.Height(); ++y) {
            ReverseRow(bitmap.Row(y), bitmap.Width(), bpp);
        }
        return true;
    default:
        break;
    }
    // An even value that matched no case above is not a known type.
    if (!IsQuarterTurn(type)) {
        return false;
    }
    return BitmapRotator::QuarterTurn(bitmap, type);
}

} // namespace mistrand::imaging
