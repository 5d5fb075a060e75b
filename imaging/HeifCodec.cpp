// HEIF through libheif: the primary picture, turned and mirrored as the file says, with its
// alpha and its colour profile. AVIF files, of the same family, go to libavif
// (AvifCodec.cpp), which keeps the alpha of a turned picture whose alpha is not turned
// with it, as libavif's own encoder writes them; libheif 1.15 drops such alpha.

#include "imaging/CodecBackends.h"
#include "imaging/CodecLibraries.h"
#include "imaging/FourCc.h"
#include "imaging/Parallel.h"

#include <libheif/heif.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <string>
#include <vector>

namespace mistrand::imaging::detail {

namespace {

// ---- The file type ----------------------------------------------------------------------

// The brands of a still picture or a sequence of them coded with HEVC or AV1. Plain MP4 and
// QuickTime brands are not among them: such a file is a video.
constexpr std::array<const char*, 10> kHeifBrands = {"heic", "heix", "heim", "heis", "hevc",
                                                     "hevx", "mif1", "msf1", "avif", "avis"};

// The major brand and then the compatible ones of the ftyp box at the file's start, as far
// as the box and the bytes at hand go.
std::vector<std::string> Brands(std::span<const std::uint8_t> data) {
    if (data.size() < 16 || std::memcmp(data.data() + 4, "ftyp", 4) != 0) {
        return {};
    }
    const std::size_t end = std::min<std::size_t>(ReadBe32(data.data()), data.size());
    if (end < 16) {
        return {};
    }
    std::vector<std::string> brands;
    brands.emplace_back(reinterpret_cast<const char*>(data.data()) + 8, 4);
    for (std::size_t at = 16; at + 4 <= end; at += 4) {
        brands.emplace_back(reinterpret_cast<const char*>(data.data()) + at, 4);
    }
    return brands;
}

bool IsHeifBrand(const std::string& brand) {
    return std::find(kHeifBrands.begin(), kHeifBrands.end(), brand) != kHeifBrands.end();
}

// Whether the file says it is an AVIF (AV1) and names no HEVC brand.
bool IsAvif(std::span<const std::uint8_t> data) {
    bool av1 = false;
    for (const std::string& brand : Brands(data)) {
        if (brand == "avif" || brand == "avis") {
            av1 = true;
        } else if (brand.rfind("he", 0) == 0) {
            return false;
        }
    }
    return av1;
}

// ---- Colour profiles ----------------------------------------------------------------------

struct NclxDeleter {
    void operator()(heif_color_profile_nclx* nclx) const { Heif().nclxColorProfileFree(nclx); }
};

bool AllGray(const Bitmap& bitmap) {
    for (int y = 0; y < bitmap.Height(); ++y) {
        const std::uint8_t* p = bitmap.Row(y);
        for (int x = 0; x < bitmap.Width(); ++x, p += 4) {
            if (p[0] != p[1] || p[1] != p[2]) {
                return false;
            }
        }
    }
    return true;
}

// The picture's profile: an ICC profile as it is, or one made from an nclx description (the
// container's, else the one of the coded stream that the decoded picture carries).
std::shared_ptr<const ColorProfile> ProfileOf(const heif_image_handle* handle,
                                              const heif_image* image, const Bitmap& bitmap) {
    const heif_color_profile_type type = Heif().imageHandleGetColorProfileType(handle);
    if (type == heif_color_profile_type_prof || type == heif_color_profile_type_rICC) {
        const std::size_t size = Heif().imageHandleGetRawColorProfileSize(handle);
        if (size == 0 || size > kMaxProfileBytes) {
            return nullptr;
        }
        std::vector<std::uint8_t> icc(size);
        if (Heif().imageHandleGetRawColorProfile(handle, icc.data()).code != heif_error_Ok) {
            return nullptr;
        }
        if (auto rgb = ColorProfile::FromIcc(icc, ColorModel::Rgb)) {
            return rgb;
        }
        // A monochrome picture arrives as equal red, green and blue: its gray profile then
        // becomes an RGB one of the same tone curve. On colours a gray profile is dropped.
        return AllGray(bitmap) ? ColorProfile::FromIcc(icc, ColorModel::Gray) : nullptr;
    }
    heif_color_profile_nclx* nclx = nullptr;
    if (type == heif_color_profile_type_nclx) {
        Heif().imageHandleGetNclxColorProfile(handle, &nclx);
    } else if (Heif().imageGetColorProfileType(image) == heif_color_profile_type_nclx) {
        Heif().imageGetNclxColorProfile(image, &nclx);
    }
    const std::unique_ptr<heif_color_profile_nclx, NclxDeleter> owned(nclx);
    return owned != nullptr
               ? ProfileFromCicp(owned->color_primaries, owned->transfer_characteristics)
               : nullptr;
}

// ---- Pixels -------------------------------------------------------------------------------

struct ContextDeleter {
    void operator()(heif_context* context) const { Heif().contextFree(context); }
};
struct HandleDeleter {
    void operator()(const heif_image_handle* handle) const { Heif().imageHandleRelease(handle); }
};
struct ImageDeleter {
    void operator()(const heif_image* image) const { Heif().imageRelease(image); }
};
struct OptionsDeleter {
    void operator()(heif_decoding_options* options) const { Heif().decodingOptionsFree(options); }
};

// Interleaved R, G, B, A samples of `bits` bits (one byte each up to 8, else two, little
// endian) into our blue, green, red, alpha bytes, rounded to 8 bits; colours premultiplied
// by alpha divided back first, at the samples' own precision.
void ConvertRow(const std::uint8_t* in, std::uint8_t* out, int width, int bits, bool alpha,
                bool premultiplied) {
    const std::uint32_t max = (1u << bits) - 1;
    const bool wide = bits > 8;
    const auto sample = [in, wide](int i) -> std::uint32_t {
        return wide ? std::uint32_t{in[2 * i]} | std::uint32_t{in[2 * i + 1]} << 8 : in[i];
    };
    const auto to8 = [max](std::uint32_t v) {
        return static_cast<std::uint8_t>((std::min(v, max) * 255 + max / 2) / max);
    };
    for (int x = 0; x < width; ++x) {
        std::uint32_t c[3] = {sample(4 * x), sample(4 * x + 1), sample(4 * x + 2)};
        const std::uint32_t a = alpha ? std::min(sample(4 * x + 3), max) : max;
        if (premultiplied) {
            for (std::uint32_t& v : c) {
                v = a == 0 ? 0 : std::min(max, (v * max + a / 2) / a);
            }
        }
        out[4 * x] = to8(c[2]);
        out[4 * x + 1] = to8(c[1]);
        out[4 * x + 2] = to8(c[0]);
        out[4 * x + 3] = to8(a);
    }
}

std::string Describe(const char* format, const heif_error& error) {
    const char* kind = error.code == heif_error_Unsupported_feature ||
                               error.code == heif_error_Unsupported_filetype
                           ? "unsupported "
                           : "damaged ";
    std::string message = error.message != nullptr ? error.message : "";
    while (!message.empty() && (message.back() == '\n' || message.back() == ' ')) {
        message.pop_back();
    }
    return kind + std::string(format) + (message.empty() ? "" : ": " + message);
}

} // namespace

bool HasHeifSignature(std::span<const std::uint8_t> data) {
    const std::vector<std::string> brands = Brands(data);
    return std::any_of(brands.begin(), brands.end(), IsHeifBrand);
}

std::unique_ptr<Bitmap> DecodeHeif(std::span<const std::uint8_t> data, std::string& reason) {
    if (IsAvif(data)) {
        return DecodeAvif(data, reason);
    }
    HeifFacts facts;
    if (!CheckHeifFile(data, "HEIF", facts, reason)) {
        return nullptr;
    }
    return DecodeWithLibheif(data, "HEIF", reason);
}

std::unique_ptr<Bitmap> DecodeWithLibheif(std::span<const std::uint8_t> data, const char* format,
                                          std::string& reason) {
    if (LoadHeif(reason) == nullptr) {
        return nullptr;
    }
    std::unique_ptr<heif_context, ContextDeleter> context(Heif().contextAlloc());
    if (context == nullptr) {
        reason = "not enough memory for the picture";
        return nullptr;
    }
    Heif().contextSetMaximumImageSizeLimit(context.get(), kMaxHeifSide);
    Heif().contextSetMaxDecodingThreads(context.get(), WorkerCount());
    heif_error error =
        Heif().contextReadFromMemoryWithoutCopy(context.get(), data.data(), data.size(), nullptr);
    if (error.code != heif_error_Ok) {
        reason = Describe(format, error);
        return nullptr;
    }
    heif_image_handle* primary = nullptr;
    error = Heif().contextGetPrimaryImageHandle(context.get(), &primary);
    const std::unique_ptr<const heif_image_handle, HandleDeleter> handle(primary);
    if (error.code != heif_error_Ok) {
        reason = Describe(format, error);
        return nullptr;
    }
    // The size the header claims, turned as it will be, before anything is decoded.
    const int width = Heif().imageHandleGetWidth(handle.get());
    const int height = Heif().imageHandleGetHeight(handle.get());
    if (width <= 0 || height <= 0 || !IsAcceptableSize(width, height)) {
        reason = std::string("damaged ") + format + ": it claims a picture of " +
                 std::to_string(width) + " x " + std::to_string(height) + " pixels";
        return nullptr;
    }
    const bool alpha = Heif().imageHandleHasAlphaChannel(handle.get()) != 0;
    const int bits = Heif().imageHandleGetLumaBitsPerPixel(handle.get());
    const std::unique_ptr<heif_decoding_options, OptionsDeleter> options(
        Heif().decodingOptionsAlloc());
    if (options == nullptr) {
        reason = "not enough memory for the picture";
        return nullptr;
    }
    // Damage the decoder could paper over is refused, as in the other formats.
    options->strict_decoding = 1;
    // Deeper samples come as 16 bits and are rounded here, rather than cut by libheif.
    options->convert_hdr_to_8bit = 0;
    heif_image* decoded = nullptr;
    error = Heif().decodeImage(handle.get(), &decoded, heif_colorspace_RGB,
                               bits > 8 ? heif_chroma_interleaved_RRGGBBAA_LE
                                        : heif_chroma_interleaved_RGBA,
                               options.get());
    const std::unique_ptr<const heif_image, ImageDeleter> image(decoded);
    if (error.code != heif_error_Ok) {
        reason = Describe(format, error);
        return nullptr;
    }
    const int outWidth = Heif().imageGetWidth(image.get(), heif_channel_interleaved);
    const int outHeight = Heif().imageGetHeight(image.get(), heif_channel_interleaved);
    const int depth = Heif().imageGetBitsPerPixelRange(image.get(), heif_channel_interleaved);
    int stride = 0;
    const std::uint8_t* plane =
        Heif().imageGetPlaneReadonly(image.get(), heif_channel_interleaved, &stride);
    if (plane == nullptr || !IsAcceptableSize(outWidth, outHeight) || depth < 1 || depth > 16 ||
        stride < outWidth * 4 * (depth > 8 ? 2 : 1)) {
        reason = std::string("damaged ") + format + ": its picture could not be decoded";
        return nullptr;
    }
    std::unique_ptr<Bitmap> bitmap =
        Bitmap::CreateUninitialised(outWidth, outHeight, PixelFormat::Argb32);
    if (bitmap == nullptr) {
        reason = "not enough memory for the picture";
        return nullptr;
    }
    // Colours stored multiplied by alpha (a 'prem' reference) are divided back.
    const bool premultiplied = alpha && Heif().imageHandleIsPremultipliedAlpha(handle.get()) != 0;
    ParallelBands(outHeight, RowGrain(outWidth), [&](int first, int last) {
        for (int y = first; y < last; ++y) {
            ConvertRow(plane + static_cast<std::ptrdiff_t>(y) * stride, bitmap->Row(y), outWidth,
                       depth, alpha, premultiplied);
        }
    });
    bitmap->SetProfile(ProfileOf(handle.get(), image.get(), *bitmap));
    return bitmap;
}

} // namespace mistrand::imaging::detail
