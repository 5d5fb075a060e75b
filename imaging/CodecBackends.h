#pragma once

// The decoder/encoder back ends behind Codec.h; only the imaging layer uses this.

#include "imaging/Bitmap.h"
#include "imaging/Codec.h"
#include "imaging/RowSource.h"

#include <cstdint>
#include <memory>
#include <optional>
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
// At the DCT scale that ReducedDecode describes, for a cover size in the stored orientation;
// its EXIF orientation is not read. std::nullopt with `reason` left alone when no scale
// below 1 covers the size, with `reason` set when the full decode would refuse the file.
std::optional<ReducedDecode> DecodeJpegReduced(std::span<const std::uint8_t> data, int coverWidth,
                                               int coverHeight, std::string& reason);
// At `quality` (0 ... 100), or without it at our own default (90).
bool EncodeJpegRows(const RowSource& source, std::vector<std::uint8_t>& out,
                    std::optional<int> quality = std::nullopt);

bool HasBmpSignature(std::span<const std::uint8_t> data);
std::unique_ptr<Bitmap> DecodeBmp(std::span<const std::uint8_t> data, std::string& reason);
// 24-bit, bottom-up: the colour bytes as they are, alpha left out.
bool EncodeBmpRows(const RowSource& source, std::vector<std::uint8_t>& out);

bool HasGifSignature(std::span<const std::uint8_t> data);
// The first frame; outside it, and at the transparent index, the canvas is transparent.
std::unique_ptr<Bitmap> DecodeGif(std::span<const std::uint8_t> data, std::string& reason);

bool HasWebpSignature(std::span<const std::uint8_t> data);
std::unique_ptr<Bitmap> DecodeWebp(std::span<const std::uint8_t> data, std::string& reason);
// Lossy with exact alpha, or lossless; the profile in an ICCP chunk (imaging/WebpCodec.cpp).
bool EncodeWebpRows(const RowSource& source, const EncodeOptions& options, const ByteWriter& write);
// The largest width and height a WebP file holds (libwebp's limit).
int WebpMaxSide();

// HEIF and AVIF, told by the brands of their ftyp box (imaging/HeifCodec.cpp).
// The longest side of a HEIF or AVIF picture or canvas we let the libraries read: many times
// the widest panorama a phone makes. Pixel counts are limited apart from it (kMaxPixelCount).
inline constexpr int kMaxHeifSide = 1 << 16;
bool HasHeifSignature(std::span<const std::uint8_t> data);
// The primary picture, turned and mirrored as the file says, with its alpha and profile;
// its EXIF orientation is not read. AVIF files go on to DecodeAvif.
std::unique_ptr<Bitmap> DecodeHeif(std::span<const std::uint8_t> data, std::string& reason);

// Whether the sizes a HEIF-family file claims in its meta box (the primary picture's, a
// grid's or an overlay's canvas) are within our limits; false with why (naming the file
// `format`) otherwise. Read before any library parses the file (imaging/HeifHeaders.cpp).
bool HeifClaimsFit(std::span<const std::uint8_t> file, const char* format, std::string& why);
// How the frame size in each AV1 picture's sequence header compares with the size its ispe
// claims: the same, the same turned a quarter (as libheif 1.15 writes turned pictures:
// their ispe already turned, which libavif cannot read but libheif can), or anything else
// (refused, with why: libavif would read the frame as far as the ispe says).
enum class AvifFrames { Match, Transposed, Mismatch };
AvifFrames CheckAvifFrames(std::span<const std::uint8_t> file, std::string& why);
// The primary picture of a HEIF-family file through libheif, `format` naming it in reasons.
std::unique_ptr<Bitmap> DecodeWithLibheif(std::span<const std::uint8_t> data, const char* format,
                                          std::string& reason);

// AVIF through libavif (imaging/AvifCodec.cpp), as DecodeHeif.
std::unique_ptr<Bitmap> DecodeAvif(std::span<const std::uint8_t> data, std::string& reason);
// `threads` only sets how many cores work on it: the file is the same for any number (0:
// the program's worker count).
bool EncodeAvifRows(const RowSource& source, const EncodeOptions& options, const ByteWriter& write,
                    int threads = 0);

// An RGB profile for a colour description by H.273 code points (an nclx box, an AV1
// stream's colour config), so that pictures of wider gamuts keep their colours. Null for
// sRGB's primaries (BT.709), unspecified ones, and what a profile cannot describe (HDR
// transfer curves, unknown codes): such numbers are taken as sRGB.
std::shared_ptr<const ColorProfile> ProfileFromCicp(int primaries, int transfer);

bool HasTiffSignature(std::span<const std::uint8_t> data);
// The first page; unassociated alpha kept straight, associated alpha divided back.
std::unique_ptr<Bitmap> DecodeTiff(std::span<const std::uint8_t> data, std::string& reason);

} // namespace mistrand::imaging::detail
