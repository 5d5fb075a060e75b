#pragma once

// The decoder/encoder back ends behind Codec.h; only the imaging layer uses this.

#include "imaging/Bitmap.h"

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace imaging::detail {

bool HasPngSignature(std::span<const std::uint8_t> data);
std::unique_ptr<Bitmap> DecodePng(std::span<const std::uint8_t> data);
bool EncodePng(const Bitmap& bitmap, std::vector<std::uint8_t>& out);

bool HasJpegSignature(std::span<const std::uint8_t> data);
// Null on failure, with `reason` saying why.
std::unique_ptr<Bitmap> DecodeJpeg(std::span<const std::uint8_t> data, std::string& reason);
bool EncodeJpeg(const Bitmap& bitmap, std::vector<std::uint8_t>& out);

bool HasBmpSignature(std::span<const std::uint8_t> data);
std::unique_ptr<Bitmap> DecodeBmp(std::span<const std::uint8_t> data, std::string& reason);
// 24-bit, bottom-up: the colour bytes as they are, alpha left out.
bool EncodeBmp(const Bitmap& bitmap, std::vector<std::uint8_t>& out);

bool HasGifSignature(std::span<const std::uint8_t> data);
// The first frame; outside it, and at the transparent index, the canvas is transparent.
std::unique_ptr<Bitmap> DecodeGif(std::span<const std::uint8_t> data, std::string& reason);

bool HasWebpSignature(std::span<const std::uint8_t> data);
std::unique_ptr<Bitmap> DecodeWebp(std::span<const std::uint8_t> data, std::string& reason);

bool HasTiffSignature(std::span<const std::uint8_t> data);
// The first page; unassociated alpha kept straight, associated alpha divided back.
std::unique_ptr<Bitmap> DecodeTiff(std::span<const std::uint8_t> data, std::string& reason);

} // namespace imaging::detail
