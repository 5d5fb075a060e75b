#pragma once

#include "imaging/Bitmap.h"
#include "imaging/RowSource.h"
#include "imaging/SequentialRows.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace mistrand::imaging {

// Decodes a picture file into an owning straight-ARGB bitmap, each format through the
// library made for it, told by the file's first bytes: PNG (libpng), JPEG (libjpeg-turbo),
// GIF's first frame (giflib), TIFF (libtiff), WebP (libwebp), HEIF and AVIF (libheif: the
// primary picture) and BMP (our own reader). The file's EXIF orientation, if any, is
// attached to the bitmap, the pixels stay as stored; HEIF and AVIF are the exception: their
// rotation and mirroring are applied and their EXIF orientation is ignored, since those
// transforms are what says how the picture stands.
// Null when the data is not a picture we read, is damaged (any damage the library reports),
// or is larger than kMaxPixelCount pixels; the size is checked before pixel memory.
// When decoding fails, `reason` receives why, in words for a message (it is left alone on
// success): the system's message for a file that cannot be read, or the decoder's (damaged,
// unsupported, larger than the limit with the size it claims).
std::unique_ptr<Bitmap> DecodeFile(const std::filesystem::path& path, std::string& reason);
std::unique_ptr<Bitmap> DecodeMemory(std::span<const std::uint8_t> data, std::string& reason);

// A JPEG decoded at the smallest of libjpeg's DCT scales 1/2, 1/4 and 1/8 whose result still
// covers a given size in the picture's upright orientation (its EXIF orientation swaps the
// two for the turned orientations 5 to 8): a quick first picture of a large photo, shown
// while the full decode runs.
struct ReducedDecode {
    // As stored (not turned), with the EXIF orientation, profile and KnownOpaque attached as
    // DecodeMemory attaches them; ceil(fullWidth / scaleDenominator) x
    // ceil(fullHeight / scaleDenominator) pixels, which libjpeg rounds up to.
    std::unique_ptr<Bitmap> bitmap;
    int fullWidth = 0; // the stored picture's size at full scale, as DecodeMemory gives it
    int fullHeight = 0;
    int scaleDenominator = 1; // 2, 4 or 8
};
// Nothing, and `reason` left alone, when the data is not a JPEG or when no scale below 1
// covers the size (the picture is not larger than asked). Nothing, with `reason` set, for
// any file the full decode refuses (damaged, cut, larger than kMaxPixelCount), with the same
// words. A cover size below 1 counts as 1.
std::optional<ReducedDecode> DecodeReducedJpeg(std::span<const std::uint8_t> data, int coverWidth,
                                               int coverHeight, std::string& reason);

// What an encoder writes. Pictures with alpha are written with it by PNG, WebP and AVIF;
// JPEG and BMP take the colour bytes.
struct EncoderInfo {
    std::string_view mimeType;
    std::string_view formatName;
    std::string_view extensions; // ";"-separated, lower case, without dots
};

// The encoders we have, in a fixed order: BMP, JPEG, PNG, WebP, AVIF.
std::span<const EncoderInfo> ImageEncoders();
const EncoderInfo* FindEncoder(std::string_view mimeType);
// Whether files of this encoder keep alpha (PNG, WebP, AVIF).
bool KeepsAlpha(std::string_view mimeType);
// The largest width and height the files of this encoder hold, for a format whose limit is
// below what kMaxPixelCount allows (WebP: 16383 x 16383, AVIF: 32768 x 32768); nothing for
// the others.
std::optional<int> MaxSide(std::string_view mimeType);

// Lets whoever waits for a long encoding stop it, and hear how far an encoder that works on
// after it has every row (WebP, AVIF) has come. Called from the encoding's threads.
class EncodeMonitor {
public:
    virtual ~EncodeMonitor() = default;
    // Whether the encoding should stop: the encoder then gives up at the next point it can
    // (between bands of rows, or where its library lets it) and fails.
    virtual bool StopRequested() const = 0;
    // Said once, before the first row is read, by an encoder that works on after it has
    // every row: that work's part (0 ... 1) of the whole encoding.
    virtual void SetEncoderShare(double /*share*/) {}
    // How far (0 ... 1) that work has come.
    virtual void EncoderProgressed(double /*fraction*/) {}
    // That work has begun and cannot say how far it has come until it ends.
    virtual void EncoderBusy() {}
};

// Whether `monitor` (which may be null) asks the encoding to stop.
inline bool StopRequested(const EncodeMonitor* monitor) {
    return monitor != nullptr && monitor->StopRequested();
}

// How a lossy or optionally lossless format is written; ignored by the formats it does not
// apply to (PNG and BMP take neither).
struct EncodeOptions {
    // 0 ... 100 (values outside are clamped). Without it each format's default: JPEG as
    // before (90, so JPEG files stay byte for byte what they were), WebP 90, AVIF the
    // quantizer measured to look like JPEG at 90 (imaging/AvifCodec.cpp).
    std::optional<int> quality;
    // WebP lossless, and AVIF lossless (exact: the RGB numbers kept as they are, 4:4:4,
    // quantizer 0); quality is then ignored. JPEG ignores it.
    bool lossless = false;
    // Stops the encoding when asked (every format) and hears how far it has come; not
    // owned, may be null.
    EncodeMonitor* monitor = nullptr;
};

// Encodes the bitmap with the encoder of `mimeType`. PNG keeps alpha for Argb32 bitmaps
// (8-bit RGBA) and writes 8-bit RGB for the others; WebP and AVIF keep alpha the same way;
// JPEG and BMP write 24-bit colour.
std::optional<std::vector<std::uint8_t>>
EncodeToMemory(const Bitmap& bitmap, std::string_view mimeType, const EncodeOptions& options = {});
// The same from rows handed out a band at a time: PNG, JPEG and BMP never hold the picture
// whole; WebP and AVIF hold it once, in the form their library encodes from.
std::optional<std::vector<std::uint8_t>>
EncodeToMemory(const RowSource& rows, std::string_view mimeType, const EncodeOptions& options = {});
// A generous size for a file of the rows (their bytes, uncompressed, with room for the
// format's own), for reserving memory ahead of encoding.
std::size_t UncompressedSize(const RowSource& rows);
// Takes the next bytes of a file being written; false when they could not be written.
using ByteWriter = std::function<bool(std::span<const std::uint8_t>)>;
// Encodes the rows and hands the file's bytes to `write` in order. PNG and JPEG go out as
// they are made, a chunk at a time, so the file is never whole in memory either; the other
// formats are handed over whole. False when encoding or a write failed (never an exception).
bool EncodeToWriter(const RowSource& rows, std::string_view mimeType, const ByteWriter& write,
                    const EncodeOptions& options = {});
// Puts bytes at an offset of a file being written; false when they could not be written.
using ByteWriterAt = std::function<bool(std::uint64_t, std::span<const std::uint8_t>)>;
// The same for a file that takes its bytes anywhere: a BMP, whose rows are stored from the
// bottom up, then also goes out a band at a time, in place; the other formats in order.
bool EncodeToWriterAt(const RowSource& rows, std::string_view mimeType, const ByteWriterAt& write,
                      const EncodeOptions& options = {});
bool EncodeToFile(const Bitmap& bitmap, std::string_view mimeType,
                  const std::filesystem::path& path);

// Looks at the first bytes of a file (up to 64 KiB) and its size, before the rest is read:
// false, with why, when the rest is not worth reading.
using HeadCheck =
    std::function<bool(std::span<const std::uint8_t> head, std::uintmax_t size, std::string& why)>;
// Reads a whole file; std::nullopt, with `reason` saying why, when it cannot be read, is
// beyond what we would ever decode, or fails `checkHead`.
std::optional<std::vector<std::uint8_t>> ReadWholeFile(const std::filesystem::path& path,
                                                       std::string& reason,
                                                       const HeadCheck& checkHead = {});

// A picture file's bytes as DecodeFile reads them (refused unread, with why, when its first
// bytes are no picture we read): for a caller that decodes them more than once.
std::optional<std::vector<std::uint8_t>> ReadPictureFile(const std::filesystem::path& path,
                                                         std::string& reason);

// A picture file whose rows can be decoded in order, started and ready for its first row:
// a PNG without interlacing, a JPEG of one sequential scan, a TIFF in strips, an uncompressed
// BMP. Null, with `reason`,
// for any other file and for one the reader refuses; the whole decode then reads it (and says why
// it cannot).
std::unique_ptr<SequentialRows> OpenSequentialRows(const std::filesystem::path& path,
                                                   std::string& reason);

} // namespace mistrand::imaging
