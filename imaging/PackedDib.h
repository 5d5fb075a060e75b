#pragma once

#include "imaging/Bitmap.h"

#include <cstdint>
#include <memory>
#include <span>

namespace imaging {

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

} // namespace imaging
