#pragma once

#include "imaging/Bitmap.h"
#include "imaging/BmpFormat.h"

#include <cstdint>
#include <memory>
#include <span>
#include <string>

namespace mistrand::imaging {

// Decodes a packed device-independent bitmap, the form the clipboard hands over: an info
// header, the colour table, then the pixel bits. A whole BMP file is read too; its 14-byte
// file header is skipped and the rest is read as a packed DIB (its bits offset is not used,
// the bits are found from the info header as for the clipboard form).
//
// Read: info headers of 40, 52, 56, 108 or 124 bytes; 1, 4, 8, 16, 24 and 32 bits per pixel;
// uncompressed data, and bit-field masks for 16 and 32 bits. Not read: the 12-byte core
// header, RLE, JPEG and PNG compressions. The result is an owning Argb32 bitmap, rows from
// the top, fully opaque: a DIB on this path is taken as an opaque picture, so any alpha in
// the data is ignored. Null when the data is not a DIB we read, is shorter than its header
// says, or describes a picture larger than kMaxPixelCount pixels.
std::unique_ptr<Bitmap> DecodePackedDib(std::span<const std::uint8_t> data);

namespace detail {

// What the DIB reader takes beyond the clipboard's packed DIB; all off is DecodePackedDib.
struct DibReadOptions {
    // The data is a whole BMP file: a 14-byte file header comes first, and its bits offset
    // says where the pixels start. It must point at or after the end of the colour table
    // and inside the data. Without it the pixels follow the colour table directly.
    bool fileHeader = false;
    // The 12-byte core header, whose colour table has 3-byte entries.
    bool coreHeader = false;
    // RLE8 and RLE4 compression. Pixels the stream skips are opaque black; a stream that
    // ends before its end-of-bitmap code or codes pixels outside the picture is refused.
    bool rle = false;
    // 32-bit bit-field data whose 108- or 124-byte header has an alpha mask keeps that
    // alpha (straight). Everything else is opaque.
    bool alpha = false;
};

// Reads a DIB as the options say. Every size is checked against the bytes present, and the
// pixel limit against the claimed size, before pixel memory is reserved. Null on failure,
// with `reason` saying why in a short English phrase.
std::unique_ptr<Bitmap> ReadDib(std::span<const std::uint8_t> data, const DibReadOptions& options,
                                std::string& reason);

// The rows of an uncompressed DIB, for reading them from a file a few at a time: its
// headers and colour table are read from the data's first bytes with every check ReadDib
// makes, against the size of the whole data, which need not be in memory.
class DibRowLayout {
public:
    // The most of the data's first bytes that the headers and the colours read take: the
    // file header, the largest info header and a full colour table.
    static constexpr std::size_t kHeadBytes =
        bmp::kFileHeaderSize + bmp::kV5HeaderSize + 256 * bmp::kTableEntrySize;

    DibRowLayout();
    ~DibRowLayout();
    DibRowLayout(const DibRowLayout&) = delete;
    DibRowLayout& operator=(const DibRowLayout&) = delete;

    // `head` holds the first min(size, kHeadBytes) bytes of data `size` bytes long. False,
    // with ReadDib's reason, where ReadDib would refuse the headers, or the uncompressed
    // rows that the size cannot hold.
    bool Read(std::span<const std::uint8_t> head, std::uint64_t size, const DibReadOptions& options,
              std::string& reason);
    // RLE: where a row starts is only known once the rows before it were read.
    bool Compressed() const;
    int Width() const;
    int Height() const;
    bool HasAlpha() const;
    // The bytes of a stored row, and where row `y` (counted from the top) starts in the data.
    std::size_t RowBytes() const;
    std::uint64_t RowOffset(int y) const;
    // Row `stored`'s pixels as straight BGRA, as ReadDib writes them.
    void DecodeRow(const std::uint8_t* stored, std::uint8_t* out) const;

private:
    struct State;
    std::unique_ptr<State> m_state;
};

} // namespace detail

} // namespace mistrand::imaging
