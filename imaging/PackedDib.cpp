#include "imaging/PackedDib.h"

#include "imaging/BmpFormat.h"
#include "imaging/CodecBackends.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <optional>

namespace mistrand::imaging {
namespace {

using Bytes = std::span<const std::uint8_t>;
using detail::DibReadOptions;
using Palette = std::array<std::uint32_t, 256>;

// The smallest header with colour-space fields: from here on an alpha mask is honoured.
constexpr std::uint32_t kAlphaHeaderSize = bmp::kV4HeaderSize;

constexpr std::uint32_t kOpaque = 0xFF000000u;

// True when [offset, offset + length) lies inside `data`. Every offset and length here comes
// from the header, so the test is written so that it cannot wrap around.
bool Fits(std::uint64_t size, std::uint64_t offset, std::uint64_t length) {
    return offset <= size && length <= size - offset;
}

// Callers check the range with Fits() (or a larger enclosing range) first.
std::uint16_t Read16(const std::uint8_t* p) {
    return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}

std::uint32_t Read32(const std::uint8_t* p) {
    return std::uint32_t{p[0]} | (std::uint32_t{p[1]} << 8) | (std::uint32_t{p[2]} << 16) |
           (std::uint32_t{p[3]} << 24);
}

// The info header and its later versions. Other sizes (the 64-byte variant of another
// system, and anything unknown) have a different or unknown layout.
bool IsKnownHeaderSize(std::uint32_t size) {
    return size == bmp::kInfoHeaderSize || size == bmp::kV2HeaderSize ||
           size == bmp::kV3HeaderSize || size == bmp::kV4HeaderSize || size == bmp::kV5HeaderSize;
}

// One channel picked out of a 16- or 32-bit pixel by a contiguous mask and scaled to 8 bits
// with rounding, so that the largest value of any width gives 255 (a 5-bit 31 is 255, not
// 248) and wider channels are scaled down.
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
    Channel alpha;
    bool hasAlpha = false;

    std::uint32_t ToArgb(std::uint32_t pixel) const {
        const std::uint32_t a = hasAlpha ? alpha.Scale(pixel) << 24 : kOpaque;
        return a | (red.Scale(pixel) << 16) | (green.Scale(pixel) << 8) | blue.Scale(pixel);
    }
};

// Number of colour-table entries between the info header and the bits. The masks of a
// bit-field DIB take three entries' room after a 40-byte header; the larger headers hold the
// masks themselves, so counting three entries for them as well would put the start of the
// bits 12 bytes too late and shift the picture by a few pixels.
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
        if (compression == bmp::kBitfields && headerSize == bmp::kInfoHeaderSize) {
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

void DecodeIndexedRow(const std::uint8_t* src, int width, int bitCount, const Palette& palette,
                      std::uint8_t* out) {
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
               const Palette& palette, std::uint8_t* out) {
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

enum class RleOutcome { kWhole, kEndsEarly, kOutside };

// Follows an RLE8 or RLE4 stream over a picture stored from the bottom row up. With `out`
// null it only checks the stream, so that a damaged one is refused before pixel memory is
// reserved for it; otherwise it writes the pixels the stream codes and leaves the others.
// Every code is checked against the bytes left and the picture's edges before it is used.
RleOutcome WalkRle(Bytes stream, std::int64_t width, std::int64_t rows, int bitCount,
                   const Palette& palette, Bitmap* out) {
    std::size_t at = 0;
    std::int64_t x = 0;
    std::int64_t y = 0; // stored row: 0 is the bottom of the picture
    // Some encoders (ImageMagick among them) compress each row with the padding of its
    // 32-bit stride: a run or literal into that padding is cut at the picture's edge.
    // Beyond the padding it is damage (BMP Suite's bad RLE files run 45 pixels further).
    const std::int64_t paddedWidth = (width * bitCount + 31) / 32 * 32 / bitCount;
    const auto put = [&](std::int64_t column, unsigned index) {
        if (column < width) {
            std::uint8_t* row = out->Row(static_cast<int>(rows - 1 - y));
            WriteArgb(row + 4 * column, palette[index]);
        }
    };
    for (;;) {
        if (stream.size() - at < 2) {
            // Without its end-of-bitmap code a stream may have been cut anywhere.
            return RleOutcome::kEndsEarly;
        }
        const unsigned count = stream[at];
        const unsigned code = stream[at + 1];
        at += 2;
        if (count > 0) {
            // A run of `count` pixels; at 4 bits the two indices of `code` alternate.
            if (y >= rows || std::int64_t{count} > paddedWidth - x) {
                return RleOutcome::kOutside;
            }
            if (out != nullptr) {
                for (unsigned i = 0; i < count; ++i) {
                    const unsigned index =
                        bitCount == 8 ? code : (i % 2 == 0 ? code >> 4 : code & 0x0F);
                    put(x + i, index);
                }
            }
            x += count;
        } else if (code == 0) { // end of line
            if (y >= rows) {
                return RleOutcome::kOutside;
            }
            x = 0;
            ++y;
        } else if (code == 1) { // end of bitmap
            return RleOutcome::kWhole;
        } else if (code == 2) { // move right and up by the next two bytes
            if (stream.size() - at < 2) {
                return RleOutcome::kEndsEarly;
            }
            const unsigned dx = stream[at];
            const unsigned dy = stream[at + 1];
            at += 2;
            if (x + std::int64_t{dx} > width || std::int64_t{dy} > rows - y) {
                return RleOutcome::kOutside;
            }
            x += dx;
            y += dy;
        } else {
            // `code` literal pixels, padded to a whole number of 16-bit words.
            const std::size_t bytes = bitCount == 8 ? code : (code + 1) / 2;
            const std::size_t padded = bytes + bytes % 2;
            if (stream.size() - at < padded) {
                return RleOutcome::kEndsEarly;
            }
            if (y >= rows || std::int64_t{code} > paddedWidth - x) {
                return RleOutcome::kOutside;
            }
            if (out != nullptr) {
                const std::uint8_t* literal = stream.data() + at;
                for (unsigned i = 0; i < code; ++i) {
                    const unsigned index =
                        bitCount == 8 ? literal[i]
                                      : (i % 2 == 0 ? literal[i / 2] >> 4 : literal[i / 2] & 0x0F);
                    put(x + i, index);
                }
            }
            x += code;
            at += padded;
        }
    }
}

constexpr const char* kEndsInHeaders = "damaged BMP: the file ends inside its headers";
constexpr const char* kBitsInHeaders =
    "damaged BMP: its pixels would start inside its headers or colour table";

// Each step of the reader gives false when it refuses the data, with `reason` saying why.
bool Refuse(std::string& reason, std::string why) {
    reason = std::move(why);
    return false;
}

// The header fields the reader goes by, as stored.
struct DibHeader {
    // From the start of the info header: all of the data when it is read whole, otherwise
    // at least the headers and the first 256 entries of the colour table (or up to the end
    // of the data, when it is shorter). Every check goes by `dibSize`.
    Bytes dib;
    std::uint64_t dibSize = 0; // from the start of the info header to the end of the data
    // The file header's offset of the pixel bits, counted from the start of `dib`.
    std::optional<std::uint64_t> declaredBits;
    std::uint32_t size = 0; // of the info header
    bool core = false;
    std::int64_t width = 0;
    std::int64_t height = 0;
    std::uint16_t bitCount = 0;
    std::uint32_t compression = bmp::kUncompressed;
    std::uint32_t clrUsed = 0;

    // A negative height means the rows are stored from the top. The row count is taken in
    // 64 bits, as the magnitude of INT32_MIN does not fit in 32.
    bool TopDown() const { return height < 0; }
    std::int64_t Rows() const { return TopDown() ? -height : height; }
    bool Rle() const { return compression == bmp::kRle8 || compression == bmp::kRle4; }
    // Bytes per stored row of uncompressed bits. Once CheckFormat has passed, width and rows
    // are within kMaxPixelCount, so neither this nor its product with the rows can overflow.
    std::int64_t Stride() const { return (width * bitCount + 31) / 32 * 4; }
};

// Where the colour table and the pixel bits sit, counted from the start of the info header.
// The table starts right after the header.
struct DibLayout {
    std::uint64_t entrySize = 0;
    std::uint64_t tableEntries = 0;
    std::uint64_t bitsOffset = 0;
};

// Reads the file header (when the options say there is one) and the fields of the info
// header, refusing headers of a kind we do not read or that the data cuts short.
bool ReadHeader(Bytes data, std::uint64_t size, const DibReadOptions& options, DibHeader& header,
                std::string& reason) {
    header.dib = data;
    header.dibSize = size;
    if (options.fileHeader) {
        if (size < bmp::kFileHeaderSize) {
            return Refuse(reason, kEndsInHeaders);
        }
        const std::uint32_t fileBitsOffset = Read32(data.data() + bmp::kBitsOffsetField);
        if (fileBitsOffset < bmp::kFileHeaderSize) {
            return Refuse(reason, kBitsInHeaders);
        }
        header.declaredBits = fileBitsOffset - bmp::kFileHeaderSize;
        header.dib = data.subspan(bmp::kFileHeaderSize);
        header.dibSize = size - bmp::kFileHeaderSize;
    }
    if (!Fits(header.dibSize, 0, 4)) {
        return Refuse(reason, kEndsInHeaders);
    }
    header.size = Read32(header.dib.data());
    header.core = options.coreHeader && header.size == bmp::kCoreHeaderSize;
    if (!header.core && !IsKnownHeaderSize(header.size)) {
        return Refuse(reason, "unsupported BMP header size " + std::to_string(header.size));
    }
    if (!Fits(header.dibSize, 0, header.size)) {
        return Refuse(reason, kEndsInHeaders);
    }
    const std::uint8_t* fields = header.dib.data();
    if (header.core) {
        // The core header's sizes are unsigned 16-bit; its rows are always bottom-up.
        header.width = Read16(fields + bmp::kCoreWidthField);
        header.height = Read16(fields + bmp::kCoreHeightField);
        header.bitCount = Read16(fields + bmp::kCoreBitCountField);
    } else {
        header.width = static_cast<std::int32_t>(Read32(fields + bmp::kWidthField));
        header.height = static_cast<std::int32_t>(Read32(fields + bmp::kHeightField));
        header.bitCount = Read16(fields + bmp::kBitCountField);
        header.compression = Read32(fields + bmp::kCompressionField);
        header.clrUsed = Read32(fields + bmp::kColoursUsedField);
    }
    return true;
}

// Refuses a picture whose size, depth or compression we do not decode, or whose size is
// over the pixel limit.
bool CheckFormat(const DibHeader& header, const DibReadOptions& options, std::string& reason) {
    const std::int64_t width = header.width;
    const std::int64_t rows = header.Rows();
    if (width <= 0 || rows == 0) {
        return Refuse(reason, "damaged BMP: it claims " + std::to_string(width) + " x " +
                                  std::to_string(header.height) + " pixels");
    }
    if (!IsAcceptableSize(width, rows)) {
        return Refuse(reason, "the BMP claims " + std::to_string(width) + " x " +
                                  std::to_string(rows) + " pixels, more than the limit of " +
                                  std::to_string(kMaxPixelCount));
    }
    const std::uint16_t bitCount = header.bitCount;
    const bool knownDepth = header.core
                                ? bitCount == 1 || bitCount == 4 || bitCount == 8 || bitCount == 24
                                : bitCount == 1 || bitCount == 4 || bitCount == 8 ||
                                      bitCount == 16 || bitCount == 24 || bitCount == 32;
    if (!knownDepth) {
        return Refuse(reason, "unsupported BMP bit depth " + std::to_string(bitCount));
    }
    const std::uint32_t compression = header.compression;
    bool compressionFits = false;
    switch (compression) {
    case bmp::kUncompressed:
        compressionFits = true;
        break;
    case bmp::kRle8:
        compressionFits = options.rle && bitCount == 8;
        break;
    case bmp::kRle4:
        compressionFits = options.rle && bitCount == 4;
        break;
    case bmp::kBitfields:
        compressionFits = bitCount == 16 || bitCount == 32;
        break;
    default:
        return Refuse(reason, "unsupported BMP compression " + std::to_string(compression));
    }
    if (!compressionFits) {
        return Refuse(reason, "unsupported BMP compression " + std::to_string(compression) +
                                  " at " + std::to_string(bitCount) + " bits per pixel");
    }
    if (header.Rle() && header.TopDown()) {
        // Compressed rows only run bottom-up; a negative height here is not a picture.
        return Refuse(reason, "damaged BMP: compressed rows stored from the top");
    }
    return true;
}

// Finds the colour table and the start of the bits, refusing a table the data cuts short
// and a file header's bits offset that points into the table or past the data.
bool LocateBits(const DibHeader& header, DibLayout& layout, std::string& reason) {
    layout.entrySize = header.core ? bmp::kCoreTableEntrySize : bmp::kTableEntrySize;
    layout.tableEntries =
        header.core
            ? (header.bitCount <= 8 ? std::uint64_t{1} << header.bitCount : 0)
            : ColourTableEntries(header.size, header.bitCount, header.compression, header.clrUsed);
    const std::uint64_t tableBytes = layout.entrySize * layout.tableEntries;
    if (!Fits(header.dibSize, header.size, tableBytes)) {
        return Refuse(reason, "damaged BMP: the file ends inside its colour table");
    }
    layout.bitsOffset = header.size + tableBytes;
    if (header.declaredBits) {
        if (*header.declaredBits < layout.bitsOffset) {
            return Refuse(reason, kBitsInHeaders);
        }
        if (*header.declaredBits > header.dibSize) {
            return Refuse(reason, "damaged BMP: its pixels would start past the end of the file");
        }
        layout.bitsOffset = *header.declaredBits;
    }
    return true;
}

// The colours of an indexed DIB; indices beyond its table are black. Pictures of more than
// 8 bits per pixel do not use the palette, which is then all black.
Palette ReadPalette(const DibHeader& header, const DibLayout& layout) {
    Palette palette;
    palette.fill(kOpaque);
    if (header.bitCount > 8) {
        return palette;
    }
    const std::uint64_t used = std::min<std::uint64_t>(layout.tableEntries, 1u << header.bitCount);
    for (std::uint64_t i = 0; i < used; ++i) {
        const std::uint8_t* entry = header.dib.data() + header.size + layout.entrySize * i;
        // Entries are blue, green, red (and a reserved byte, which is not alpha).
        palette[i] =
            kOpaque | (std::uint32_t{entry[2]} << 16) | (std::uint32_t{entry[1]} << 8) | entry[0];
    }
    return palette;
}

// The channel masks of a 16-, 24- or 32-bit DIB: those of its header for bit-field data,
// otherwise the fixed 5-5-5 or 8-8-8 layout. Refuses masks whose bits are not contiguous.
bool ReadMasks(const DibHeader& header, const DibReadOptions& options, Masks& masks,
               std::string& reason) {
    if (header.compression != bmp::kBitfields) {
        if (header.bitCount == 16) {
            masks.red.SetMask(0x7C00);
            masks.green.SetMask(0x03E0);
            masks.blue.SetMask(0x001F);
        } else {
            masks.red.SetMask(0x00FF0000);
            masks.green.SetMask(0x0000FF00);
            masks.blue.SetMask(0x000000FF);
        }
        return true;
    }
    // After a 40-byte header the masks are the first three table entries; the larger headers
    // (52 bytes and up) carry them at the same offset. Either way LocateBits has checked the
    // range, with the header or with the table.
    const std::uint8_t* at = header.dib.data() + bmp::kMasksField;
    bool contiguous = masks.red.SetMask(Read32(at)) && masks.green.SetMask(Read32(at + 4)) &&
                      masks.blue.SetMask(Read32(at + 8));
    if (options.alpha && header.bitCount == 32 && header.size >= kAlphaHeaderSize) {
        const std::uint32_t alphaMask = Read32(header.dib.data() + bmp::kAlphaMaskField);
        contiguous = contiguous && masks.alpha.SetMask(alphaMask);
        masks.hasAlpha = alphaMask != 0;
    }
    if (!contiguous) {
        return Refuse(reason, "damaged BMP: a colour mask whose bits are not contiguous");
    }
    return true;
}

constexpr const char* kEndsInPixels = "damaged BMP: the file ends before its pixels";

// Whether the data holds every stored row of uncompressed bits.
bool RowsFit(const DibHeader& header, const DibLayout& layout) {
    return Fits(header.dibSize, layout.bitsOffset,
                static_cast<std::uint64_t>(header.Stride() * header.Rows()));
}

// Refuses bits the data cuts short, and an RLE stream that is damaged, before any pixel
// memory is reserved.
bool CheckBits(const DibHeader& header, const DibLayout& layout, Bytes bits, const Palette& palette,
               std::string& reason) {
    if (header.Rle()) {
        switch (WalkRle(bits, header.width, header.Rows(), header.bitCount, palette, nullptr)) {
        case RleOutcome::kWhole:
            break;
        case RleOutcome::kEndsEarly:
            return Refuse(reason, kEndsInPixels);
        case RleOutcome::kOutside:
            return Refuse(reason, "damaged BMP: its compressed pixels run outside the picture");
        }
    } else if (!RowsFit(header, layout)) {
        return Refuse(reason, kEndsInPixels);
    }
    return true;
}

// Writes every pixel of `out`, which has the picture's size, from bits CheckBits accepted.
void DecodeRows(const DibHeader& header, Bytes bits, const Masks& masks, const Palette& palette,
                Bitmap& out) {
    const std::int64_t rows = header.Rows();
    if (header.Rle()) {
        for (int y = 0; y < out.Height(); ++y) {
            std::uint8_t* row = out.Row(y);
            for (int x = 0; x < out.Width(); ++x) {
                WriteArgb(row + 4 * static_cast<std::ptrdiff_t>(x), kOpaque);
            }
        }
        WalkRle(bits, header.width, rows, header.bitCount, palette, &out);
        return;
    }
    const std::int64_t stride = header.Stride();
    for (std::int64_t y = 0; y < rows; ++y) {
        const std::int64_t stored = header.TopDown() ? y : rows - 1 - y;
        DecodeRow(bits.data() + stored * stride, static_cast<int>(header.width), header.bitCount,
                  masks, palette, out.Row(static_cast<int>(y)));
    }
}

// Everything before the bits: the headers, the layout, the colours and the masks, each
// checked as the steps above check them.
bool ReadHeaders(Bytes head, std::uint64_t size, const DibReadOptions& options, DibHeader& header,
                 DibLayout& layout, Palette& palette, Masks& masks, std::string& reason) {
    if (!ReadHeader(head, size, options, header, reason) || !CheckFormat(header, options, reason) ||
        !LocateBits(header, layout, reason)) {
        return false;
    }
    palette = ReadPalette(header, layout);
    return header.bitCount <= 8 || ReadMasks(header, options, masks, reason);
}

} // namespace

namespace detail {

struct DibRowLayout::State {
    DibHeader header;
    DibLayout layout;
    Palette palette{};
    Masks masks;
    std::uint64_t dibStart = 0; // where the info header starts in the data
};

DibRowLayout::DibRowLayout() : m_state(std::make_unique<State>()) {}

DibRowLayout::~DibRowLayout() = default;

bool DibRowLayout::Read(std::span<const std::uint8_t> head, std::uint64_t size,
                        const DibReadOptions& options, std::string& reason) {
    State& state = *m_state;
    if (head.size() < std::min<std::uint64_t>(size, kHeadBytes)) {
        return Refuse(reason, kEndsInHeaders);
    }
    if (!ReadHeaders(head, size, options, state.header, state.layout, state.palette, state.masks,
                     reason)) {
        return false;
    }
    state.header.dib = {}; // the head need not outlive this call
    state.dibStart = options.fileHeader ? bmp::kFileHeaderSize : 0;
    if (!state.header.Rle() && !RowsFit(state.header, state.layout)) {
        return Refuse(reason, kEndsInPixels);
    }
    return true;
}

bool DibRowLayout::Compressed() const {
    return m_state->header.Rle();
}

int DibRowLayout::Width() const {
    return static_cast<int>(m_state->header.width);
}

int DibRowLayout::Height() const {
    return static_cast<int>(m_state->header.Rows());
}

bool DibRowLayout::HasAlpha() const {
    return m_state->masks.hasAlpha;
}

std::size_t DibRowLayout::RowBytes() const {
    return static_cast<std::size_t>(m_state->header.Stride());
}

std::uint64_t DibRowLayout::RowOffset(int y) const {
    const State& state = *m_state;
    const std::int64_t stored = state.header.TopDown() ? y : state.header.Rows() - 1 - y;
    return state.dibStart + state.layout.bitsOffset +
           static_cast<std::uint64_t>(stored * state.header.Stride());
}

void DibRowLayout::DecodeRow(const std::uint8_t* stored, std::uint8_t* out) const {
    const State& state = *m_state;
    imaging::DecodeRow(stored, static_cast<int>(state.header.width), state.header.bitCount,
                       state.masks, state.palette, out);
}

std::unique_ptr<Bitmap> ReadDib(Bytes data, const DibReadOptions& options, std::string& reason) {
    DibHeader header;
    DibLayout layout;
    Palette palette;
    Masks masks;
    if (!ReadHeaders(data, data.size(), options, header, layout, palette, masks, reason)) {
        return nullptr;
    }
    const Bytes bits = header.dib.subspan(static_cast<std::size_t>(layout.bitsOffset));
    if (!CheckBits(header, layout, bits, palette, reason)) {
        return nullptr;
    }

    auto bitmap = Bitmap::CreateUninitialised(static_cast<int>(header.width),
                                              static_cast<int>(header.Rows()), PixelFormat::Argb32);
    if (!bitmap) {
        reason = "not enough memory for the picture";
        return nullptr;
    }
    DecodeRows(header, bits, masks, palette, *bitmap);
    return bitmap;
}

} // namespace detail

std::unique_ptr<Bitmap> DecodePackedDib(std::span<const std::uint8_t> data) {
    Bytes dib = data;
    if (dib.size() >= bmp::kFileHeaderSize && detail::HasBmpSignature(dib)) {
        // A packed DIB cannot start with these bytes: as a header size they read 19778.
        dib = dib.subspan(bmp::kFileHeaderSize);
    }
    std::string reason;
    return detail::ReadDib(dib, {}, reason);
}

} // namespace mistrand::imaging
