#pragma once

#include "engine/SourcePicture.h"
#include "imaging/Bitmap.h"
#include "imaging/BmpFormat.h"
#include "imaging/RowSource.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace mistrand {

namespace testsupport {

// Printable form of a UTF-16 test input: ASCII as is, anything else as \uXXXX.
std::string Describe(std::u16string_view text);

// Folder of the external test corpora, or nullopt when it is not there.
std::optional<std::filesystem::path> TestDataDir();

// An owning ARGB bitmap whose pixel (x, y) is pixel(x, y).
template <class F> std::unique_ptr<imaging::Bitmap> MakeArgb(int width, int height, F pixel) {
    auto bitmap = imaging::Bitmap::Create(width, height, imaging::PixelFormat::Argb32);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const std::uint32_t v = pixel(x, y);
            std::uint8_t* p = bitmap->Row(y) + 4 * x;
            p[0] = static_cast<std::uint8_t>(v);
            p[1] = static_cast<std::uint8_t>(v >> 8);
            p[2] = static_cast<std::uint8_t>(v >> 16);
            p[3] = static_cast<std::uint8_t>(v >> 24);
        }
    }
    return bitmap;
}

// Colour bytes that differ from pixel to pixel, alpha 0x80: enough to tell whether a
// mask touched anything but alpha.
std::uint32_t PatternPixel(int x, int y);

// Reproducible noise for pixel (x, y): every bit varies, so an encoder cannot make it small.
std::uint32_t Noise(int x, int y);

// Sets how many threads the pixel loops use for as long as it lives, then the default again.
struct Workers {
    explicit Workers(int count);
    ~Workers();
    Workers(const Workers&) = delete;
    Workers& operator=(const Workers&) = delete;
};

// A holder filled in ARGB form with PatternPixel.
std::shared_ptr<SourcePicture> MakePatternHolder(int width, int height);

// Every pixel of the bitmap as ARGB, rows from the top.
std::vector<std::uint32_t> Pixels(const imaging::Bitmap& bitmap);
// The PNG the program writes from the rows (RGB when they are opaque); empty when it fails.
std::vector<std::uint8_t> PngBytes(const imaging::RowSource& rows);
// A test TIFF's layout (libtiff's tag values).
struct TiffLayout {
    const char* name; // for messages
    std::uint16_t samples = 3;
    std::uint16_t bits = 8;
    std::uint16_t photometric = 2; // PHOTOMETRIC_RGB
    std::uint16_t compression = 1; // COMPRESSION_NONE
    std::uint16_t extra = 0;       // EXTRASAMPLE_* of a last sample, 0 for none
    std::uint16_t planar = 1;      // PLANARCONFIG_CONTIG
    std::uint32_t stripRows = 8;
    std::uint16_t orientation = 0; // 0: no tag
    bool tiled = false;
};
// The value of sample s of pixel (x, y), as the file stores it (8 or 16 bits).
using TiffSample = std::function<int(int x, int y, int s)>;
// A w x h TIFF of the layout written to `path`; its bytes. Each sample is `sample`'s value,
// or without it a pattern; a palette file gets a colour map of 256 entries.
std::vector<std::uint8_t> MakeTiff(const std::filesystem::path& path, int w, int h,
                                   const TiffLayout& layout, const TiffSample& sample = {});

// The CPUs this process may run on, in order.
std::vector<int> AllowedCpus();
// Runs `work` on a thread of its own held to the first `count` of `cpus` (as taskset or a
// container's cpuset holds a process), and waits for it.
void RunOnCpus(const std::vector<int>& cpus, int count, const std::function<void()>& work);
// A PNG of a small picture with an eXIf chunk holding `orientation` (a little-endian TIFF
// block with one SHORT entry), put before the image data or after it.
std::vector<std::uint8_t> PngWithExifOrientation(int orientation, bool afterImageData);
// Every pixel of the rows as ARGB, read in bands of `band` rows as a writer reads them.
std::vector<std::uint32_t> Pixels(const imaging::RowSource& rows, int band);
// Opaque rows every byte of which is the row's number (modulo 256).
class NumberedRows : public imaging::RowSource {
public:
    NumberedRows(int width, int height) : m_width(width), m_height(height) {}
    int Width() const override { return m_width; }
    int Height() const override { return m_height; }
    bool HasAlpha() const override { return false; }
    void ReadRows(int first, int count, std::uint8_t* out, std::size_t stride) const override;

private:
    int m_width;
    int m_height;
};

// A picture decoded as the program decodes it, for a test that looks only at the result:
// why one is refused is not kept.
std::unique_ptr<imaging::Bitmap> Decode(std::span<const std::uint8_t> data);
std::unique_ptr<imaging::Bitmap> DecodeFile(const std::filesystem::path& path);

// Alpha bytes of an ARGB holder, rows from the top.
std::vector<std::uint8_t> AlphaBytes(const SourcePicture& holder);

// A fresh empty folder under the system's temporary folder, removed by the destructor.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& Path() const { return m_path; }

private:
    std::filesystem::path m_path;
};

void WriteFile(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes);
// The whole file; empty when it cannot be read.
std::vector<std::uint8_t> ReadFileBytes(const std::filesystem::path& path);

// One chunk of a PNG file.
struct PngChunk {
    std::string type;
    std::vector<std::uint8_t> data;
};
// The chunks of a PNG file after its signature, each CRC checked (a mismatch or a file
// that does not end with a whole chunk fails the test).
std::vector<PngChunk> PngChunks(const std::vector<std::uint8_t>& file);
// A PNG file made of these chunks, each with its CRC.
std::vector<std::uint8_t> JoinPng(const std::vector<PngChunk>& chunks);
// The bytes as a zlib stream, as PNG packs its text and profiles.
std::vector<std::uint8_t> Deflated(const std::vector<std::uint8_t>& bytes);
// An iCCP chunk carrying the profile.
PngChunk IccpChunk(const std::vector<std::uint8_t>& icc);

// The colour profiles of Debian's colord-data, libgs-common and icc-profiles-free packages,
// which the tests tag their pictures with: real profiles, as cameras and editors embed them. The
// bytes of the file under /usr/share/color/icc; the test fails when it is missing.
std::vector<std::uint8_t> SystemProfile(const std::string& relativePath);
// A Display P3 profile (the P3 primaries, D65 white and the sRGB tone curve), as phones
// tag their photos, made by little CMS.
std::vector<std::uint8_t> DisplayP3Profile();
// Whether every channel of two 0xAARRGGBB values differs by at most one step.
bool WithinOneStep(std::uint32_t a, std::uint32_t b);
// `argb` (0xAARRGGBB) in the colours of `icc` converted to sRGB, or from sRGB into them
// (`toProfile`), by little CMS at 8 bits, relative colorimetric; alpha kept.
std::uint32_t ConvertWithLittleCms(std::uint32_t argb, const std::vector<std::uint8_t>& icc,
                                   bool toProfile);

// Little-endian fields, as picture files store them.
void PutLe16(std::vector<std::uint8_t>& out, std::uint32_t v);
void PutLe32(std::vector<std::uint8_t>& out, std::uint32_t v);

// The fields of a DIB's 40-byte information header, for test files built field by field.
struct DibHeader {
    std::uint32_t declaredSize = imaging::bmp::kInfoHeaderSize; // what the first field says
    std::uint32_t headerSize = imaging::bmp::kInfoHeaderSize;   // the room it takes: zeros fill it
    std::int32_t width = 1;
    std::int32_t height = 1;
    std::uint16_t bitCount = 24;
    std::uint32_t compression = imaging::bmp::kUncompressed;
    std::uint32_t clrUsed = 0;
    std::vector<std::uint32_t> masks; // from byte 40 on: R, G, B, A
};
// Appends the header (72 dpi, image size 0), then the masks, then zeros up to headerSize.
// The fields are written one after the other, so a reader that looks for one in the wrong
// place shows.
void AppendDibHeader(std::vector<std::uint8_t>& out, const DibHeader& header);
// Appends a BMP file header: the signature, `fileSize`, the reserved words and `bitsOffset`.
void AppendBmpFileHeader(std::vector<std::uint8_t>& out, std::uint32_t fileSize,
                         std::uint32_t bitsOffset);

// What decoding the bytes cost, measured in a child process: whether they were refused,
// the CPU time and the peak memory there. The child starts as a copy of the (large,
// sanitized) test process, so compare with the cost of a tiny refused file.
struct DecodeCost {
    bool refused = false;
    double cpuSeconds = 0;
    long peakKb = 0;
};
DecodeCost CostOfDecoding(const std::vector<std::uint8_t>& bytes);
// The same for any work that answers whether it refused what it was given.
DecodeCost CostOf(const std::function<bool()>& refuses);

// Runs `body` in a child process, so it may change what the process is (its user, its
// view of the mounts, its signals and limits) without touching the tests. Gives what the
// body returned, or nothing when it returned nothing because the system does not allow
// what it needs.
std::optional<std::string> InChild(const std::function<std::optional<std::string>()>& body);

} // namespace testsupport

} // namespace mistrand
