// PNG writing: rows filtered and compressed in bands on every core, joined into one
// standard zlib stream.
//
// Each band of rows is compressed on its own as raw deflate data, primed with the 32 KiB of
// filtered data before it (deflate looks back no further), and ended on a byte boundary by a
// sync flush, which leaves a block without the final flag; the last band finishes the
// stream. Laid end to end behind a zlib header, the bands form one valid deflate stream,
// and the Adler-32 of the whole data is combined from the bands' own. Each band becomes
// one IDAT chunk, the first one led by the zlib header and the last one closed by the
// checksum. The bands are cut by the picture's width alone, never by the number of
// threads, so the file is the same byte for byte however many cores wrote it.

#include "imaging/CodecBackends.h"
#include "imaging/Parallel.h"
#include "imaging/RowSource.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <new>

namespace mistrand::imaging::detail {

namespace {

// Measured with mistrand-cli on a 24-megapixel photo (6000 x 4000 JPEG in, 24-bit PNG
// out, whole run, one core): zlib's default level with adaptive filters took 6.2 s for
// 31 MB; level 1 with the Up filter alone 1.4 s for 32 MB; level 2 with Up 1.5 s for
// 32 MB; level 1 with no filter 2.1 s for 53 MB. The Up filter suits photos and the
// smooth faded border alike, and the fastest level costs only a few per cent of size,
// so saving a large picture never keeps the user waiting.
constexpr int kLevel = 1;
constexpr std::uint8_t kFilterNone = 0;
constexpr std::uint8_t kFilterUp = 2;
// Filtered bytes per band: enough that a band's fixed costs (the dictionary, the flush, a
// compressor's set-up) are lost in it, small enough that every core gets many.
constexpr std::size_t kBandBytes = std::size_t{1} << 20;
constexpr std::size_t kWindow = 32768;
// The zlib header of a stream compressed at the fastest level.
constexpr std::uint8_t kZlibHeader[2] = {0x78, 0x01};

void Put32(std::uint8_t* out, std::uint32_t v) {
    out[0] = static_cast<std::uint8_t>(v >> 24);
    out[1] = static_cast<std::uint8_t>(v >> 16);
    out[2] = static_cast<std::uint8_t>(v >> 8);
    out[3] = static_cast<std::uint8_t>(v);
}

// Hands chunks to the writer: length and type, the data where it lies, the CRC.
class ChunkWriter {
public:
    explicit ChunkWriter(const ByteWriter& write) : m_write(write) {}
    bool Ok() const { return m_ok; }
    void Raw(const std::uint8_t* data, std::size_t size) {
        m_ok = m_ok && m_write(std::span<const std::uint8_t>(data, size));
    }
    void Chunk(const char type[4], const std::uint8_t* data, std::size_t size) {
        std::uint8_t head[8];
        Put32(head, static_cast<std::uint32_t>(size));
        std::memcpy(head + 4, type, 4);
        uLong crc = crc32_z(crc32(0L, Z_NULL, 0), head + 4, 4);
        if (size != 0) {
            crc = crc32_z(crc, data, size);
        }
        std::uint8_t tail[4];
        Put32(tail, static_cast<std::uint32_t>(crc));
        Raw(head, sizeof head);
        if (size != 0) {
            Raw(data, size);
        }
        Raw(tail, sizeof tail);
    }

private:
    const ByteWriter& m_write;
    bool m_ok = true;
};

struct Layout {
    int width = 0;
    int height = 0;
    int channels = 0;         // 3 (RGB) or 4 (RGBA)
    std::size_t rowBytes = 0; // one row's samples, without its filter byte
    int bandRows = 0;
    int dictionaryRows = 0; // rows before a band that hold its dictionary
    std::uint8_t filter = kFilterUp;

    std::size_t Filtered() const { return rowBytes + 1; }
    int Bands() const { return (height + bandRows - 1) / bandRows; }
};

struct Band {
    std::vector<std::uint8_t> compressed;
    uLong adler = 1;
    std::size_t length = 0; // filtered bytes
    bool ok = false;
};

// Rows [first, last) as PNG rows (red, green, blue[, alpha]), each behind its filter byte,
// filtered against the row above (zeros above the first row).
void FilterRows(const RowSource& source, const Layout& layout, int first, int last,
                std::vector<std::uint8_t>& pixels, std::vector<std::uint8_t>& filtered) {
    const int from = std::max(first - 1, 0);
    const std::size_t stride = static_cast<std::size_t>(layout.width) * 4;
    pixels.resize(stride * static_cast<std::size_t>(last - from));
    source.ReadRows(from, last - from, pixels.data(), stride);
    filtered.resize(layout.Filtered() * static_cast<std::size_t>(last - first));
    const int channels = layout.channels;
    for (int y = first; y < last; ++y) {
        const std::uint8_t* row = pixels.data() + stride * static_cast<std::size_t>(y - from);
        const std::uint8_t* above = y > 0 ? row - stride : nullptr;
        std::uint8_t* out =
            filtered.data() + layout.Filtered() * static_cast<std::size_t>(y - first);
        *out++ = layout.filter;
        if (above == nullptr || layout.filter == kFilterNone) {
            for (int x = 0; x < layout.width; ++x, row += 4, out += channels) {
                out[0] = row[2];
                out[1] = row[1];
                out[2] = row[0];
                if (channels == 4) {
                    out[3] = row[3];
                }
            }
            continue;
        }
        for (int x = 0; x < layout.width; ++x, row += 4, above += 4, out += channels) {
            out[0] = static_cast<std::uint8_t>(row[2] - above[2]);
            out[1] = static_cast<std::uint8_t>(row[1] - above[1]);
            out[2] = static_cast<std::uint8_t>(row[0] - above[0]);
            if (channels == 4) {
                out[3] = static_cast<std::uint8_t>(row[3] - above[3]);
            }
        }
    }
}

void CompressBand(const RowSource& source, const Layout& layout, int index, Band& band) {
    const int first = index * layout.bandRows;
    const int last = std::min(layout.height, first + layout.bandRows);
    const int contextFirst = std::max(0, first - layout.dictionaryRows);
    std::vector<std::uint8_t> pixels;
    std::vector<std::uint8_t> filtered;
    FilterRows(source, layout, contextFirst, last, pixels, filtered);
    const std::size_t dictionaryBytes =
        std::min(kWindow, layout.Filtered() * static_cast<std::size_t>(first - contextFirst));
    const std::uint8_t* data =
        filtered.data() + layout.Filtered() * static_cast<std::size_t>(first - contextFirst);
    band.length = layout.Filtered() * static_cast<std::size_t>(last - first);
    band.adler = adler32_z(1L, data, band.length);

    z_stream z{};
    // Raw deflate: the zlib header and checksum are written once for the whole stream.
    if (deflateInit2(&z, kLevel, Z_DEFLATED, -15, 8, Z_FILTERED) != Z_OK) {
        return;
    }
    if (dictionaryBytes != 0) {
        deflateSetDictionary(&z, data - dictionaryBytes, static_cast<uInt>(dictionaryBytes));
    }
    const bool lastBand = last == layout.height;
    // The first band leads the stream with its header; the last one keeps room for the
    // checksum, which is known only when every band is done.
    const std::size_t lead = index == 0 ? sizeof kZlibHeader : 0;
    band.compressed.resize(lead + deflateBound(&z, band.length) + 16);
    std::memcpy(band.compressed.data(), kZlibHeader, lead);
    z.next_in = const_cast<Bytef*>(data);
    z.avail_in = static_cast<uInt>(band.length);
    z.next_out = band.compressed.data() + lead;
    z.avail_out = static_cast<uInt>(band.compressed.size() - lead);
    const int flush = lastBand ? Z_FINISH : Z_SYNC_FLUSH;
    int status = deflate(&z, flush);
    // The bound covers any input; the loop is only there should it ever fall short.
    while ((status == Z_OK || status == Z_BUF_ERROR) && (z.avail_in != 0 || z.avail_out == 0)) {
        const std::size_t done = band.compressed.size() - z.avail_out;
        band.compressed.resize(band.compressed.size() * 2);
        z.next_out = band.compressed.data() + done;
        z.avail_out = static_cast<uInt>(band.compressed.size() - done);
        status = deflate(&z, flush);
    }
    band.ok = lastBand ? status == Z_STREAM_END : status == Z_OK || status == Z_BUF_ERROR;
    band.compressed.resize(band.compressed.size() - z.avail_out + (lastBand ? 4 : 0));
    deflateEnd(&z);
}

// What the numbers mean, ahead of the image data: sRGB by name, any other profile whole.
bool WriteProfile(ChunkWriter& out, const ColorProfile* profile) {
    if (profile == nullptr) {
        return true;
    }
    if (profile->IsSrgb()) {
        const auto intent = static_cast<std::uint8_t>(profile->RenderingIntent());
        out.Chunk("sRGB", &intent, 1);
        return true;
    }
    const std::vector<std::uint8_t>& icc = profile->Icc();
    if (icc.empty()) {
        return true;
    }
    static constexpr char kName[] = "ICC profile";
    std::vector<std::uint8_t> chunk(kName, kName + sizeof kName); // with its terminating 0
    chunk.push_back(0);                                           // compressed with deflate
    uLongf size = compressBound(static_cast<uLong>(icc.size()));
    const std::size_t start = chunk.size();
    chunk.resize(start + size);
    if (compress2(chunk.data() + start, &size, icc.data(), static_cast<uLong>(icc.size()),
                  Z_BEST_COMPRESSION) != Z_OK) {
        return false;
    }
    chunk.resize(start + size);
    out.Chunk("iCCP", chunk.data(), chunk.size());
    return true;
}

} // namespace

bool EncodePngRows(const RowSource& source, const ByteWriter& write, const EncodeMonitor* monitor) {
    Layout layout;
    layout.width = source.Width();
    layout.height = source.Height();
    if (!IsAcceptableSize(layout.width, layout.height)) {
        return false;
    }
    layout.channels = source.HasAlpha() ? 4 : 3;
    layout.rowBytes = static_cast<std::size_t>(layout.width) * layout.channels;
    layout.bandRows = static_cast<int>(std::clamp<std::size_t>(
        kBandBytes / layout.Filtered(), 1, static_cast<std::size_t>(layout.height)));
    layout.dictionaryRows = static_cast<int>((kWindow + layout.Filtered() - 1) / layout.Filtered());
    // A single row has nothing above it to predict from.
    layout.filter = layout.height == 1 ? kFilterNone : kFilterUp;

    static constexpr std::uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    ChunkWriter out(write);
    out.Raw(kSignature, sizeof kSignature);
    std::uint8_t header[13] = {};
    Put32(header, static_cast<std::uint32_t>(layout.width));
    Put32(header + 4, static_cast<std::uint32_t>(layout.height));
    header[8] = 8;                            // bits per sample
    header[9] = layout.channels == 4 ? 6 : 2; // RGBA or RGB
    // Bytes 10 to 12 stay 0: deflate, adaptive filters, no interlace.
    out.Chunk("IHDR", header, sizeof header);
    if (!WriteProfile(out, source.Profile().get())) {
        return false;
    }

    uLong adler = 1;
    // Bands go out in waves of a few per worker, so that only a wave's compressed data is
    // held at once.
    const int bands = layout.Bands();
    const int wave = std::max(1, 2 * WorkerCount());
    std::vector<Band> results;
    for (int start = 0; start < bands && out.Ok(); start += wave) {
        const int count = std::min(wave, bands - start);
        // This wave's first band reads from its dictionary rows and the row above them on.
        source.ReleaseBefore(std::max(0, start * layout.bandRows - layout.dictionaryRows - 1));
        results.assign(static_cast<std::size_t>(count), Band{});
        ParallelBands(count, 1, [&](int first, int last) {
            for (int i = first; i < last; ++i) {
                // A band left undone fails the wave, and with it the file.
                if (StopRequested(monitor)) {
                    return;
                }
                try {
                    CompressBand(source, layout, start + i, results[static_cast<std::size_t>(i)]);
                } catch (const std::bad_alloc&) {
                    results[static_cast<std::size_t>(i)].ok = false;
                }
            }
        });
        for (Band& band : results) {
            if (!band.ok || StopRequested(monitor)) {
                return false;
            }
            adler = adler32_combine(adler, band.adler, static_cast<z_off_t>(band.length));
            if (&band == &results.back() && start + count == bands) {
                Put32(band.compressed.data() + band.compressed.size() - 4,
                      static_cast<std::uint32_t>(adler));
            }
            out.Chunk("IDAT", band.compressed.data(), band.compressed.size());
        }
    }
    out.Chunk("IEND", nullptr, 0);
    return out.Ok();
}

} // namespace mistrand::imaging::detail
