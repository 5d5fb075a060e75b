/*
 * Makes inputs for picture tests and reads results back: pixel patterns, TIFF, PNG and BMP bytes,
 * colour profiles, and runs confined to chosen CPUs or to a child process. The makers are
 * independent oracles where they can be: libtiff, zlib and little CMS do the work, and header
 * bytes are laid down field by field. PNG helpers split a file into chunks, let a test alter them
 * and join them again with new CRCs. Many helpers report trouble through gtest expectations and
 * still return, so a caller gets a value even after a failed check.
 */
#include "support/TestSupport.h"

#include "imaging/Codec.h"
#include "imaging/Parallel.h"

#include <gtest/gtest.h>
#include <lcms2.h>
#include <tiffio.h>
#include <zlib.h>

#include <sched.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <thread>
#include <unistd.h>

namespace mistrand {

namespace testsupport {

std::string Describe(std::u16string_view text) {
    std::string out;
    for (char16_t c : text) {
        if (c >= 0x20 && c < 0x7F) {
            out += static_cast<char>(c);
        } else {
            static const char kHex[] = "0123456789ABCDEF";
            out += "\\u";
            for (int shift = 12; shift >= 0; shift -= 4) {
                out += kHex[(c >> shift) & 0xF];
            }
        }
    }
    return out;
}

std::optional<std::filesystem::path> TestDataDir() {
    std::filesystem::path dir = MISTRAND_TESTDATA_DIR;
    // The environment variable, when set, wins over the path compiled in, so one build can run
    // against another folder.
    if (const char* overridden = std::getenv("MISTRAND_TESTDATA_DIR")) {
        dir = overridden;
    }
    // The error_code overload makes an unreadable or missing path count as not there instead of
    // throwing.
    std::error_code error;
    if (!std::filesystem::is_directory(dir, error)) {
        return std::nullopt;
    }
    return dir;
}

// Red follows x, green follows y and blue their product, each modulo 256, so swapped axes or
// channels show. Pixel (1, 1) gives 10, 18 and 12, that is 0x800A120C.
std::uint32_t PatternPixel(int x, int y) {
    return 0x80000000u | static_cast<std::uint32_t>((x * 7 + 3) & 0xFF) << 16 |
           static_cast<std::uint32_t>((y * 13 + 5) & 0xFF) << 8 |
           static_cast<std::uint32_t>((x * y + 11) & 0xFF);
}

// Depends on the coordinates alone, so encoder and checker can each compute it without sharing
// state. Unsigned arithmetic wraps by definition; the shift folds high bits into the low ones
// before the last multiplication spreads them again. Pixel (0, 0) is 0.
std::uint32_t Noise(int x, int y) {
    std::uint32_t v =
        static_cast<std::uint32_t>(x) * 2654435761u ^ static_cast<std::uint32_t>(y) * 40503u;
    v ^= v >> 13;
    return v * 0x9E3779B1u;
}

Workers::Workers(int count) {
    imaging::SetWorkerCount(count);
}

// Goes back to the default, not to the count set before. With two of these nested, the end of the
// inner one also ends the effect of the outer one.
Workers::~Workers() {
    imaging::SetWorkerCount(0);
}

// Throws instead of returning null, so tests can use the result without checking it.
std::shared_ptr<SourcePicture> MakePatternHolder(int width, int height) {
    auto bitmap = MakeArgb(width, height, PatternPixel);
    auto holder = std::make_shared<SourcePicture>();
    if (!holder->LoadArgb(bitmap.get())) {
        throw std::runtime_error("pattern holder");
    }
    return holder;
}

std::vector<std::uint32_t> Pixels(const imaging::Bitmap& bitmap) {
    std::vector<std::uint32_t> out;
    out.reserve(static_cast<std::size_t>(bitmap.Width()) * bitmap.Height());
    // The loops stay inside the bitmap's bounds because the result of GetPixel is dereferenced
    // unchecked.
    for (int y = 0; y < bitmap.Height(); ++y) {
        for (int x = 0; x < bitmap.Width(); ++x) {
            out.push_back(*bitmap.GetPixel(x, y));
        }
    }
    return out;
}

// Rows are numbered from the top of the picture, not of the band, so a band read from the wrong
// place shows: row 300 is filled with 44. Only width * 4 bytes of each row are written; padding up
// to the stride keeps what it held.
void NumberedRows::ReadRows(int first, int count, std::uint8_t* out, std::size_t stride) const {
    for (int y = 0; y < count; ++y) {
        std::memset(out + stride * static_cast<std::size_t>(y), (first + y) & 0xFF,
                    static_cast<std::size_t>(m_width) * 4);
    }
}

// Sets the tags first, then writes tiles or strips, then closes. The order matters: libtiff fixes
// the layout at the first write, so a tag that shapes the data has to come before it.
std::vector<std::uint8_t> MakeTiff(const std::filesystem::path& path, int w, int h,
                                   const TiffLayout& layout, const TiffSample& sample) {
    TIFF* tiff = TIFFOpen(path.c_str(), "w");
    TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, w);
    TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, h);
    TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, layout.samples);
    TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, layout.bits);
    TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, layout.photometric);
    TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, layout.planar);
    TIFFSetField(tiff, TIFFTAG_COMPRESSION, layout.compression);
    // The quality tag belongs to the JPEG codec and is known to libtiff only once the compression
    // is set.
    if (layout.compression == COMPRESSION_JPEG) {
        TIFFSetField(tiff, TIFFTAG_JPEGQUALITY, 90);
    }
    if (layout.orientation != 0) {
        TIFFSetField(tiff, TIFFTAG_ORIENTATION, layout.orientation);
    }
    if (layout.extra != 0) {
        const std::uint16_t extra[] = {layout.extra};
        TIFFSetField(tiff, TIFFTAG_EXTRASAMPLES, 1, extra);
    }
    // Colour map entries are 16 bits wide, and multiplying by 257 repeats the byte in both halves:
    // 0x12 becomes 0x1212 and 255 becomes 65535. The three ramps differ, so mixed-up channels
    // show.
    if (layout.photometric == PHOTOMETRIC_PALETTE) {
        std::vector<std::uint16_t> r(256), g(256), b(256);
        for (int i = 0; i < 256; ++i) {
            r[i] = static_cast<std::uint16_t>(i * 257);
            g[i] = static_cast<std::uint16_t>((255 - i) * 257);
            b[i] = static_cast<std::uint16_t>((i * 7 & 0xFF) * 257);
        }
        TIFFSetField(tiff, TIFFTAG_COLORMAP, r.data(), g.data(), b.data());
    }
    const int bytes = layout.bits / 8;
    // Interleaved rows hold all samples of a pixel side by side; with separate planes a row holds
    // one sample per pixel.
    const int perPixel = layout.planar == PLANARCONFIG_CONTIG ? layout.samples : 1;
    const auto value = [&sample, &layout](int x, int y, int s) {
        if (sample) {
            return sample(x, y, s);
        }
        // Without a callback, pixel (1, 2) sample 0 is 37 + 182 + 0 + 2 = 221. At 16 bits that is
        // scaled to 221 * 97 = 21437, so the high byte carries data too; at 8 bits fillRow keeps
        // the low byte.
        const int v = (x * 37 + y * 91 + s * 53 + x * y) & 0xFFFF;
        return layout.bits == 16 ? static_cast<std::uint16_t>(v * 97) : v;
    };
    // Fills one row of `cols` pixels starting at column x0. Coordinates past the picture are
    // clamped, so the part of a tile that hangs over the edge repeats the last column or row and
    // the callback never sees a position outside the picture.
    const auto fillRow = [&](std::vector<std::uint8_t>& row, int x0, int y, int cols, int plane) {
        for (int x = 0; x < cols; ++x) {
            for (int s = 0; s < perPixel; ++s) {
                // With one sample per pixel in the row, the plane says which sample it is;
                // otherwise the position inside the pixel does.
                const int sample = perPixel == 1 ? plane : s;
                const int v = value(std::min(x0 + x, w - 1), std::min(y, h - 1), sample);
                const std::size_t at = (static_cast<std::size_t>(x) * perPixel + s) * bytes;
                if (bytes == 1) {
                    row[at] = static_cast<std::uint8_t>(v);
                } else {
                    // libtiff takes 16-bit samples in the host's byte order, so the value is
                    // copied as it lies in memory.
                    const auto v16 = static_cast<std::uint16_t>(v);
                    std::memcpy(&row[at], &v16, 2);
                }
            }
        }
    };
    const int planes = layout.planar == PLANARCONFIG_CONTIG ? 1 : layout.samples;
    if (layout.tiled) {
        // TIFF tile sides must be multiples of 16. Tiles are written whole even at the edge: a
        // width of 20 gives tiles at x = 0 and 16, and the second repeats column 19 for its last
        // 12 columns.
        TIFFSetField(tiff, TIFFTAG_TILEWIDTH, 16);
        TIFFSetField(tiff, TIFFTAG_TILELENGTH, 16);
        std::vector<std::uint8_t> tile(static_cast<std::size_t>(16) * 16 * perPixel * bytes);
        std::vector<std::uint8_t> row(static_cast<std::size_t>(16) * perPixel * bytes);
        for (int y = 0; y < h; y += 16) {
            for (int x = 0; x < w; x += 16) {
                for (int r = 0; r < 16; ++r) {
                    fillRow(row, x, y + r, 16, 0);
                    std::memcpy(tile.data() + row.size() * r, row.data(), row.size());
                }
                TIFFWriteTile(tiff, tile.data(), x, y, 0, 0);
            }
        }
    } else {
        TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, layout.stripRows);
        std::vector<std::uint8_t> row(static_cast<std::size_t>(w) * perPixel * bytes);
        // One plane is finished before the next begins, since libtiff expects the scanlines of a
        // strip in sequence when they are compressed.
        for (int plane = 0; plane < planes; ++plane) {
            for (int y = 0; y < h; ++y) {
                fillRow(row, 0, y, w, plane);
                TIFFWriteScanline(tiff, row.data(), static_cast<std::uint32_t>(y),
                                  static_cast<std::uint16_t>(plane));
            }
        }
    }
    // Closing writes the directory and flushes the data, so it must come before the file is read
    // back.
    TIFFClose(tiff);
    return ReadFileBytes(path);
}

std::vector<int> AllowedCpus() {
    cpu_set_t all;
    CPU_ZERO(&all);
    // Process id 0 means the calling thread.
    EXPECT_EQ(sched_getaffinity(0, sizeof all, &all), 0);
    std::vector<int> cpus;
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
        if (CPU_ISSET(cpu, &all)) {
            cpus.push_back(cpu);
        }
    }
    return cpus;
}

// The affinity is set inside the new thread, so the caller's own stays as it was, while threads
// that `work` starts inherit the limit. `count` must be at least 1 and no more than the size of
// `cpus`. Joining at once keeps the captured references valid.
void RunOnCpus(const std::vector<int>& cpus, int count, const std::function<void()>& work) {
    std::thread([&] {
        cpu_set_t some;
        CPU_ZERO(&some);
        for (int i = 0; i < count; ++i) {
            CPU_SET(cpus[static_cast<std::size_t>(i)], &some);
        }
        // A failed assertion returns from the lambda, so `work` is not run on the wrong CPUs; the
        // test is marked as failed.
        ASSERT_EQ(sched_setaffinity(0, sizeof some, &some), 0);
        work();
    }).join();
}

std::vector<std::uint8_t> PngBytes(const imaging::RowSource& rows) {
    return imaging::EncodeToMemory(rows, "image/png").value_or(std::vector<std::uint8_t>{});
}

std::vector<std::uint8_t> PngWithExifOrientation(int orientation, bool afterImageData) {
    const auto picture = MakeArgb(7, 5, PatternPixel);
    const std::vector<std::uint8_t> png = PngBytes(imaging::BitmapRows(*picture));
    // A 26-byte block: the header (II, 42, directory at offset 8), an entry count of 1, the entry
    // for tag 0x0112 of type 3 (SHORT) with count 1 and the orientation as its value, then 0 for
    // no further directory.
    const std::uint8_t tiff[] = {'I',
                                 'I',
                                 42,
                                 0,
                                 8,
                                 0,
                                 0,
                                 0,
                                 1,
                                 0,
                                 0x12,
                                 0x01,
                                 3,
                                 0,
                                 1,
                                 0,
                                 0,
                                 0,
                                 static_cast<std::uint8_t>(orientation),
                                 0,
                                 0,
                                 0,
                                 0,
                                 0,
                                 0,
                                 0};
    // The length is big-endian and 26 fits its last byte.
    std::vector<std::uint8_t> chunk = {0, 0, 0, sizeof tiff, 'e', 'X', 'I', 'f'};
    chunk.insert(chunk.end(), std::begin(tiff), std::end(tiff));
    // The CRC covers the chunk's type and data but not its length, hence the 4 bytes skipped.
    const std::uint32_t crc = crc32(0, chunk.data() + 4, static_cast<uInt>(chunk.size() - 4));
    for (const int shift : {24, 16, 8, 0}) {
        chunk.push_back(static_cast<std::uint8_t>(crc >> shift));
    }
    // IDAT chunks follow IHDR (and iCCP when there is one); IEND is the last 12 bytes.
    std::size_t at = png.size() - 12;
    if (!afterImageData) {
        // Starts after the 8-byte signature and steps over whole chunks: 12 bytes of length, type
        // and CRC plus the data. IHDR has 13 data bytes, so the second chunk begins at 8 + 25 =
        // 33.
        at = 8;
        while (std::memcmp(png.data() + at + 4, "IDAT", 4) != 0) {
            at += 12 + (std::size_t{png[at]} << 24 | std::size_t{png[at + 1]} << 16 |
                        std::size_t{png[at + 2]} << 8 | png[at + 3]);
        }
    }
    std::vector<std::uint8_t> out(png.begin(), png.begin() + static_cast<std::ptrdiff_t>(at));
    out.insert(out.end(), chunk.begin(), chunk.end());
    out.insert(out.end(), png.begin() + static_cast<std::ptrdiff_t>(at), png.end());
    return out;
}

// `band` must be positive or the loop would not advance. Ten rows in bands of 4 are read as 4, 4
// and 2.
std::vector<std::uint32_t> Pixels(const imaging::RowSource& rows, int band) {
    const int width = rows.Width();
    std::vector<std::uint32_t> pixels(static_cast<std::size_t>(width) * rows.Height());
    for (int y = 0; y < rows.Height(); y += band) {
        const int count = std::min(band, rows.Height() - y);
        rows.ReadRows(y, count,
                      reinterpret_cast<std::uint8_t*>(&pixels[static_cast<std::size_t>(y) * width]),
                      static_cast<std::size_t>(width) * 4);
    }
    return pixels;
}

std::vector<std::uint8_t> AlphaBytes(const SourcePicture& holder) {
    std::vector<std::uint8_t> out;
    out.reserve(static_cast<std::size_t>(holder.PixelCount()));
    for (int y = 0; y < holder.Height(); ++y) {
        for (int x = 0; x < holder.Width(); ++x) {
            out.push_back(holder.PixelData()[holder.AlphaOffset(x, y)]);
        }
    }
    return out;
}

TempDir::TempDir() {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "mistrand-test-XXXXXX").string();
    // mkdtemp replaces the X characters in place, so it needs a writable string, and the path is
    // taken only afterwards.
    if (mkdtemp(pattern.data()) == nullptr) {
        throw std::runtime_error("mkdtemp");
    }
    m_path = pattern;
}

TempDir::~TempDir() {
    // With the error_code overload a failed removal cannot throw out of the destructor.
    std::error_code error;
    std::filesystem::remove_all(m_path, error);
}

void WriteFile(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
}

std::unique_ptr<imaging::Bitmap> Decode(std::span<const std::uint8_t> data) {
    std::string reason;
    return imaging::DecodeMemory(data, reason);
}

std::unique_ptr<imaging::Bitmap> DecodeFile(const std::filesystem::path& path) {
    std::string reason;
    return imaging::DecodeFile(path, reason);
}

DecodeCost CostOfDecoding(const std::vector<std::uint8_t>& bytes) {
    return CostOf([&bytes] { return Decode(bytes) == nullptr; });
}

// The child answers through its exit code, 0 for refused. A child killed by a signal did not exit
// normally, so a crash never counts as a refusal.
DecodeCost CostOf(const std::function<bool()>& refuses) {
    const pid_t child = fork();
    if (child == 0) {
        // _exit skips the exit handlers and buffered output that the child copied from the test
        // process.
        _exit(refuses() ? 0 : 1);
    }
    int status = 0;
    rusage usage{};
    // wait4 both reaps the child and reports the usage of that child, not a total over earlier
    // ones.
    wait4(child, &status, 0, &usage);
    DecodeCost cost;
    cost.refused = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    cost.cpuSeconds = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                      static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    cost.peakKb = usage.ru_maxrss;
    return cost;
}

// The result travels through a pipe with a leading mark: "+" and the text, or "-" for nothing. The
// mark tells an empty string from no result, and a child that dies before writing leaves an empty
// message, which also gives nullopt.
std::optional<std::string> InChild(const std::function<std::optional<std::string>()>& body) {
    int fds[2];
    if (::pipe(fds) != 0) {
        return std::nullopt;
    }
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(fds[0]);
        const std::optional<std::string> result = body();
        const std::string message = result ? "+" + *result : "-";
        [[maybe_unused]] const ssize_t n = ::write(fds[1], message.data(), message.size());
        ::_exit(0);
    }
    ::close(fds[1]);
    std::string message;
    char buffer[256];
    // Reads until end of file, which comes only because the parent has closed its own writing end.
    // Reading before waiting matters: a child with more to write than the pipe holds would
    // otherwise block while the parent waits for it.
    for (ssize_t n; (n = ::read(fds[0], buffer, sizeof buffer)) > 0;) {
        message.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (message.empty() || message[0] != '+') {
        return std::nullopt;
    }
    return message.substr(1);
}

void PutLe16(std::vector<std::uint8_t>& out, std::uint32_t v) {
    out.push_back(static_cast<std::uint8_t>(v));
    out.push_back(static_cast<std::uint8_t>(v >> 8));
}

// The low half goes first: 0x12345678 is stored as 78 56 34 12.
void PutLe32(std::vector<std::uint8_t>& out, std::uint32_t v) {
    PutLe16(out, v & 0xFFFF);
    PutLe16(out, v >> 16);
}

// The fixed fields take 40 bytes. `declaredSize` is only written, while `headerSize` decides the
// padding, so a test can make a header that lies about its length. A negative height is stored in
// two's complement, the DIB form for rows from the top.
void AppendDibHeader(std::vector<std::uint8_t>& out, const DibHeader& header) {
    const std::size_t start = out.size();
    PutLe32(out, header.declaredSize);
    PutLe32(out, static_cast<std::uint32_t>(header.width));
    PutLe32(out, static_cast<std::uint32_t>(header.height));
    PutLe16(out, 1); // planes
    PutLe16(out, header.bitCount);
    PutLe32(out, header.compression);
    PutLe32(out, 0); // image size, not trusted
    PutLe32(out, imaging::bmp::kPixelsPerMetreAt72Dpi);
    PutLe32(out, imaging::bmp::kPixelsPerMetreAt72Dpi);
    PutLe32(out, header.clrUsed);
    PutLe32(out, 0); // colours important
    for (std::uint32_t mask : header.masks) {
        PutLe32(out, mask);
    }
    // Measured from `start`, as `out` may already hold a file header. Four masks bring the header
    // to 56 bytes, so a headerSize of 124 adds 68 zeros; a smaller headerSize cuts nothing off.
    if (out.size() - start < header.headerSize) {
        out.resize(start + header.headerSize, 0);
    }
}

// Both numbers are written as given and not checked against what follows, so a test can state
// false ones.
void AppendBmpFileHeader(std::vector<std::uint8_t>& out, std::uint32_t fileSize,
                         std::uint32_t bitsOffset) {
    out.insert(out.end(), std::begin(imaging::bmp::kSignature), std::end(imaging::bmp::kSignature));
    PutLe32(out, fileSize);
    PutLe32(out, 0); // reserved
    PutLe32(out, bitsOffset);
}

std::vector<std::uint8_t> ReadFileBytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    // Stream buffer iterators pass on raw bytes, whitespace included. A stream that did not open
    // is at its end at once, which gives the empty result.
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

namespace {

std::uint32_t Big32(const std::uint8_t* p) {
    // Each byte is widened to unsigned before the shift; as a promoted int, a first byte of 0x80
    // or more would reach the sign bit.
    return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | p[3];
}

void PutBig32(std::vector<std::uint8_t>& out, std::uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) {
        out.push_back(static_cast<std::uint8_t>(v >> shift));
    }
}

} // namespace

std::vector<PngChunk> PngChunks(const std::vector<std::uint8_t>& file) {
    std::vector<PngChunk> chunks;
    std::size_t at = 8;
    while (at + 12 <= file.size()) {
        const std::uint32_t length = Big32(&file[at]);
        // The loop condition keeps this subtraction from wrapping. A length that runs past the end
        // stops the walk with `at` short of the file's size, so the check after the loop fails.
        if (length > file.size() - at - 12) {
            break;
        }
        PngChunk chunk{
            std::string(reinterpret_cast<const char*>(&file[at + 4]), 4),
            std::vector<std::uint8_t>(file.begin() + static_cast<std::ptrdiff_t>(at + 8),
                                      file.begin() + static_cast<std::ptrdiff_t>(at + 8 + length))};
        // The CRC is taken over the 4 type bytes and the data.
        const uLong crc = crc32(0L, &file[at + 4], length + 4);
        EXPECT_EQ(crc, Big32(&file[at + 8 + length])) << chunk.type;
        chunks.push_back(std::move(chunk));
        at += 12 + length;
    }
    EXPECT_EQ(at, file.size());
    return chunks;
}

std::vector<std::uint8_t> JoinPng(const std::vector<PngChunk>& chunks) {
    std::vector<std::uint8_t> file = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    for (const PngChunk& chunk : chunks) {
        PutBig32(file, static_cast<std::uint32_t>(chunk.data.size()));
        // Marks the place after the length field, where the bytes covered by the CRC begin.
        const std::size_t start = file.size();
        file.insert(file.end(), chunk.type.begin(), chunk.type.end());
        file.insert(file.end(), chunk.data.begin(), chunk.data.end());
        PutBig32(file, static_cast<std::uint32_t>(
                           crc32(0L, file.data() + start, static_cast<uInt>(file.size() - start))));
    }
    return file;
}

std::vector<std::uint8_t> Deflated(const std::vector<std::uint8_t>& bytes) {
    // compressBound gives the worst case for the buffer; compress then replaces `size` with the
    // length really used, and the buffer is cut to it.
    uLongf size = compressBound(static_cast<uLong>(bytes.size()));
    std::vector<std::uint8_t> packed(size);
    EXPECT_EQ(compress(packed.data(), &size, bytes.data(), static_cast<uLong>(bytes.size())), Z_OK);
    packed.resize(size);
    return packed;
}

PngChunk IccpChunk(const std::vector<std::uint8_t>& icc) {
    // The data begins with the profile's name, its terminating zero and the compression method, 0
    // for deflate; the packed profile follows.
    PngChunk chunk{"iCCP", {'p', 'r', 'o', 'f', 'i', 'l', 'e', 0, 0}};
    const std::vector<std::uint8_t> packed = Deflated(icc);
    chunk.data.insert(chunk.data.end(), packed.begin(), packed.end());
    return chunk;
}

std::vector<std::uint8_t> SystemProfile(const std::string& relativePath) {
    // The path must be relative: an absolute one would replace the folder in front of it.
    const std::filesystem::path path = std::filesystem::path("/usr/share/color/icc") / relativePath;
    std::vector<std::uint8_t> bytes = ReadFileBytes(path);
    EXPECT_FALSE(bytes.empty()) << path
                                << " is missing: scripts/test installs colord-data, "
                                   "libgs-common and icc-profiles-free, which hold it";
    return bytes;
}

std::vector<std::uint8_t> DisplayP3Profile() {
    const cmsCIExyY white = {0.3127, 0.3290, 1.0};
    const cmsCIExyYTRIPLE primaries = {
        {0.680, 0.320, 1.0}, {0.265, 0.690, 1.0}, {0.150, 0.060, 1.0}};
    // Parameters of little CMS's curve type 4, in the order g, a, b, c, d: (a * x + b)^g from d
    // upwards and c * x below it.
    const cmsFloat64Number srgbCurve[5] = {2.4, 1.0 / 1.055, 0.055 / 1.055, 1.0 / 12.92, 0.04045};
    cmsToneCurve* curve = cmsBuildParametricToneCurve(nullptr, 4, srgbCurve);
    cmsToneCurve* curves[3] = {curve, curve, curve};
    cmsHPROFILE profile = cmsCreateRGBProfile(&white, &primaries, curves);
    cmsUInt32Number size = 0;
    // The first call, without a buffer, only reports the size needed; the second fills the buffer.
    cmsSaveProfileToMem(profile, nullptr, &size);
    std::vector<std::uint8_t> bytes(size);
    cmsSaveProfileToMem(profile, bytes.data(), &size);
    cmsCloseProfile(profile);
    // One curve serves all three channels, so it is freed once.
    cmsFreeToneCurve(curve);
    return bytes;
}

std::uint32_t ConvertWithLittleCms(std::uint32_t argb, const std::vector<std::uint8_t>& icc,
                                   bool toProfile) {
    cmsHPROFILE profile =
        cmsOpenProfileFromMem(icc.data(), static_cast<cmsUInt32Number>(icc.size()));
    cmsHPROFILE srgb = cmsCreate_sRGBProfile();
    EXPECT_NE(profile, nullptr);
    cmsHTRANSFORM transform =
        cmsCreateTransform(toProfile ? srgb : profile, TYPE_RGB_8, toProfile ? profile : srgb,
                           TYPE_RGB_8, INTENT_RELATIVE_COLORIMETRIC, cmsFLAGS_NOCACHE);
    // TYPE_RGB_8 wants red first, and alpha stays out of the transform: 0x80FF0000 goes in as 255,
    // 0, 0 and its 0x80 is put back at the end.
    const std::uint8_t in[3] = {static_cast<std::uint8_t>(argb >> 16),
                                static_cast<std::uint8_t>(argb >> 8),
                                static_cast<std::uint8_t>(argb)};
    std::uint8_t out[3] = {};
    cmsDoTransform(transform, in, out, 1);
    cmsDeleteTransform(transform);
    cmsCloseProfile(srgb);
    cmsCloseProfile(profile);
    return (argb & 0xFF000000u) | std::uint32_t{out[0]} << 16 | std::uint32_t{out[1]} << 8 | out[2];
}

// Compares channel by channel, not as whole numbers: 0x000000FF and 0x00000100 are neighbours as
// integers but differ by 255 in blue. The bytes become signed before the subtraction so that a
// negative difference is seen as such.
bool WithinOneStep(std::uint32_t a, std::uint32_t b) {
    for (int shift = 0; shift < 32; shift += 8) {
        const int d = static_cast<int>(a >> shift & 0xFF) - static_cast<int>(b >> shift & 0xFF);
        if (d > 1 || d < -1) {
            return false;
        }
    }
    return true;
}

} // namespace testsupport

} // namespace mistrand
