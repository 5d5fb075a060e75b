#pragma once

// The layout of a BMP file and of the device-independent bitmap (DIB) inside it, as our
// reader and writer and their tests use it. Every field is little-endian.

#include <cstddef>
#include <cstdint>

namespace mistrand::imaging::bmp {

// The file header: the signature, the file's size, two reserved 16-bit words, and the
// offset of the pixel bits from the start of the file. A packed DIB (the clipboard's form)
// has none.
inline constexpr std::uint8_t kSignature[2] = {'B', 'M'};
inline constexpr std::size_t kFileHeaderSize = 14;
inline constexpr std::size_t kFileSizeField = 2;
inline constexpr std::size_t kBitsOffsetField = 10;

// The sizes the info header comes in, its first field. The core header has 16-bit sizes and
// 3-byte colour table entries; the 40-byte header and the ones that grew from it have
// 32-bit sizes and 4-byte entries: 52 adds the colour masks, 56 the alpha mask, 108 the
// colour space, 124 the rendering intent and an embedded profile.
inline constexpr std::uint32_t kCoreHeaderSize = 12;
inline constexpr std::uint32_t kInfoHeaderSize = 40;
inline constexpr std::uint32_t kV2HeaderSize = 52;
inline constexpr std::uint32_t kV3HeaderSize = 56;
inline constexpr std::uint32_t kV4HeaderSize = 108;
inline constexpr std::uint32_t kV5HeaderSize = 124;

// The colour table follows the info header: blue, green, red, and after all but the core
// header a reserved byte.
inline constexpr std::size_t kCoreTableEntrySize = 3;
inline constexpr std::size_t kTableEntrySize = 4;

// Where the fields of the 40-byte header (and of the larger ones) sit, from its start.
inline constexpr std::size_t kWidthField = 4;
inline constexpr std::size_t kHeightField = 8; // negative: rows stored from the top
inline constexpr std::size_t kPlanesField = 12;
inline constexpr std::size_t kBitCountField = 14;
inline constexpr std::size_t kCompressionField = 16;
inline constexpr std::size_t kImageSizeField = 20;
inline constexpr std::size_t kXPixelsPerMetreField = 24;
inline constexpr std::size_t kYPixelsPerMetreField = 28;
inline constexpr std::size_t kColoursUsedField = 32;
inline constexpr std::size_t kColoursImportantField = 36;
// The red, green and blue masks: inside a header of 52 bytes or more, and right after a
// 40-byte one, where they take the room of three colour table entries.
inline constexpr std::size_t kMasksField = 40;
inline constexpr std::size_t kAlphaMaskField = 52;

// Where the fields of the core header sit, from its start; its rows are always bottom-up.
inline constexpr std::size_t kCoreWidthField = 4;
inline constexpr std::size_t kCoreHeightField = 6;
inline constexpr std::size_t kCoreBitCountField = 10;

// The compression field's codes.
inline constexpr std::uint32_t kUncompressed = 0;
inline constexpr std::uint32_t kRle8 = 1;
inline constexpr std::uint32_t kRle4 = 2;
inline constexpr std::uint32_t kBitfields = 3;
inline constexpr std::uint32_t kJpeg = 4;
inline constexpr std::uint32_t kPng = 5;
inline constexpr std::uint32_t kAlphaBitfields = 6;

// 72 dots per inch, in the header's unit.
inline constexpr std::uint32_t kPixelsPerMetreAt72Dpi = 2835;

} // namespace mistrand::imaging::bmp
