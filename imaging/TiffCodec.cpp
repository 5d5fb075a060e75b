// TIFF through libtiff: every layout it can turn into RGBA, with unassociated alpha kept
// straight, as it is in the file.

#include "imaging/CodecBackends.h"
#include "imaging/Drawing.h"
#include "imaging/ExifOrientation.h"

#include <tiffio.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace mistrand::imaging::detail {

namespace {

// No single allocation of libtiff's own (a strip, a tile, a table) may be larger: what a
// header claims beyond this is damage.
constexpr tmsize_t kMaxLibraryAllocation = tmsize_t{256} << 20;

struct Source {
    std::span<const std::uint8_t> data;
    toff_t position = 0;
    std::string error; // the library's first error, which makes the file fail
    // A file read where libtiff asks instead of bytes in memory, for a picture read a strip
    // at a time.
    ByteStream* file = nullptr;
};

tmsize_t Read(thandle_t handle, void* target, tmsize_t size) {
    auto* source = static_cast<Source*>(handle);
    if (source->file != nullptr) {
        const std::size_t count = source->file->ReadAt(
            source->position, static_cast<std::uint8_t*>(target), static_cast<std::size_t>(size));
        source->position += count;
        return static_cast<tmsize_t>(count);
    }
    const toff_t left =
        source->data.size() - std::min<toff_t>(source->position, source->data.size());
    const auto count = static_cast<tmsize_t>(std::min<toff_t>(static_cast<toff_t>(size), left));
    std::memcpy(target, source->data.data() + source->position, static_cast<std::size_t>(count));
    source->position += static_cast<toff_t>(count);
    return count;
}

tmsize_t NoWrite(thandle_t, void*, tmsize_t) {
    return 0;
}

toff_t Seek(thandle_t handle, toff_t offset, int whence) {
    auto* source = static_cast<Source*>(handle);
    toff_t base = 0;
    if (whence == SEEK_CUR) {
        base = source->position;
    } else if (whence == SEEK_END) {
        base = source->file != nullptr ? source->file->Size() : source->data.size();
    }
    source->position = base + offset;
    return source->position;
}

int Close(thandle_t) {
    return 0;
}

toff_t Size(thandle_t handle) {
    const auto* source = static_cast<Source*>(handle);
    return source->file != nullptr ? source->file->Size() : source->data.size();
}

// The file's bytes are already in memory: libtiff reads strips from them in place.
int Map(thandle_t handle, void** base, toff_t* size) {
    auto* source = static_cast<Source*>(handle);
    if (source->file != nullptr) {
        return 0; // read where it lies
    }
    *base = const_cast<std::uint8_t*>(source->data.data());
    *size = source->data.size();
    return 1;
}

void Unmap(thandle_t, void*, toff_t) {}

int OnError(TIFF*, void* data, const char* module, const char* format, va_list args) {
    auto* source = static_cast<Source*>(data);
    if (source->error.empty()) {
        char text[256];
        std::vsnprintf(text, sizeof text, format, args);
        source->error = std::string(module != nullptr ? module : "") + ": " + text;
    }
    return 1; // handled: nothing is printed
}

int OnWarning(TIFF* tiff, void* data, const char* module, const char* format, va_list args) {
    // Most warnings are about tags we do not need (unknown or private ones). But libtiff
    // passes on libjpeg's warnings as its own, and for libjpeg a warning is damage to the
    // pixels (corrupt data, an end marker in the middle): those fail the file.
    if (module != nullptr && std::strcmp(module, "JPEGLib") == 0) {
        return OnError(tiff, data, module, format, args);
    }
    return 1;
}

struct TiffCloser {
    void operator()(TIFF* tiff) const { TIFFClose(tiff); }
};

std::uint8_t Sixteen2Eight(std::uint16_t v) {
    return static_cast<std::uint8_t>((std::uint32_t{v} * 255 + 32767) / 65535);
}

// Unassociated alpha, contiguous samples: packed as they are, where libtiff's own routine
// would multiply the colours by alpha and lose them where alpha is 0.
void PutStraight8(TIFFRGBAImage* image, std::uint32_t* target, std::uint32_t, std::uint32_t,
                  std::uint32_t w, std::uint32_t h, std::int32_t fromSkew, std::int32_t toSkew,
                  unsigned char* samples) {
    const int step = image->samplesperpixel;
    for (; h > 0; --h) {
        for (std::uint32_t x = 0; x < w; ++x, samples += step) {
            *target++ = std::uint32_t{samples[0]} | std::uint32_t{samples[1]} << 8 |
                        std::uint32_t{samples[2]} << 16 | std::uint32_t{samples[3]} << 24;
        }
        target += toSkew;
        samples += static_cast<std::ptrdiff_t>(fromSkew) * step;
    }
}

void PutStraight16(TIFFRGBAImage* image, std::uint32_t* target, std::uint32_t, std::uint32_t,
                   std::uint32_t w, std::uint32_t h, std::int32_t fromSkew, std::int32_t toSkew,
                   unsigned char* bytes) {
    const int step = image->samplesperpixel;
    auto* samples = reinterpret_cast<std::uint16_t*>(bytes);
    for (; h > 0; --h) {
        for (std::uint32_t x = 0; x < w; ++x, samples += step) {
            *target++ = std::uint32_t{Sixteen2Eight(samples[0])} |
                        std::uint32_t{Sixteen2Eight(samples[1])} << 8 |
                        std::uint32_t{Sixteen2Eight(samples[2])} << 16 |
                        std::uint32_t{Sixteen2Eight(samples[3])} << 24;
        }
        target += toSkew;
        samples += static_cast<std::ptrdiff_t>(fromSkew) * step;
    }
}

struct ImageEnd {
    TIFFRGBAImage* image;
    ~ImageEnd() { TIFFRGBAImageEnd(image); }
};

// The ICC profile (tag 34675), if it describes the samples as they come out of libtiff's
// RGBA reader: RGB profiles on colour pictures, gray ones on gray pictures that store black
// as 0. CMYK is turned into RGB by libtiff itself, without a profile, so a CMYK profile no
// longer describes the result.
std::shared_ptr<const ColorProfile> ReadProfile(TIFF* tiff) {
    std::uint32_t length = 0;
    const std::uint8_t* icc = nullptr;
    if (TIFFGetField(tiff, TIFFTAG_ICCPROFILE, &length, &icc) == 0 || icc == nullptr ||
        length == 0) {
        return nullptr;
    }
    std::uint16_t photometric = 0;
    TIFFGetFieldDefaulted(tiff, TIFFTAG_PHOTOMETRIC, &photometric);
    switch (photometric) {
    case PHOTOMETRIC_MINISBLACK:
        return ColorProfile::FromIcc({icc, length}, ColorModel::Gray);
    case PHOTOMETRIC_RGB:
    case PHOTOMETRIC_YCBCR:
    case PHOTOMETRIC_PALETTE:
        return ColorProfile::FromIcc({icc, length}, ColorModel::Rgb);
    default:
        return nullptr;
    }
}

} // namespace

bool HasTiffSignature(std::span<const std::uint8_t> data) {
    return data.size() >= 4 &&
           ((data[0] == 'I' && data[1] == 'I' && data[2] == 42 && data[3] == 0) ||
            (data[0] == 'M' && data[1] == 'M' && data[2] == 0 && data[3] == 42));
}

namespace {

std::unique_ptr<TIFF, TiffCloser> OpenTiff(Source& source) {
    TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
    TIFFOpenOptionsSetMaxSingleMemAlloc(options, kMaxLibraryAllocation);
    TIFFOpenOptionsSetErrorHandlerExtR(options, OnError, &source);
    TIFFOpenOptionsSetWarningHandlerExtR(options, OnWarning, &source);
    // Read through the mapping ("r" keeps it on): libtiff then takes strips and tiles from
    // the bytes in place, and its reading of uncompressed tiles is only right that way. A
    // file read where it lies is not mapped (and its tiled pictures are read whole).
    std::unique_ptr<TIFF, TiffCloser> tiff(TIFFClientOpenExt(
        "picture", "r", &source, Read, NoWrite, Seek, Close, Size, Map, Unmap, options));
    TIFFOpenOptionsFree(options);
    return tiff;
}

std::string Damaged(const Source& source, const char* what) {
    return std::string("damaged TIFF: ") + (source.error.empty() ? what : source.error);
}

// The picture's size within the limit, or false with why.
bool ReadSize(TIFF* tiff, std::uint32_t& width, std::uint32_t& height, std::string& reason) {
    TIFFGetField(tiff, TIFFTAG_IMAGEWIDTH, &width);
    TIFFGetField(tiff, TIFFTAG_IMAGELENGTH, &height);
    if (!IsAcceptableSize(width, height) || width == 0 || height == 0) {
        reason = "the TIFF claims " + std::to_string(width) + " x " + std::to_string(height) +
                 " pixels, outside the limit of " + std::to_string(kMaxPixelCount);
        return false;
    }
    return true;
}

// Every strip or tile the picture needs must be in the file (of `fileSize` bytes) before its
// memory is reserved: a header alone, or a file cut short, claims pixels it does not have.
bool CheckPieces(TIFF* tiff, std::uint64_t fileSize, std::string& reason) {
    const bool tiled = TIFFIsTiled(tiff) != 0;
    const std::uint32_t pieces = tiled ? TIFFNumberOfTiles(tiff) : TIFFNumberOfStrips(tiff);
    // Each piece takes at least a byte of its own and an offset and a count of two bytes.
    if (pieces > fileSize / 5) {
        reason = "damaged TIFF: it claims more strips or tiles than the file can hold";
        return false;
    }
    // And each has bytes of its own: pieces that share them (a thousand strips pointing at
    // the same few hundred bytes) would make a small file a huge picture.
    std::vector<std::pair<std::uint64_t, std::uint64_t>> ranges;
    bool ordered = true;
    std::uint64_t previousEnd = 0;
    for (std::uint32_t i = 0; i < pieces; ++i) {
        int missing = 0;
        const std::uint64_t offset = TIFFGetStrileOffsetWithErr(tiff, i, &missing);
        const std::uint64_t count = TIFFGetStrileByteCountWithErr(tiff, i, &missing);
        if (missing != 0 || count == 0 || offset > fileSize || count > fileSize - offset) {
            reason = "damaged TIFF: the file ends before its pixels";
            return false;
        }
        // Writers lay pieces out in order; only a file that does not is sorted to check.
        ordered = ordered && offset >= previousEnd;
        previousEnd = offset + count;
        if (!ordered && ranges.empty()) {
            ranges.reserve(pieces);
            for (std::uint32_t j = 0; j <= i; ++j) {
                ranges.emplace_back(TIFFGetStrileOffset(tiff, j), TIFFGetStrileByteCount(tiff, j));
            }
        } else if (!ordered) {
            ranges.emplace_back(offset, count);
        }
    }
    std::sort(ranges.begin(), ranges.end());
    for (std::size_t i = 1; i < ranges.size(); ++i) {
        if (ranges[i].first < ranges[i - 1].first + ranges[i - 1].second) {
            reason = "damaged TIFF: its strips or tiles share their bytes";
            return false;
        }
    }
    return true;
}

// libtiff's RGBA reader for the picture, with straight alpha kept straight, reading rows as
// stored: the file's orientation is attached to the bitmap and turned upright later, like a
// JPEG's, so libtiff must not flip anything itself.
bool BeginImage(TIFF* tiff, TIFFRGBAImage& image, std::string& reason) {
    char message[1024] = {};
    if (!TIFFRGBAImageOK(tiff, message)) {
        reason = std::string("unsupported TIFF: ") + message;
        return false;
    }
    if (!TIFFRGBAImageBegin(&image, tiff, 1, message)) {
        reason = std::string("unsupported TIFF: ") + message;
        return false;
    }
    if (image.alpha == EXTRASAMPLE_UNASSALPHA && image.isContig &&
        image.photometric == PHOTOMETRIC_RGB && image.samplesperpixel >= 4) {
        if (image.bitspersample == 8) {
            image.put.contig = PutStraight8;
        } else if (image.bitspersample == 16) {
            image.put.contig = PutStraight16;
        }
    }
    image.req_orientation = image.orientation;
    return true;
}

// Whether libtiff's pixels come with colours multiplied by alpha (by the file or by libtiff).
bool IsPremultiplied(const TIFFRGBAImage& image) {
    return image.alpha == EXTRASAMPLE_ASSOCALPHA ||
           (image.alpha == EXTRASAMPLE_UNASSALPHA && image.put.contig != PutStraight8 &&
            image.put.contig != PutStraight16);
}

// From libtiff's A, B, G, R (red in the low byte) to our A, R, G, B; colours that the file
// or libtiff multiplied by alpha are divided back.
void ToStraightArgb(std::uint32_t* raster, std::size_t count, bool premultiplied) {
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint32_t v = raster[i];
        const std::uint32_t argb =
            (v & 0xFF00FF00u) | (v & 0xFF) << 16 | (v >> 16 & 0xFF); // red and blue swap
        raster[i] = premultiplied ? UnpremultiplyArgb(argb) : argb;
    }
}

} // namespace

std::unique_ptr<Bitmap> DecodeTiff(std::span<const std::uint8_t> data, std::string& reason) {
    Source source{data, 0, {}};
    const std::unique_ptr<TIFF, TiffCloser> tiff = OpenTiff(source);
    if (tiff == nullptr) {
        reason = Damaged(source, "unreadable");
        return nullptr;
    }
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    if (!ReadSize(tiff.get(), width, height, reason)) {
        return nullptr;
    }
    std::shared_ptr<const ColorProfile> profile = ReadProfile(tiff.get());
    if (!CheckPieces(tiff.get(), data.size(), reason)) {
        return nullptr;
    }
    TIFFRGBAImage image{};
    if (!BeginImage(tiff.get(), image, reason)) {
        return nullptr;
    }
    const ImageEnd end{&image};
    // Decoded straight into the bitmap's memory, whose pages are touched only as strips
    // arrive: a file that ends early costs nothing for what it does not have.
    std::unique_ptr<Bitmap> bitmap = Bitmap::CreateUninitialised(
        static_cast<int>(width), static_cast<int>(height), PixelFormat::Argb32);
    if (bitmap == nullptr) {
        reason = "not enough memory for the picture";
        return nullptr;
    }
    auto* raster = reinterpret_cast<std::uint32_t*>(bitmap->Bits());
    if (!TIFFRGBAImageGet(&image, raster, width, height) || !source.error.empty()) {
        reason = Damaged(source, "the pixels cannot be read");
        return nullptr;
    }
    bitmap->SetProfile(std::move(profile));
    ToStraightArgb(raster, std::size_t{width} * height, IsPremultiplied(image));
    return bitmap;
}

// Strips of more rows than this are read whole: libtiff decodes a whole strip for every
// part of it that is asked for.
constexpr std::uint32_t kMostStripRows = 1024;

struct TiffRowReader::State {
    std::unique_ptr<ByteStream> file;
    Source source;
    std::unique_ptr<TIFF, TiffCloser> tiff;
    TIFFRGBAImage image{};
    bool begun = false;
    bool started = false;
    bool failed = false;
    bool premultiplied = false;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint32_t stripRows = 0;
    std::shared_ptr<const ColorProfile> profile;
    std::optional<std::int16_t> orientation;
    std::vector<std::uint32_t> strip; // the rows [stripFirst, stripFirst + stripCount)
    std::uint32_t stripFirst = 0;
    std::uint32_t stripCount = 0;
    std::uint32_t next = 0; // the next row handed out
    ~State() {
        if (begun) {
            TIFFRGBAImageEnd(&image);
        }
    }
};

TiffRowReader::TiffRowReader(std::unique_ptr<ByteStream> file)
    : m_state(std::make_unique<State>()) {
    m_state->file = std::move(file);
}

TiffRowReader::~TiffRowReader() = default;

int TiffRowReader::Width() const {
    return static_cast<int>(m_state->width);
}

int TiffRowReader::Height() const {
    return static_cast<int>(m_state->height);
}

bool TiffRowReader::MayHaveAlpha() const {
    return m_state->begun && m_state->image.alpha != 0;
}

std::shared_ptr<const ColorProfile> TiffRowReader::Profile() const {
    return m_state->profile;
}

bool TiffRowReader::IsUpright() const {
    return IsUprightOrientation(m_state->orientation);
}

bool TiffRowReader::Start(std::string& reason) {
    State& state = *m_state;
    if (!StartOnce(state.started, state.file.get(), reason)) {
        return false;
    }
    ByteStream& file = *state.file;
    state.source.file = &file;
    state.tiff = OpenTiff(state.source);
    if (state.tiff == nullptr) {
        reason = Damaged(state.source, "unreadable");
        return false;
    }
    TIFF* tiff = state.tiff.get();
    if (!ReadSize(tiff, state.width, state.height, reason)) {
        return false;
    }
    state.profile = ReadProfile(tiff);
    if (TIFFIsTiled(tiff) != 0) {
        reason = "a tiled TIFF is read whole";
        return false;
    }
    TIFFGetFieldDefaulted(tiff, TIFFTAG_ROWSPERSTRIP, &state.stripRows);
    state.stripRows = std::min(state.stripRows, state.height);
    if (state.stripRows == 0 || state.stripRows > kMostStripRows) {
        reason = "a TIFF of long strips is read whole";
        return false;
    }
    if (!CheckPieces(tiff, file.Size(), reason)) {
        return false;
    }
    if (!BeginImage(tiff, state.image, reason)) {
        return false;
    }
    state.begun = true;
    state.premultiplied = IsPremultiplied(state.image);
    // The whole path turns the picture by the orientation of the file's first directory.
    state.orientation = ReadTiffOrientationAt(file);
    return true;
}

bool TiffRowReader::ReadRow(std::uint8_t* out, std::string& reason) {
    State& state = *m_state;
    if (!state.begun || state.failed || state.next >= state.height) {
        reason = "no more rows";
        return false;
    }
    if (state.next >= state.stripFirst + state.stripCount) {
        // The next strip, whole: libtiff's reader takes it from the strip's first row on.
        state.stripFirst = state.next;
        state.stripCount = std::min(state.stripRows, state.height - state.stripFirst);
        state.strip.resize(std::size_t{state.width} * state.stripCount);
        state.image.row_offset = static_cast<int>(state.stripFirst);
        if (!TIFFRGBAImageGet(&state.image, state.strip.data(), state.width, state.stripCount) ||
            !state.source.error.empty()) {
            state.failed = true;
            reason = Damaged(state.source, "the pixels cannot be read");
            return false;
        }
        ToStraightArgb(state.strip.data(), state.strip.size(), state.premultiplied);
    }
    std::memcpy(out,
                state.strip.data() + std::size_t{state.width} * (state.next - state.stripFirst),
                std::size_t{state.width} * 4);
    ++state.next;
    return true;
}

} // namespace mistrand::imaging::detail
