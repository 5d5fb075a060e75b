#include "imaging/Codec.h"

#include "imaging/CodecBackends.h"
#include "imaging/ExifOrientation.h"

#include <array>
#include <cstdio>
#include <fstream>
#include <new>

namespace imaging {

namespace {

constexpr std::array<EncoderInfo, 3> kEncoders{{
    {"image/bmp", "BMP", "bmp;dib"},
    {"image/jpeg", "JPEG", "jpg;jpeg;jpe;jfif"},
    {"image/png", "PNG", "png"},
}};

// A 2^28-pixel picture stored uncompressed at 64 bits per pixel is 2 GiB; no file we could
// decode is larger, so bigger files are not read into memory at all.
constexpr std::uintmax_t kMaxFileBytes = std::uintmax_t{kMaxPixelCount} * 8 + (1u << 20);

} // namespace

std::optional<std::vector<std::uint8_t>> ReadWholeFile(const std::filesystem::path& path) {
    std::error_code error;
    if (!std::filesystem::is_regular_file(path, error)) {
        return std::nullopt;
    }
    const std::uintmax_t size = std::filesystem::file_size(path, error);
    if (error || size > kMaxFileBytes) {
        return std::nullopt;
    }
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return std::nullopt;
    }
    try {
        std::vector<std::uint8_t> bytes(static_cast<std::size_t>(size));
        in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(size));
        if (static_cast<std::uintmax_t>(in.gcount()) != size) {
            return std::nullopt;
        }
        return bytes;
    } catch (const std::bad_alloc&) {
        return std::nullopt;
    }
}

std::unique_ptr<Bitmap> DecodeMemory(std::span<const std::uint8_t> data) {
    std::unique_ptr<Bitmap> bitmap =
        detail::HasPngSignature(data) ? detail::DecodePng(data) : detail::DecodeWithQt(data);
    if (bitmap != nullptr) {
        bitmap->SetExifOrientation(ReadExifOrientation(data));
    }
    return bitmap;
}

std::unique_ptr<Bitmap> DecodeFile(const std::filesystem::path& path) {
    const std::optional<std::vector<std::uint8_t>> bytes = ReadWholeFile(path);
    if (!bytes) {
        return nullptr;
    }
    return DecodeMemory(*bytes);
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

std::optional<std::vector<std::uint8_t>> EncodeToMemory(const Bitmap& bitmap,
                                                        std::string_view mimeType) {
    std::vector<std::uint8_t> out;
    bool written = false;
    try {
        if (mimeType == "image/png") {
            written = detail::EncodePng(bitmap, out);
        } else if (mimeType == "image/jpeg") {
            written = detail::EncodeWithQt(bitmap, "jpeg", out);
        } else if (mimeType == "image/bmp") {
            written = detail::EncodeWithQt(bitmap, "bmp", out);
        }
    } catch (const std::bad_alloc&) {
        written = false;
    }
    if (!written) {
        return std::nullopt;
    }
    return out;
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

} // namespace imaging
