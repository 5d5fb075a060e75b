#include "imaging/Codec.h"

#include "imaging/PixelMemory.h"

#include "imaging/ByteStream.h"

#include "imaging/CodecBackends.h"
#include "imaging/ExifOrientation.h"

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <new>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace mistrand::imaging {

namespace {

constexpr std::array<EncoderInfo, 5> kEncoders{{
    {"image/bmp", "BMP", "bmp;dib"},
    {"image/jpeg", "JPEG", "jpg;jpeg;jpe;jfif"},
    {"image/png", "PNG", "png"},
    {"image/webp", "WebP", "webp"},
    {"image/avif", "AVIF", "avif"},
}};

// A 2^28-pixel picture stored uncompressed at 64 bits per pixel is 2 GiB; no file we could
// decode is larger, so bigger files are not read into memory at all.
constexpr std::uintmax_t kMaxFileBytes = std::uintmax_t{kMaxPixelCount} * 8 + (1u << 20);

// The first bytes of a file, enough for every format's signature and first header.
constexpr std::uintmax_t kHeadBytes = 64 * 1024;

} // namespace

int detail::OpenRegularFile(const std::filesystem::path& path, std::uintmax_t& size,
                            std::string& reason) {
    // Opened first: the system's own answer (no such file, permission denied, ...) is the
    // reason a user needs. Without blocking, so a named pipe cannot hold the program up.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        reason = std::strerror(errno);
        return -1;
    }
    struct stat info {};
    const char* refusal = nullptr;
    if (::fstat(fd, &info) != 0) {
        refusal = std::strerror(errno);
    } else if (S_ISDIR(info.st_mode)) {
        refusal = std::strerror(EISDIR);
    } else if (!S_ISREG(info.st_mode)) {
        refusal = "not a regular file";
    }
    if (refusal != nullptr) {
        reason = refusal;
        ::close(fd);
        return -1;
    }
    size = static_cast<std::uintmax_t>(info.st_size);
    if (size > kMaxFileBytes) {
        reason = "the file is larger than any picture within the limit of " +
                 std::to_string(kMaxPixelCount) + " pixels";
        ::close(fd);
        return -1;
    }
    return fd;
}

std::optional<std::vector<std::uint8_t>>
ReadWholeFile(const std::filesystem::path& path, std::string& reason, const HeadCheck& checkHead) {
    const auto fail = [&reason](std::string why) {
        reason = std::move(why);
        return std::nullopt;
    };
    std::uintmax_t size = 0;
    const int fd = detail::OpenRegularFile(path, size, reason);
    if (fd < 0) {
        return std::nullopt;
    }
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    try {
        std::vector<std::uint8_t> bytes;
        // The whole file's memory is reserved at once and backed by huge pages where the
        // kernel has them (the first touch of fresh memory costs more than reading the file
        // into it), but only once the head said the rest is worth reading.
        const auto reserveWhole = [&bytes, size] {
            std::vector<std::uint8_t> whole;
            whole.reserve(static_cast<std::size_t>(size));
            AdviseHugePages(whole.data(), whole.capacity());
            whole.assign(bytes.begin(), bytes.end());
            bytes.swap(whole);
        };
        if (!checkHead) {
            reserveWhole();
        }
        std::size_t done = 0;
        // The head first: what it says may make reading the rest pointless.
        bytes.resize(static_cast<std::size_t>(checkHead ? std::min<std::uintmax_t>(size, kHeadBytes)
                                                        : size));
        for (int part = 0; part < 2; ++part) {
            while (done < bytes.size()) {
                const ssize_t n = ::read(fd, bytes.data() + done, bytes.size() - done);
                if (n < 0 && errno == EINTR) {
                    continue;
                }
                if (n < 0) {
                    return fail(std::strerror(errno));
                }
                if (n == 0) {
                    return fail("the file ended early");
                }
                done += static_cast<std::size_t>(n);
            }
            if (part == 0 && checkHead) {
                std::string why;
                if (!checkHead(bytes, size, why)) {
                    return fail(std::move(why));
                }
                reserveWhole();
                bytes.resize(static_cast<std::size_t>(size));
            }
        }
        return bytes;
    } catch (const std::bad_alloc&) {
        return fail("not enough memory to read the file");
    }
}

namespace {

const char* const kNotAPicture =
    "not a picture format that can be read (PNG, JPEG, GIF, TIFF, WebP, HEIF, AVIF or BMP)";

bool HasKnownSignature(std::span<const std::uint8_t> data) {
    return detail::HasPngSignature(data) || detail::HasJpegSignature(data) ||
           detail::HasTiffSignature(data) || detail::HasWebpSignature(data) ||
           detail::HasHeifSignature(data) || detail::HasGifSignature(data) ||
           detail::HasBmpSignature(data);
}

// Whether a file of `size` bytes that begins with `head` can be a picture we read: a
// signature we know, and a head its decoder finds plausible for a file of that size. A file
// that fails is refused before the rest of it is read.
bool IsPlausiblePicture(std::span<const std::uint8_t> head, std::uintmax_t size, std::string& why) {
    if (!HasKnownSignature(head)) {
        why = kNotAPicture;
        return false;
    }
    if (detail::HasPngSignature(head)) {
        return detail::IsPlausiblePngHead(head, size, why);
    }
    // A file DecodeMemory reads as a BMP: the HEIF check, whose box type lies at byte 4,
    // comes first there.
    if (detail::HasBmpSignature(head) && !detail::HasHeifSignature(head)) {
        return detail::IsPlausibleBmpHead(head, size, why);
    }
    return true;
}

} // namespace

std::unique_ptr<Bitmap> DecodeMemory(std::span<const std::uint8_t> data, std::string& reason) {
    // The format is told by the file's first bytes, never by its name.
    std::string why;
    std::unique_ptr<Bitmap> bitmap;
    // A HEIF's rotation and mirroring are applied as it is decoded; an EXIF orientation it
    // may also carry describes the stored picture, so it must not turn it a second time.
    bool readExif = true;
    if (detail::HasPngSignature(data)) {
        bitmap = detail::DecodePng(data, why);
    } else if (detail::HasJpegSignature(data)) {
        bitmap = detail::DecodeJpeg(data, why);
    } else if (detail::HasTiffSignature(data)) {
        bitmap = detail::DecodeTiff(data, why);
    } else if (detail::HasWebpSignature(data)) {
        bitmap = detail::DecodeWebp(data, why);
    } else if (detail::HasHeifSignature(data)) {
        bitmap = detail::DecodeHeif(data, why);
        readExif = false;
    } else if (detail::HasGifSignature(data)) {
        bitmap = detail::DecodeGif(data, why);
    } else if (detail::HasBmpSignature(data)) {
        bitmap = detail::DecodeBmp(data, why);
    } else {
        why = kNotAPicture;
    }
    if (bitmap != nullptr) {
        if (readExif) {
            bitmap->SetExifOrientation(ReadExifOrientation(data));
        }
    } else {
        reason = std::move(why);
    }
    return bitmap;
}

std::optional<ReducedDecode> DecodeReducedJpeg(std::span<const std::uint8_t> data, int coverWidth,
                                               int coverHeight, std::string& reason) {
    if (!detail::HasJpegSignature(data)) {
        return std::nullopt;
    }
    // The cover size is asked for upright; the decoder scales the picture as stored, which
    // the turned orientations hold on its side.
    const std::optional<std::int16_t> orientation = ReadExifOrientation(data);
    if (SwapsSides(orientation)) {
        std::swap(coverWidth, coverHeight);
    }
    std::string why;
    std::optional<ReducedDecode> reduced =
        detail::DecodeJpegReduced(data, coverWidth, coverHeight, why);
    if (reduced) {
        reduced->bitmap->SetExifOrientation(orientation);
    } else if (!why.empty()) {
        reason = std::move(why);
    }
    return reduced;
}

std::unique_ptr<Bitmap> DecodeFile(const std::filesystem::path& path, std::string& reason) {
    const std::optional<std::vector<std::uint8_t>> bytes = ReadPictureFile(path, reason);
    if (!bytes) {
        return nullptr;
    }
    return DecodeMemory(*bytes, reason);
}

std::optional<std::vector<std::uint8_t>> ReadPictureFile(const std::filesystem::path& path,
                                                         std::string& reason) {
    return ReadWholeFile(path, reason, IsPlausiblePicture);
}

std::unique_ptr<SequentialRows> OpenSequentialRows(const std::filesystem::path& path,
                                                   std::string& reason) {
    std::unique_ptr<ByteStream> file = OpenFileStream(path, reason);
    if (file == nullptr) {
        return nullptr;
    }
    // The signature decides, as for the whole decode; it is read where it lies, so the
    // reader still starts at the file's first byte and checks its head itself.
    std::array<std::uint8_t, 8> signature{};
    if (file->ReadAt(0, signature.data(), signature.size()) != signature.size()) {
        reason = file->Error().empty() ? kNotAPicture : file->Error();
        return nullptr;
    }
    std::unique_ptr<SequentialRows> reader;
    if (detail::HasPngSignature(signature)) {
        reader = std::make_unique<detail::PngRowReader>(std::move(file));
    } else if (detail::HasTiffSignature(signature)) {
        reader = std::make_unique<detail::TiffRowReader>(std::move(file));
    } else if (detail::HasJpegSignature(signature)) {
        reader = std::make_unique<detail::JpegRowReader>(std::move(file));
    } else if (detail::HasBmpSignature(signature)) {
        reader = std::make_unique<detail::BmpRowReader>(std::move(file));
    } else {
        reason = "its rows are not read in order";
        return nullptr;
    }
    if (!reader->Start(reason)) {
        return nullptr;
    }
    return reader;
}

std::span<const EncoderInfo> ImageEncoders() {
    return kEncoders;
}

const EncoderInfo* FindEncoder(std::string_view mimeType) {
    for (const EncoderInfo& encoder : kEncoders) {
        if (encoder.mimeType == mimeType) {
            return &encoder;
        }
    }
    return nullptr;
}

bool KeepsAlpha(std::string_view mimeType) {
    return mimeType == "image/png" || mimeType == "image/webp" || mimeType == "image/avif";
}

std::optional<int> MaxSide(std::string_view mimeType) {
    if (mimeType == "image/webp") {
        return detail::WebpMaxSide();
    }
    if (mimeType == "image/avif") {
        return detail::kAvifMaxSide;
    }
    return std::nullopt;
}

std::optional<std::vector<std::uint8_t>>
EncodeToMemory(const Bitmap& bitmap, std::string_view mimeType, const EncodeOptions& options) {
    return EncodeToMemory(BitmapRows(bitmap), mimeType, options);
}

std::size_t UncompressedSize(const RowSource& rows) {
    if (!IsAcceptableSize(rows.Width(), rows.Height())) {
        return 0;
    }
    const std::size_t perPixel = rows.HasAlpha() ? 4 : 3;
    return (static_cast<std::size_t>(rows.Width()) * perPixel + 4) *
               static_cast<std::size_t>(rows.Height()) +
           4096;
}

std::optional<std::vector<std::uint8_t>>
EncodeToMemory(const RowSource& rows, std::string_view mimeType, const EncodeOptions& options) {
    std::vector<std::uint8_t> out;
    // Room for the file without compression: growing the vector by doubling would copy a
    // large file several times, and pages reserved but never written cost nothing.
    out.reserve(UncompressedSize(rows));
    AdviseHugePages(out.data(), out.capacity());
    const bool written = EncodeToWriter(
        rows, mimeType,
        [&out](std::span<const std::uint8_t> bytes) {
            out.insert(out.end(), bytes.begin(), bytes.end());
            return true;
        },
        options);
    if (!written) {
        return std::nullopt;
    }
    return out;
}

bool EncodeToWriter(const RowSource& rows, std::string_view mimeType, const ByteWriter& write,
                    const EncodeOptions& options) {
    try {
        if (mimeType == "image/png") {
            return detail::EncodePngRows(rows, write, options.monitor);
        }
        if (mimeType == "image/webp") {
            return detail::EncodeWebpRows(rows, options, write);
        }
        if (mimeType == "image/avif") {
            return detail::EncodeAvifRows(rows, options, write);
        }
        if (mimeType == "image/jpeg") {
            return detail::EncodeJpegRows(rows, write, options.quality, options.monitor);
        }
        if (mimeType == "image/bmp") {
            // Made in memory, as its bands come from the end of the file first.
            std::vector<std::uint8_t> out;
            const bool encoded = detail::EncodeBmpRows(
                rows,
                [&out](std::uint64_t offset, std::span<const std::uint8_t> bytes) {
                    const std::size_t end = static_cast<std::size_t>(offset) + bytes.size();
                    if (out.size() < end) {
                        out.resize(end);
                    }
                    std::copy(bytes.begin(), bytes.end(),
                              out.begin() + static_cast<std::ptrdiff_t>(offset));
                    return true;
                },
                options.monitor);
            return encoded && write(out);
        }
        return false;
    } catch (const std::bad_alloc&) {
        return false;
    }
}

bool EncodeToWriterAt(const RowSource& rows, std::string_view mimeType, const ByteWriterAt& write,
                      const EncodeOptions& options) {
    if (mimeType == "image/bmp") {
        try {
            return detail::EncodeBmpRows(rows, write, options.monitor);
        } catch (const std::bad_alloc&) {
            return false;
        }
    }
    std::uint64_t end = 0;
    return EncodeToWriter(
        rows, mimeType,
        [&write, &end](std::span<const std::uint8_t> bytes) {
            const bool written = write(end, bytes);
            end += bytes.size();
            return written;
        },
        options);
}

bool EncodeToFile(const Bitmap& bitmap, std::string_view mimeType,
                  const std::filesystem::path& path) {
    const std::optional<std::vector<std::uint8_t>> bytes = EncodeToMemory(bitmap, mimeType);
    if (!bytes) {
        return false;
    }
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes->data()),
              static_cast<std::streamsize>(bytes->size()));
    out.close();
    return !out.fail();
}

} // namespace mistrand::imaging
