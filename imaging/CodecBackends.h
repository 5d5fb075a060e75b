#pragma once

// The decoder/encoder back ends behind Codec.h; only the imaging layer uses this.

#include "imaging/Bitmap.h"
#include "imaging/ByteStream.h"
#include "imaging/Codec.h"
#include "imaging/Parallel.h"
#include "imaging/RowSource.h"
#include "imaging/SequentialRows.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <memory>
#include <new>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace mistrand::imaging::detail {

// Opens a regular file for reading, as every picture file is opened: the descriptor and
// `size`, or -1 with `reason` (the system's words, or why the file is not read at all).
int OpenRegularFile(const std::filesystem::path& path, std::uintmax_t& size, std::string& reason);

bool HasPngSignature(std::span<const std::uint8_t> data);
// Null on failure, with `reason` saying why (libpng's own words for damage).
std::unique_ptr<Bitmap> DecodePng(std::span<const std::uint8_t> data, std::string& reason);
// Whether the first bytes of a PNG file of `size` bytes (signature checked) hold a header
// whose picture could fill such a file; false with the reason otherwise.
bool IsPlausiblePngHead(std::span<const std::uint8_t> head, std::uintmax_t size,
                        std::string& reason);
// A PNG without interlacing read a row at a time from its file, with the whole decode's
// checks, transforms and profile, so that its rows come out the same without the picture
// or the file ever being whole in memory. Interlaced files are refused by Start.
class PngRowReader : public SequentialRows {
public:
    explicit PngRowReader(std::unique_ptr<ByteStream> file);
    ~PngRowReader() override;
    PngRowReader(const PngRowReader&) = delete;
    PngRowReader& operator=(const PngRowReader&) = delete;
    bool Start(std::string& reason) override;
    int Width() const override;
    int Height() const override;
    // An alpha channel or a transparent colour.
    bool MayHaveAlpha() const override;
    std::shared_ptr<const ColorProfile> Profile() const override;
    // False when the orientation of an eXIf chunk (before or after the image data) turns
    // or mirrors it.
    bool IsUpright() const override;
    bool ReadRow(std::uint8_t* out, std::string& reason) override;

private:
    struct State;
    std::unique_ptr<State> m_state;
};

// PNG from rows: RGBA when the rows have alpha, else RGB (imaging/PngWriter.cpp).
// The file is handed to `write` a chunk at a time as it is made.
// A monitor's stop is honoured between bands of rows.
bool EncodePngRows(const RowSource& source, const ByteWriter& write,
                   const EncodeMonitor* monitor = nullptr);

bool HasJpegSignature(std::span<const std::uint8_t> data);
// Null on failure, with `reason` saying why.
std::unique_ptr<Bitmap> DecodeJpeg(std::span<const std::uint8_t> data, std::string& reason);
// A single-scan sequential JPEG read a row at a time from its file, with the whole
// decode's checks, colour handling and profile, so that its rows come out the same
// without the picture or the file ever being whole in memory. Start refuses progressive,
// arithmetic-coded and multi-scan files, which are read whole. A file the whole decode
// refuses fails on a row at the latest on the last one.
class JpegRowReader : public SequentialRows {
public:
    explicit JpegRowReader(std::unique_ptr<ByteStream> file);
    ~JpegRowReader() override;
    JpegRowReader(const JpegRowReader&) = delete;
    JpegRowReader& operator=(const JpegRowReader&) = delete;
    bool Start(std::string& reason) override;
    int Width() const override;
    int Height() const override;
    bool MayHaveAlpha() const override { return false; }
    std::shared_ptr<const ColorProfile> Profile() const override;
    // False when the EXIF orientation the whole decode's reader applies turns or mirrors it.
    bool IsUpright() const override;
    bool ReadRow(std::uint8_t* out, std::string& reason) override;

private:
    struct State;
    std::unique_ptr<State> m_state;
};
// At the DCT scale that ReducedDecode describes, for a cover size in the stored orientation;
// its EXIF orientation is not read. std::nullopt with `reason` left alone when no scale
// below 1 covers the size, with `reason` set when the full decode would refuse the file.
std::optional<ReducedDecode> DecodeJpegReduced(std::span<const std::uint8_t> data, int coverWidth,
                                               int coverHeight, std::string& reason);
// At `quality` (0 ... 100), or without it at our own default (90). The rows are read in
// order, in a window of a few strips from several threads at once, and released behind
// it; the file goes to `write` a buffer at a time as it is made.
// A monitor's stop is honoured through libjpeg's progress hook, also while the file is
// finished.
bool EncodeJpegRows(const RowSource& source, const ByteWriter& write,
                    std::optional<int> quality = std::nullopt,
                    const EncodeMonitor* monitor = nullptr);

bool HasBmpSignature(std::span<const std::uint8_t> data);
std::unique_ptr<Bitmap> DecodeBmp(std::span<const std::uint8_t> data, std::string& reason);
// Whether the first bytes of a BMP file of `size` bytes (at least its first 1162, or all of
// a shorter one) hold headers DecodeBmp accepts and, uncompressed, rows that fit such a
// file; false with DecodeBmp's reason otherwise.
bool IsPlausibleBmpHead(std::span<const std::uint8_t> head, std::uintmax_t size,
                        std::string& reason);
// An uncompressed BMP file read a few rows at a time from its file, from the top whichever
// way its rows are stored, with the whole decode's checks; RLE files are refused by Start
// and read whole.
class BmpRowReader : public SequentialRows {
public:
    explicit BmpRowReader(std::unique_ptr<ByteStream> file);
    ~BmpRowReader() override;
    BmpRowReader(const BmpRowReader&) = delete;
    BmpRowReader& operator=(const BmpRowReader&) = delete;
    bool Start(std::string& reason) override;
    int Width() const override;
    int Height() const override;
    // 32-bit rows with an alpha mask.
    bool MayHaveAlpha() const override;
    std::shared_ptr<const ColorProfile> Profile() const override;
    bool ReadRow(std::uint8_t* out, std::string& reason) override;

private:
    struct State;
    std::unique_ptr<State> m_state;
};
// 24-bit, bottom-up: the colour bytes as they are, alpha left out. The headers go first,
// then each band of rows where the file holds it, from the end of the file backwards.
bool EncodeBmpRows(const RowSource& source, const ByteWriterAt& write,
                   const EncodeMonitor* monitor = nullptr);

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

// One of the primary picture's transformative properties. A rotation's value is its
// quarter turns anticlockwise; a mirror's its axis, as libavif numbers it: 0 top to
// bottom, 1 left to right.
struct HeifTransform {
    enum class Kind { CleanAperture, Rotation, Mirror };
    Kind kind = Kind::CleanAperture;
    int value = 0;
};
// What the check of a HEIF-family file found, once it let the file through.
struct HeifFacts {
    // Some frame is its picture's ispe turned a quarter, as libheif 1.15 writes turned
    // pictures: their ispe already turned, which libavif cannot read but libheif can.
    bool transposed = false;
    // The primary picture's transformative properties in the order they apply.
    std::vector<HeifTransform> transforms;
};
// Reads a HEIF-family file's header the way libheif and libavif will, before either
// parses it, and checks every claim they would act on: one description of every item and
// one of each box the header may hold once; the primary picture's size, every grid's and
// overlay's canvas (read from all their data's extents) within our limits; a grid's tiles
// named once each, one size, covering its canvas; every frame size the coded streams of the
// primary picture, its tiles and its alpha declare equal to their ispe; the alpha of the
// picture's size; the clean aperture within the picture. False with why (naming the file
// `format`) otherwise (imaging/HeifHeaders.cpp).
bool CheckHeifFile(std::span<const std::uint8_t> file, const char* format, HeifFacts& facts,
                   std::string& why);
// The primary picture of a HEIF-family file through libheif, `format` naming it in reasons.
std::unique_ptr<Bitmap> DecodeWithLibheif(std::span<const std::uint8_t> data, const char* format,
                                          std::string& reason);

// The widest and tallest AVIF written. AV1 itself allows 65536, but libavif refuses a side
// beyond 32768 unless its caller raises the limit (avifdec and most viewers do not): a
// wider file would open almost nowhere.
inline constexpr int kAvifMaxSide = 1 << 15;
// AVIF through libavif (imaging/AvifCodec.cpp), as DecodeHeif.
std::unique_ptr<Bitmap> DecodeAvif(std::span<const std::uint8_t> data, std::string& reason);
// `threads` only sets how many cores work on it: the file is the same for any number (0:
// the program's worker count).
bool EncodeAvifRows(const RowSource& source, const EncodeOptions& options, const ByteWriter& write,
                    int threads = 0);

// The bytes of a profile the program made with little CMS (from a colour description, or an
// RGB profile for a gray one), empty when they cannot be had. Little CMS dates a profile
// with the moment it is made; the header's date is set to kMadeProfileDate instead, so
// that the same picture gives the same files whenever it is read and written.
std::vector<std::uint8_t> SaveMadeProfile(void* profile);
// 2000-01-01 00:00:00 as the ICC header's dateTimeNumber (six big-endian 16-bit fields).
inline constexpr std::uint8_t kMadeProfileDate[12] = {0x07, 0xD0, 0, 1, 0, 1, 0, 0, 0, 0, 0, 0};
// Where the date stands in a profile's header.
inline constexpr std::size_t kProfileDateOffset = 24;

// An RGB profile for a colour description by H.273 code points (an nclx box, an AV1
// stream's colour config), so that pictures of wider gamuts keep their colours. Null for
// sRGB's primaries (BT.709), unspecified ones, and what a profile cannot describe (HDR
// transfer curves, unknown codes): such numbers are taken as sRGB.
std::shared_ptr<const ColorProfile> ProfileFromCicp(int primaries, int transfer);

// A PNG's white point and primaries (cHRM: white, red, green, blue, each x then y, times
// 100,000).
struct PngChromaticities {
    std::uint32_t values[8] = {};
};
// An RGB profile for a PNG's gAMA (the encoding exponent times 100,000) and cHRM, which a
// PNG without cICP, iCCP or sRGB may carry to describe its colours, either of them alone:
// without gAMA the curve is sRGB's, without cHRM the primaries and white are. Null when
// neither is given or what they say makes no profile (a gamma of 0, a primary of y = 0).
std::shared_ptr<const ColorProfile> ProfileFromPngGamma(const std::uint32_t* gamma,
                                                        const PngChromaticities* chromaticities);

bool HasTiffSignature(std::span<const std::uint8_t> data);
// The first page; unassociated alpha kept straight, associated alpha divided back.
std::unique_ptr<Bitmap> DecodeTiff(std::span<const std::uint8_t> data, std::string& reason);
// A TIFF stored in strips read a strip at a time from its file, with the whole decode's
// checks, conversion and profile, so that its rows come out the same without the picture or
// the file ever being whole in memory. Start refuses tiled files and strips of more than
// 1024 rows, which are read whole.
class TiffRowReader : public SequentialRows {
public:
    explicit TiffRowReader(std::unique_ptr<ByteStream> file);
    ~TiffRowReader() override;
    TiffRowReader(const TiffRowReader&) = delete;
    TiffRowReader& operator=(const TiffRowReader&) = delete;
    bool Start(std::string& reason) override;
    int Width() const override;
    int Height() const override;
    // An extra alpha sample.
    bool MayHaveAlpha() const override;
    std::shared_ptr<const ColorProfile> Profile() const override;
    // False when the orientation of the file's first directory turns or mirrors it.
    bool IsUpright() const override;
    bool ReadRow(std::uint8_t* out, std::string& reason) override;

private:
    struct State;
    std::unique_ptr<State> m_state;
};

// Reads `source` in bands of `bandRows` rows spread over the cores, each band into a buffer
// of its thread's own (straight ARGB, rows width * 4 bytes apart), and hands it to
// take(first, rows, pixels, stride), which says whether to go on. False once it said no,
// a buffer could not be had or a stop was asked for.
template <typename Take>
bool ReadBandsInParallel(const RowSource& source, int bandRows, const EncodeMonitor* monitor,
                         Take take) {
    const int height = source.Height();
    const int bands = (height + bandRows - 1) / bandRows;
    const std::size_t stride = static_cast<std::size_t>(source.Width()) * 4;
    std::atomic<bool> ok{true};
    const long long bandPixels = static_cast<long long>(source.Width()) * bandRows;
    ParallelBands(bands, std::max(1, RowGrain(bandPixels)), [&](int firstBand, int lastBand) {
        std::unique_ptr<std::uint8_t[]> pixels(new (std::nothrow) std::uint8_t[stride * bandRows]);
        if (pixels == nullptr) {
            ok = false;
            return;
        }
        for (int band = firstBand; band < lastBand && ok; ++band) {
            if (StopRequested(monitor)) {
                ok = false;
                return;
            }
            const int first = band * bandRows;
            const int rows = std::min(bandRows, height - first);
            source.ReadRows(first, rows, pixels.get(), stride);
            if (!take(first, rows, pixels.get(), stride)) {
                ok = false;
                return;
            }
        }
    });
    return ok;
}

} // namespace mistrand::imaging::detail
