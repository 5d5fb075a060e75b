// BMP files: our own reader and writer.

#include "imaging/BandPipeline.h"
#include "imaging/BmpFormat.h"
#include "imaging/CodecBackends.h"
#include "imaging/ColorProfile.h"
#include "imaging/PackedDib.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <limits>

namespace mistrand::imaging::detail {

namespace {

// The headers the writer puts before the pixels: no colour table.
constexpr std::uint32_t kHeadersSize = bmp::kFileHeaderSize + bmp::kInfoHeaderSize;

void Put16(std::uint8_t* out, std::uint16_t v) {
    out[0] = static_cast<std::uint8_t>(v);
    out[1] = static_cast<std::uint8_t>(v >> 8);
}

void Put32(std::uint8_t* out, std::uint32_t v) {
    Put16(out, static_cast<std::uint16_t>(v));
    Put16(out + 2, static_cast<std::uint16_t>(v >> 16));
}

// A BMP file as the program reads one: every header and compression our reader knows.
constexpr DibReadOptions kBmpFileOptions{
    .fileHeader = true, .coreHeader = true, .rle = true, .alpha = true};

} // namespace

bool HasBmpSignature(std::span<const std::uint8_t> data) {
    return data.size() >= 2 && data[0] == bmp::kSignature[0] && data[1] == bmp::kSignature[1];
}

std::unique_ptr<Bitmap> DecodeBmp(std::span<const std::uint8_t> data, std::string& reason) {
    if (!HasBmpSignature(data)) {
        reason = "not a BMP file";
        return nullptr;
    }
    return ReadDib(data, kBmpFileOptions, reason);
}

bool IsPlausibleBmpHead(std::span<const std::uint8_t> head, std::uintmax_t size,
                        std::string& reason) {
    DibRowLayout layout;
    return layout.Read(head, size, kBmpFileOptions, reason);
}

bool EncodeBmpRows(const RowSource& source, const ByteWriterAt& write,
                   const EncodeMonitor* monitor) {
    const std::int64_t width = source.Width();
    const std::int64_t height = source.Height();
    if (!IsAcceptableSize(width, height)) {
        return false;
    }
    // In 64 bits: the fields are 32-bit, and a file they cannot describe is not written.
    const std::uint64_t stride = (static_cast<std::uint64_t>(width) * 3 + 3) / 4 * 4;
    const std::uint64_t imageBytes = stride * static_cast<std::uint64_t>(height);
    const std::uint64_t fileBytes = kHeadersSize + imageBytes;
    if (fileBytes > std::numeric_limits<std::uint32_t>::max()) {
        return false;
    }

    std::array<std::uint8_t, kHeadersSize> headers{}; // reserved fields stay 0
    std::uint8_t* file = headers.data();
    file[0] = bmp::kSignature[0];
    file[1] = bmp::kSignature[1];
    Put32(file + bmp::kFileSizeField, static_cast<std::uint32_t>(fileBytes));
    Put32(file + bmp::kBitsOffsetField, kHeadersSize);
    std::uint8_t* info = file + bmp::kFileHeaderSize;
    Put32(info, bmp::kInfoHeaderSize);
    Put32(info + bmp::kWidthField, static_cast<std::uint32_t>(width));
    Put32(info + bmp::kHeightField,
          static_cast<std::uint32_t>(height)); // positive: from the bottom
    Put16(info + bmp::kPlanesField, 1);
    Put16(info + bmp::kBitCountField, 24);
    Put32(info + bmp::kCompressionField, bmp::kUncompressed);
    Put32(info + bmp::kImageSizeField, static_cast<std::uint32_t>(imageBytes));
    // 72 dpi; the pixels carry no resolution of their own.
    Put32(info + bmp::kXPixelsPerMetreField, bmp::kPixelsPerMetreAt72Dpi);
    Put32(info + bmp::kYPixelsPerMetreField, bmp::kPixelsPerMetreAt72Dpi);
    // Colours used and important stay 0: no colour table.
    if (!write(0, headers)) {
        return false;
    }

    // Rows are stored from the bottom up; each keeps its blue, green and red bytes, the
    // fourth (alpha) is left out. The file carries no profile, so the colours of a picture
    // tagged with one are converted to sRGB, as the preview shows them; other pictures' are
    // taken as they are. A band's rows, turned over, lie together in the file, and go to it
    // in one write, its padding zeros included.
    const std::shared_ptr<const ColorProfile> profile = source.Profile();
    const std::unique_ptr<DisplayTransform> toSrgb =
        profile != nullptr ? DisplayTransform::ToSrgb(*profile) : nullptr;
    std::vector<std::uint32_t> converted(toSrgb != nullptr ? static_cast<std::size_t>(width) : 0);
    constexpr int kBandRows = 64;
    BandPipeline pipeline(source, kBandRows);
    std::vector<std::uint8_t> stored(static_cast<std::size_t>(stride) * kBandRows);
    for (std::int64_t done = 0; done < height;) {
        if (StopRequested(monitor)) {
            return false;
        }
        const PipelineBand& band = pipeline.Next();
        for (int y = 0; y < band.rows; ++y) {
            const std::uint8_t* src = band.Row(y);
            if (toSrgb != nullptr) {
                toSrgb->Convert(reinterpret_cast<const std::uint32_t*>(src), converted.data(),
                                converted.size(), false);
                src = reinterpret_cast<const std::uint8_t*>(converted.data());
            }
            std::uint8_t* dst =
                stored.data() + static_cast<std::size_t>(band.rows - 1 - y) * stride;
            for (std::int64_t x = 0; x < width; ++x) {
                dst[0] = src[0];
                dst[1] = src[1];
                dst[2] = src[2];
                src += 4;
                dst += 3;
            }
        }
        done = band.first + band.rows;
        // The band's last row is stored as many rows from the start of the pixels as there
        // are rows below it.
        const std::uint64_t at = kHeadersSize + stride * static_cast<std::uint64_t>(height - done);
        if (!write(at, std::span(stored).first(static_cast<std::size_t>(stride) * band.rows))) {
            return false;
        }
        source.ReleaseBefore(static_cast<int>(done));
    }
    return true;
}

struct BmpRowReader::State {
    std::unique_ptr<ByteStream> file;
    DibRowLayout layout;
    bool started = false;
    bool failed = false;
    // The stored rows of [chunkFirst, chunkFirst + chunkRows), as the file has them.
    std::vector<std::uint8_t> chunk;
    int chunkFirst = 0;
    int chunkRows = 0;
    std::uint64_t chunkOffset = 0;
    int next = 0;
};

BmpRowReader::BmpRowReader(std::unique_ptr<ByteStream> file) : m_state(std::make_unique<State>()) {
    m_state->file = std::move(file);
}

BmpRowReader::~BmpRowReader() = default;

int BmpRowReader::Width() const {
    return m_state->layout.Width();
}

int BmpRowReader::Height() const {
    return m_state->layout.Height();
}

bool BmpRowReader::MayHaveAlpha() const {
    return m_state->layout.HasAlpha();
}

std::shared_ptr<const ColorProfile> BmpRowReader::Profile() const {
    return nullptr; // a BMP's colours are taken as sRGB, as by the whole decode
}

bool BmpRowReader::Start(std::string& reason) {
    State& state = *m_state;
    if (!StartOnce(state.started, state.file.get(), reason)) {
        return false;
    }
    ByteStream& file = *state.file;
    const std::uintmax_t size = file.Size();
    std::vector<std::uint8_t> head(
        static_cast<std::size_t>(std::min<std::uintmax_t>(size, DibRowLayout::kHeadBytes)));
    const std::size_t wanted = head.size();
    const std::size_t got = file.ReadAt(0, head.data(), wanted);
    if (!file.Error().empty()) {
        reason = file.Error();
        return false;
    }
    // A file that shrank since it was measured is read as the bytes it still has.
    head.resize(got);
    if (!HasBmpSignature(head)) {
        reason = "not a BMP file";
        return false;
    }
    if (!state.layout.Read(head, got < wanted ? got : size, kBmpFileOptions, reason)) {
        return false;
    }
    if (state.layout.Compressed()) {
        reason = "its rows are not read in order";
        return false;
    }
    return true;
}

bool BmpRowReader::ReadRow(std::uint8_t* out, std::string& reason) {
    State& state = *m_state;
    if (!state.started || state.failed || state.next >= Height()) {
        reason = state.failed ? "damaged BMP: the file ends before its pixels" : "no rows left";
        return false;
    }
    const std::size_t rowBytes = state.layout.RowBytes();
    if (state.next >= state.chunkFirst + state.chunkRows) {
        // About 1 MB of stored rows at a time, one read each: rows from the top of a
        // bottom-up file come from its end backwards.
        constexpr std::size_t kChunkBytes = std::size_t{1} << 20;
        const int rows = static_cast<int>(std::clamp<std::size_t>(
            kChunkBytes / rowBytes, 1, static_cast<std::size_t>(Height() - state.next)));
        state.chunkFirst = state.next;
        state.chunkRows = rows;
        state.chunkOffset = std::min(state.layout.RowOffset(state.next),
                                     state.layout.RowOffset(state.next + rows - 1));
        state.chunk.resize(rowBytes * static_cast<std::size_t>(rows));
        if (state.file->ReadAt(state.chunkOffset, state.chunk.data(), state.chunk.size()) !=
            state.chunk.size()) {
            state.failed = true;
            reason = state.file->Error().empty() ? "damaged BMP: the file ends before its pixels"
                                                 : state.file->Error();
            return false;
        }
    }
    const std::uint64_t at = state.layout.RowOffset(state.next) - state.chunkOffset;
    state.layout.DecodeRow(state.chunk.data() + at, out);
    ++state.next;
    return true;
}

} // namespace mistrand::imaging::detail
