#pragma once

// The decoder/encoder back ends behind Codec.h; only the imaging layer uses this.

#include "imaging/Bitmap.h"
#include "imaging/Codec.h"
#include "imaging/RowSource.h"

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace mistrand::imaging::detail {

bool HasPngSignature(std::span<const std::uint8_t> data);
// Null on failure, with `reason` saying why (libpng's own words for damage).
std::unique_ptr<Bitmap> DecodePng(std::span<const std::uint8_t> data, std::string& reason);
// Whether the first bytes of a PNG file of `size` bytes (signature checked) hold a header
// whose picture could fill such a file; false with the reason otherwise.
bool IsPlausiblePngHead(std::span<const std::uint8_t> head, std::uintmax_t size,
                        std::string& reason);
// PNG from rows: RGBA when the rows have alpha, else RGB (imaging/PngWriter.cpp).
// The file is handed to `write` a chunk at a time as it is made.
bool EncodePngRows(const RowSource& source, const ByteWriter& write);

bool HasJpegSignature(std::span<const std::uint8_t> data);
// Null on failure, with `reason` saying why.
std::unique_ptr<Bitmap> DecodeJpeg(std::span<const std::uint8_t> data, std::string& reason);
bool EncodeJpegRows(const RowSource& source, std::vector<std::uint8_t>& out);

bool HasBmpSignature(std::span<const std::uint8_t> data);
std::unique_ptr<Bitmap> DecodeBmp(std::span<const std::uint8_t> data, std::string& reason);
// 24-bit, bottom-up: the colour bytes as they are, alpha left out.
bool EncodeBmpRows(const RowSource& source, std::vector<std::uint8_t>& out);

bool HasGifSignature(std::span<const std::uint8_t> data);
// The first frame; outside it, and at the transparent index, the canvas is transparent.
std::unique_ptr<Bitmap> DecodeGif(std::span<const std::uint8_t> data, std::string& reason);

bool HasWebpSignature(std::span<const std::uint8_t> data);
std::unique_ptr<Bitmap> DecodeWebp(std::span<const std::uint8_t> data, std::string& reason);

bool HasTiffSignature(std::span<const std::uint8_t> data);
// The first page; unassociated alpha kept straight, associated alpha divided back.
std::unique_ptr<Bitmap> DecodeTiff(std::span<const std::uint8_t> data, std::string& reason);

} // namespace mistrand::imaging::detail
