#include "imaging/PackedDib.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>

namespace imaging {
namespace {

using Bytes = std::span<const std::uint8_t>;

constexpr std::size_t kFileHeaderSize = 14;
constexpr std::uint32_t kInfoHeaderSize = 40;
// Where the three colour masks sit, counted from the start of the info header.
constexpr std::size_t kMasksOffset = 40;

constexpr std::uint32_t kBiRgb = 0;
constexpr std::uint32_t kBiBitfields = 3;

constexpr std::uint32_t kOpaque = 0xFF000000u;

// True when [offset, offset + length) lies inside `data`. Every offset and length here comes
// from the header, so the test is written so that it cannot wrap around.
bool Fits(Bytes data, std::uint64_t offset, std::uint64_t length) {
    return offset <= data.size() && length <= data.size() - offset;
}

// Callers check the range with Fits() (or a larger enclosing range) first.
std::uint16_t Read16(const std::uint8_t* p) {
    return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}

std::uint32_t Read32(const std::uint8_t* p) {
    return std::uint32_t{p[0]} | (std::uint32_t{p[1]} << 8) | (std::uint32_t{p[2]} << 16) |
           (std::uint32_t{p[3]} << 24);
}

// The info header and its later versions; other sizes (the 12-byte core header, the 64-byte
// variant of another system) have a different layout and are not read on this path.
bool IsKnownHeaderSize(std::uint32_t size) {
    return size == 40 || size == 52 || size == 56 || size == 108 || size == 124;
}

// One colour channel picked out of a 16- or 32-bit pixel by a contiguous mask and scaled to
// 8 bits with rounding, so that the largest value of any width gives 255 (a 5-bit 31 is 255,
// not 248) and wider channels are scaled down.
class Channel {
public:
    // False for a mask whose set bits are not contiguous.
    bool SetMask(std::uint32_t mask) {
        m_mask = mask;
        if (mask == 0) {
            m_shift = 0;
            m_max = 0;
            return true;
        }
        m_shift = static_cast<unsigned>(std::countr_zero(mask));
        m_max = mask >> m_shift;
        return (std::uint64_t{m_max} & (std::uint64_t{m_max} + 1)) == 0;
    }

    std::uint32_t Scale(std::uint32_t pixel) const {
        const std::uint32_t value = (pixel & m_mask) >> m_shift;
        if (m_max == 0xFF || m_max == 0) {
            return value;
        }
        return static_cast<std::uint32_t>((std::uint64_t{value} * 255 + m_max / 2) / m_max);
    }

private:
    std::uint32_t m_mask = 0;
    unsigned m_shift = 0;
    std::uint32_t m_max = 0;
};

struct Masks {
    Channel red;
    Channel green;
    Channel blue;

    std::uint32_t ToArgb(std::uint32_t pixel) const {
        return kOpaque | (red.Scale(pixel) << 16) | (green.Scale(pixel) << 8) | blue.Scale(pixel);
    }
};

// Number of colour-table entries between the header and the bits. The masks of a bit-field
// DIB take three entries' room after a 40-byte header; the larger headers hold the masks
// themselves, so counting three entries for them as well would put the start of the bits
// 12 bytes too late and shift the picture by a few pixels.
std::uint64_t ColourTableEntries(std::uint32_t headerSize, std::uint16_t bitCount,
                                 std::uint32_t compression, std::uint32_t clrUsed) {
    switch (bitCount) {
    case 1:
        return 2;
    case 4:
        return clrUsed != 0 ? clrUsed : 16;
    case 8:
        return clrUsed != 0 ? clrUsed : 256;
    case 16:
    case 32:
        if (compression == kBiBitfields && headerSize == kInfoHeaderSize) {
            return std::uint64_t{clrUsed} + 3;
        }
        return clrUsed;
    case 24:
        return clrUsed;
    default:
        return 0;
    }
}

void WriteArgb(std::uint8_t* out, std::uint32_t argb) {
    out[0] = static_cast<std::uint8_t>(argb);
    out[1] = static_cast<std::uint8_t>(argb >> 8);
    out[2] = static_cast<std::uint8_t>(argb >> 16);
    out[3] = static_cast<std::uint8_t>(argb >> 24);
}

void DecodeIndexedRow(const std::uint8_t* src, int width, int bitCount,
                      const std::array<std::uint32_t, 256>& palette, std::uint8_t* out) {
    const int perByte = 8 / bitCount;
    const unsigned valueMask = (1u << bitCount) - 1;
    for (int x = 0; x < width; ++x) {
        // The leftmost pixel is in the most significant bits of its byte.
        const int shift = (perByte - 1 - x % perByte) * bitCount;
        const unsigned index = (src[x / perByte] >> shift) & valueMask;
        WriteArgb(out + 4 * static_cast<std::ptrdiff_t>(x), palette[index]);
    }
}

void DecodeRow(const std::uint8_t* src, int width, int bitCount, const Masks& masks,
               const std::array<std::uint32_t, 256>& palette, std::uint8_t* out) {
    switch (bitCount) {
    case 1:
    case 4:
    case 8:
        DecodeIndexedRow(src, width, bitCount, palette, out);
        break;
    case 16:
        for (int x = 0; x < width; ++x) {
            WriteArgb(out + 4 * static_cast<std::ptrdiff_t>(x), masks.ToArgb(Read16(src + 2 * x)));
        }
        break;
    case 24:
        for (int x = 0; x < width; ++x) {
            const std::uint8_t* p = src + 3 * static_cast<std::ptrdiff_t>(x);
            std::uint8_t* o = out + 4 * static_cast<std::ptrdiff_t>(x);
            o[0] = p[0];
            o[1] = p[1];
            o[2] = p[2];
            o[3] = 0xFF;
        }
        break;
    case 32:
        for (int x = 0; x < width; ++x) {
            WriteArgb(out + 4 * static_cast<std::ptrdiff_t>(x),
                      masks.ToArgb(Read32(src + 4 * static_cast<std::ptrdiff_t>(x))));
        }
        break;
    default:
        break;
    }
}

} // namespace

std::unique_ptr<Bitmap> DecodePackedDib(std::span<const std::uint8_t> data) {
    Bytes dib = data;
    if (dib.size() >= kFileHeaderSize && dib[0] == 'B' && dib[1] == 'M') {
        // A packed DIB cannot start with these bytes: as a header size they read 19778.
        dib = dib.subspan(kFileHeaderSize);
    }
    if (!Fits(dib, 0, 4)) {
        return nullptr;
    }
    const std::uint32_t headerSize = Read32(dib.data());
    if (!IsKnownHeaderSize(headerSize) || !Fits(dib, 0, headerSize)) {
        return nullptr;
    }
    const std::uint8_t* header = dib.data();
    const auto width = static_cast<std::int32_t>(Read32(header + 4));
    const auto height = static_cast<std::int32_t>(Read32(header + 8));
    const std::uint16_t bitCount = Read16(header + 14);
    const std::uint32_t compression = Read32(header + 16);
    const std::uint32_t clrUsed = Read32(header + 32);

    // A negative height means the rows are stored from the top. Taken in 64 bits, as the
    // magnitude of INT32_MIN does not fit in 32.
    const bool topDown = height < 0;
    const std::int64_t rows = topDown ? -std::int64_t{height} : std::int64_t{height};
    if (!IsAcceptableSize(width, rows)) {
        return nullptr;
    }
    switch (bitCount) {
    case 1:
    case 4:
    case 8:
    case 24:
        if (compression != kBiRgb) {
            return nullptr;
        }
        break;
    case 16:
    case 32:
        if (compression != kBiRgb && compression != kBiBitfields) {
            return nullptr;
        }
        break;
    default:
        return nullptr;
    }

    const std::uint64_t tableEntries =
        ColourTableEntries(headerSize, bitCount, compression, clrUsed);
    const std::uint64_t tableBytes = 4 * tableEntries;
    if (!Fits(dib, headerSize, tableBytes)) {
        return nullptr;
    }
    const std::uint64_t bitsOffset = headerSize + tableBytes;
    // Width and rows are within kMaxPixelCount here, so neither product can overflow.
    const std::int64_t stride = (std::int64_t{width} * bitCount + 31) / 32 * 4;
    if (!Fits(dib, bitsOffset, static_cast<std::uint64_t>(stride * rows))) {
        return nullptr;
    }

    Masks masks;
    std::array<std::uint32_t, 256> palette;
    palette.fill(kOpaque); // indices beyond the table are black
    if (bitCount <= 8) {
        const std::uint64_t used = std::min<std::uint64_t>(tableEntries, 1u << bitCount);
        for (std::uint64_t i = 0; i < used; ++i) {
            const std::uint8_t* entry = header + headerSize + 4 * i;
            // Entries are blue, green, red, reserved; the reserved byte is not alpha.
            palette[i] = kOpaque | (std::uint32_t{entry[2]} << 16) |
                         (std::uint32_t{entry[1]} << 8) | entry[0];
        }
    } else if (compression == kBiBitfields) {
        // After a 40-byte header the masks are the first three table entries; the larger
        // headers (52 bytes and up) carry them at the same offset. Either way the range was
        // checked above, with the header or with the table.
        const std::uint8_t* at = header + kMasksOffset;
        if (!masks.red.SetMask(Read32(at)) || !masks.green.SetMask(Read32(at + 4)) ||
            !masks.blue.SetMask(Read32(at + 8))) {
            return nullptr;
        }
    } else if (bitCount == 16) {
        masks.red.SetMask(0x7C00);
        masks.green.SetMask(0x03E0);
        masks.blue.SetMask(0x001F);
    } else {
        masks.red.SetMask(0x00FF0000);
        masks.green.SetMask(0x0000FF00);
        masks.blue.SetMask(0x000000FF);
    }

    auto bitmap = Bitmap::CreateUninitialised(width, static_cast<int>(rows), PixelFormat::Argb32);
    if (!bitmap) {
        return nullptr;
    }
    const std::uint8_t* bits = dib.data() + bitsOffset;
    for (std::int64_t y = 0; y < rows; ++y) {
        const std::int64_t stored = topDown ? y : rows - 1 - y;
        DecodeRow(bits + stored * stride, width, bitCount, masks, palette,
                  bitmap->Row(static_cast<int>(y)));
    }
    return bitmap;
}

} // namespace imaging
