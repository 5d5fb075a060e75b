#pragma once

#include "imaging/ByteStream.h"

#include <cstdint>
#include <optional>
#include <span>

namespace mistrand::imaging {

// Orientation item (tag 0x0112) of the EXIF data embedded in an encoded picture file
// (JPEG APP1 "Exif\0\0", TIFF IFD0, PNG eXIf chunk, WebP RIFF "EXIF" chunk).
// The value is the item's first value read as a signed 16-bit number, and it is
// returned only when the item's type is SHORT (3) and its count is at least 1.
// Anything missing or malformed (a bad offset, a truncated block, an unknown
// container) gives std::nullopt. Never reads outside `file`.
//
// Strictness worth knowing about:
// - IFD0's entry table must be complete; a table cut short is rejected even when the
//   orientation entry itself survived.
// - When the values do not fit in the entry, all `count` of them must lie inside the block.
// - Only the first orientation entry in IFD0 is considered.
// - JPEG: only the first APP1 segment starting with "Exif\0\0" is read. If its EXIF block is
//   broken the answer is std::nullopt; later APP1 segments are not searched.
// - WebP: chunks past the RIFF size are ignored.
std::optional<std::int16_t> ReadExifOrientation(std::span<const std::uint8_t> file);

// Whether an orientation turns the picture on its side (5 to 8), so that its upright width
// is its stored height.
inline bool SwapsSides(std::optional<std::int16_t> orientation) {
    return orientation && *orientation >= 5 && *orientation <= 8;
}

// Whether a picture of this orientation is shown as it is stored (no orientation, 1, or a
// value the program does not turn by).
bool IsUprightOrientation(std::optional<std::int16_t> orientation);

// A PNG's orientation found as ReadExifOrientation finds it in the whole file (its first
// eXIf chunk, before or after the image data), reading only the chunks' headers and that
// chunk where they lie, for a file that is not in memory.
std::optional<std::int16_t> ReadPngOrientation(ByteStream& file);

// The same for a bare TIFF-structured block ("II*\0" or "MM\0*" header, IFD0).
std::optional<std::int16_t> ReadTiffOrientation(std::span<const std::uint8_t> tiff);
// The same for a TIFF file that is not in memory: its header, IFD0 and the orientation's
// value read where they lie.
std::optional<std::int16_t> ReadTiffOrientationAt(ByteStream& file);

} // namespace mistrand::imaging
