#pragma once

#include "imaging/Bitmap.h"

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

} // namespace detail

} // namespace mistrand::imaging
