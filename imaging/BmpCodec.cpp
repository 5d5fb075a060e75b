// BMP files: our own reader and writer.

#include "imaging/BandPipeline.h"
#include "imaging/BmpFormat.h"
#include "imaging/CodecBackends.h"
#include "imaging/PackedDib.h"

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

} // namespace

bool HasBmpSignature(std::span<const std::uint8_t> data) {
    return data.size() >= 2 && data[0] == bmp::kSignature[0] && data[1] == bmp::kSignature[1];
}

std::unique_ptr<Bitmap> DecodeBmp(std::span<const std::uint8_t> data, std::string& reason) {
    if (!HasBmpSignature(data)) {
        reason = "not a BMP file";
        return nullptr;
    }
    DibReadOptions options;
    options.fileHeader = true;
    options.coreHeader = true;
    options.rle = true;
    options.alpha = true;
    return ReadDib(data, options, reason);
}

bool EncodeBmpRows(const RowSource& source, std::vector<std::uint8_t>& out,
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

    out.assign(static_cast<std::size_t>(fileBytes), 0); // padding and reserved fields stay 0
    std::uint8_t* file = out.data();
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

    // Rows are stored from the bottom up; each keeps its blue, green and red bytes, the
    // fourth (alpha) is left out and the colour taken as it is.
    constexpr int kBandRows = 64;
    BandPipeline pipeline(source, kBandRows, true);
    std::uint8_t* stored = file + kHeadersSize;
    for (std::int64_t done = 0; done < height;) {
        if (StopRequested(monitor)) {
            out.clear();
            return false;
        }
        const PipelineBand& band = pipeline.Next();
        for (int y = band.rows - 1; y >= 0; --y, ++done) {
            const std::uint8_t* src = band.Row(y);
            std::uint8_t* dst = stored;
            for (std::int64_t x = 0; x < width; ++x) {
                dst[0] = src[0];
                dst[1] = src[1];
                dst[2] = src[2];
                src += 4;
                dst += 3;
            }
            stored += stride;
        }
    }
    return true;
}

} // namespace mistrand::imaging::detail
