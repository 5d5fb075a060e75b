// HEIF through libheif: the primary picture, turned and mirrored as the file says, with its
// alpha and its colour profile. AVIF files, of the same family, go to libavif
// (AvifCodec.cpp), which keeps the alpha of a turned picture whose alpha is not turned
// with it, as libavif's own encoder writes them; libheif 1.15 drops such alpha.

#include "imaging/CodecBackends.h"
#include "imaging/Parallel.h"

#include <libheif/heif.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

namespace mistrand::imaging::detail {

namespace {

// The longest side libheif accepts in any header (an image's ispe, a grid's or an
// overlay's canvas): the widest panorama a phone makes fits many times. Pixel counts are
// ours to check (kMaxPixelCount), before anything is decoded.
constexpr int kMaxSide = 1 << 16;

// ---- The file type ----------------------------------------------------------------------

// The brands of a still picture or a sequence of them coded with HEVC or AV1. Plain MP4 and
// QuickTime brands are not among them: such a file is a video.
constexpr std::array<const char*, 10> kHeifBrands = {
    "heic", "heix", "heim", "heis", "hevc", "hevx", "mif1", "msf1", "avif", "avis"};

std::uint32_t Be32(const std::uint8_t* p) {
    return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | p[3];
}

// The major brand and then the compatible ones of the ftyp box at the file's start, as far
// as the box and the bytes at hand go.
std::vector<std::string> Brands(std::span<const std::uint8_t> data) {
    if (data.size() < 16 || std::memcmp(data.data() + 4, "ftyp", 4) != 0) {
        return {};
    }
    const std::size_t end = std::min<std::size_t>(Be32(data.data()), data.size());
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

// ---- Canvases that headers claim ---------------------------------------------------------

// The boxes of a span of bytes, one after the other; a box that runs past the end stops them.
class Boxes {
public:
    explicit Boxes(std::span<const std::uint8_t> bytes) : m_rest(bytes) {}
    // The next box's type and contents; false at the end or at a box that does not fit.
    bool Next(std::uint32_t& type, std::span<const std::uint8_t>& body) {
        if (m_rest.size() < 8) {
            return false;
        }
        std::uint64_t size = Be32(m_rest.data());
        type = Be32(m_rest.data() + 4);
        std::size_t header = 8;
        if (size == 1) {
            if (m_rest.size() < 16) {
                return false;
            }
            size = std::uint64_t{Be32(m_rest.data() + 8)} << 32 | Be32(m_rest.data() + 12);
            header = 16;
        } else if (size == 0) {
            size = m_rest.size();
        }
        if (size < header || size > m_rest.size()) {
            return false;
        }
        body = m_rest.subspan(header, static_cast<std::size_t>(size) - header);
        m_rest = m_rest.subspan(static_cast<std::size_t>(size));
        return true;
    }

private:
    std::span<const std::uint8_t> m_rest;
};

constexpr std::uint32_t FourCc(const char (&name)[5]) {
    return std::uint32_t(std::uint8_t(name[0])) << 24 | std::uint32_t(std::uint8_t(name[1])) << 16 |
           std::uint32_t(std::uint8_t(name[2])) << 8 | std::uint32_t(std::uint8_t(name[3]));
}

// Big-endian fields read one after another; reading past the end sets `ok` false and gives 0.
class Fields {
public:
    explicit Fields(std::span<const std::uint8_t> bytes) : m_bytes(bytes) {}
    bool ok = true;
    std::uint64_t Read(std::size_t size) {
        if (size > m_bytes.size() - std::min(m_at, m_bytes.size()) || size > 8) {
            ok = false;
            m_at = m_bytes.size();
            return 0;
        }
        std::uint64_t value = 0;
        for (std::size_t i = 0; i < size; ++i) {
            value = value << 8 | m_bytes[m_at + i];
        }
        m_at += size;
        return value;
    }

private:
    std::span<const std::uint8_t> m_bytes;
    std::size_t m_at = 0;
};

struct Canvas {
    std::uint64_t width = 0;
    std::uint64_t height = 0;
};

// The canvas a grid's or an overlay's description claims; nullopt when the bytes are too few
// to say (libheif then finds the damage itself).
std::optional<Canvas> ClaimedCanvas(std::uint32_t type, std::span<const std::uint8_t> data) {
    Fields f(data);
    f.Read(1); // version
    const bool wide = (f.Read(1) & 1) != 0;
    if (type == FourCc("grid")) {
        f.Read(2); // rows and columns less one
    } else {
        f.Read(8); // the background colour
    }
    Canvas canvas;
    canvas.width = f.Read(wide ? 4 : 2);
    canvas.height = f.Read(wide ? 4 : 2);
    return f.ok ? std::optional<Canvas>(canvas) : std::nullopt;
}

// libheif makes a grid's or an overlay's whole canvas before it decodes the tiles that fill
// it, at the size the description claims, whatever the size its header (ispe) says. So the
// descriptions are read here first: their items' types (iinf), where their bytes are (iloc,
// in the file or in idat), and the canvas they claim. False, with why, when one claims more
// pixels than the limit. Anything this does not understand is left to libheif.
bool CanvasesFit(std::span<const std::uint8_t> file, const char* format, std::string& why) {
    std::span<const std::uint8_t> meta;
    {
        Boxes top(file);
        std::uint32_t type = 0;
        std::span<const std::uint8_t> body;
        while (top.Next(type, body)) {
            if (type == FourCc("meta") && body.size() >= 4) {
                meta = body.subspan(4); // after its version and flags
                break;
            }
        }
    }
    std::vector<std::pair<std::uint32_t, std::uint32_t>> derived; // item id, type
    std::span<const std::uint8_t> iloc;
    std::span<const std::uint8_t> idat;
    Boxes boxes(meta);
    std::uint32_t type = 0;
    std::span<const std::uint8_t> body;
    while (boxes.Next(type, body)) {
        if (type == FourCc("iloc")) {
            iloc = body;
        } else if (type == FourCc("idat")) {
            idat = body;
        } else if (type == FourCc("iinf")) {
            Fields head(body);
            const bool v0 = head.Read(1) == 0;
            Boxes entries(body.subspan(std::min<std::size_t>(body.size(), v0 ? 6 : 8)));
            std::uint32_t entryType = 0;
            std::span<const std::uint8_t> entry;
            while (entries.Next(entryType, entry)) {
                Fields f(entry);
                const auto version = f.Read(1);
                f.Read(3);
                if (entryType != FourCc("infe") || version < 2) {
                    continue;
                }
                const auto id = static_cast<std::uint32_t>(f.Read(version == 2 ? 2 : 4));
                f.Read(2); // protection index
                const auto itemType = static_cast<std::uint32_t>(f.Read(4));
                if (f.ok && (itemType == FourCc("grid") || itemType == FourCc("iovl"))) {
                    derived.emplace_back(id, itemType);
                }
            }
        }
    }
    if (derived.empty() || iloc.empty()) {
        return true;
    }
    Fields f(iloc);
    const auto version = f.Read(1);
    f.Read(3);
    const auto sizes = f.Read(1);
    const auto moreSizes = f.Read(1);
    const std::size_t offsetSize = sizes >> 4;
    const std::size_t lengthSize = sizes & 15;
    const std::size_t baseSize = moreSizes >> 4;
    const std::size_t indexSize = version >= 1 ? (moreSizes & 15) : 0;
    const auto items = f.Read(version < 2 ? 2 : 4);
    for (std::uint64_t item = 0; item < items && f.ok; ++item) {
        const auto id = static_cast<std::uint32_t>(f.Read(version < 2 ? 2 : 4));
        const auto method = version >= 1 ? f.Read(2) & 15 : 0;
        f.Read(2); // data reference index
        const std::uint64_t base = f.Read(baseSize);
        const auto extents = f.Read(2);
        std::uint64_t offset = 0;
        std::uint64_t length = 0;
        for (std::uint64_t e = 0; e < extents && f.ok; ++e) {
            f.Read(indexSize);
            const std::uint64_t extentOffset = f.Read(offsetSize);
            const std::uint64_t extentLength = f.Read(lengthSize);
            if (e == 0) {
                offset = base + extentOffset;
                length = extentLength;
            }
        }
        const auto found = std::find_if(derived.begin(), derived.end(),
                                        [id](const auto& d) { return d.first == id; });
        if (!f.ok || found == derived.end() || extents == 0 || method > 1) {
            continue;
        }
        const std::span<const std::uint8_t> source = method == 0 ? file : idat;
        if (offset >= source.size()) {
            continue;
        }
        // A length of 0 means to the end of its source.
        const std::uint64_t available = source.size() - offset;
        const std::size_t size =
            static_cast<std::size_t>(length == 0 ? available : std::min(length, available));
        const std::optional<Canvas> canvas =
            ClaimedCanvas(found->second, source.subspan(static_cast<std::size_t>(offset), size));
        if (canvas && (canvas->width > kMaxSide || canvas->height > kMaxSide ||
                       !IsAcceptableSize(static_cast<std::int64_t>(canvas->width),
                                         static_cast<std::int64_t>(canvas->height)))) {
            why = std::string("the ") + format + " claims " + std::to_string(canvas->width) +
                  " x " + std::to_string(canvas->height) + " pixels, more than the limit of " +
                  std::to_string(kMaxPixelCount);
            return false;
        }
    }
    return true;
}

// ---- Colour profiles ----------------------------------------------------------------------

struct NclxDeleter {
    void operator()(heif_color_profile_nclx* nclx) const { heif_nclx_color_profile_free(nclx); }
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
    const heif_color_profile_type type = heif_image_handle_get_color_profile_type(handle);
    if (type == heif_color_profile_type_prof || type == heif_color_profile_type_rICC) {
        const std::size_t size = heif_image_handle_get_raw_color_profile_size(handle);
        if (size == 0 || size > kMaxProfileBytes) {
            return nullptr;
        }
        std::vector<std::uint8_t> icc(size);
        if (heif_image_handle_get_raw_color_profile(handle, icc.data()).code != heif_error_Ok) {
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
        heif_image_handle_get_nclx_color_profile(handle, &nclx);
    } else if (heif_image_get_color_profile_type(image) == heif_color_profile_type_nclx) {
        heif_image_get_nclx_color_profile(image, &nclx);
    }
    const std::unique_ptr<heif_color_profile_nclx, NclxDeleter> owned(nclx);
    return owned != nullptr ? ProfileFromCicp(owned->color_primaries,
                                              owned->transfer_characteristics)
                            : nullptr;
}

// ---- Pixels -------------------------------------------------------------------------------

struct ContextDeleter {
    void operator()(heif_context* context) const { heif_context_free(context); }
};
struct HandleDeleter {
    void operator()(const heif_image_handle* handle) const { heif_image_handle_release(handle); }
};
struct ImageDeleter {
    void operator()(const heif_image* image) const { heif_image_release(image); }
};
struct OptionsDeleter {
    void operator()(heif_decoding_options* options) const { heif_decoding_options_free(options); }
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

void InitOnce() {
    static std::once_flag once;
    std::call_once(once, [] { heif_init(nullptr); });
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
    InitOnce();
    const char* format = "HEIF";
    std::unique_ptr<heif_context, ContextDeleter> context(heif_context_alloc());
    if (context == nullptr) {
        reason = "not enough memory for the picture";
        return nullptr;
    }
    heif_context_set_maximum_image_size_limit(context.get(), kMaxSide);
    heif_context_set_max_decoding_threads(context.get(), WorkerCount());
    heif_error error = heif_context_read_from_memory_without_copy(context.get(), data.data(),
                                                                  data.size(), nullptr);
    if (error.code != heif_error_Ok) {
        reason = Describe(format, error);
        return nullptr;
    }
    heif_image_handle* primary = nullptr;
    error = heif_context_get_primary_image_handle(context.get(), &primary);
    const std::unique_ptr<const heif_image_handle, HandleDeleter> handle(primary);
    if (error.code != heif_error_Ok) {
        reason = Describe(format, error);
        return nullptr;
    }
    // The size the header claims, turned as it will be, before anything is decoded.
    const int width = heif_image_handle_get_width(handle.get());
    const int height = heif_image_handle_get_height(handle.get());
    if (!IsAcceptableSize(width, height) ||
        !IsAcceptableSize(heif_image_handle_get_ispe_width(handle.get()),
                          heif_image_handle_get_ispe_height(handle.get()))) {
        reason = std::string("the ") + format + " claims " + std::to_string(width) + " x " +
                 std::to_string(height) + " pixels, more than the limit of " +
                 std::to_string(kMaxPixelCount);
        if (width <= 0 || height <= 0) {
            reason = std::string("damaged ") + format + ": it gives no size for its picture";
        }
        return nullptr;
    }
    if (!CanvasesFit(data, format, reason)) {
        return nullptr;
    }
    const bool alpha = heif_image_handle_has_alpha_channel(handle.get()) != 0;
    const int bits = heif_image_handle_get_luma_bits_per_pixel(handle.get());
    const std::unique_ptr<heif_decoding_options, OptionsDeleter> options(
        heif_decoding_options_alloc());
    if (options == nullptr) {
        reason = "not enough memory for the picture";
        return nullptr;
    }
    // Damage the decoder could paper over is refused, as in the other formats.
    options->strict_decoding = 1;
    // Deeper samples come as 16 bits and are rounded here, rather than cut by libheif.
    options->convert_hdr_to_8bit = 0;
    heif_image* decoded = nullptr;
    error = heif_decode_image(handle.get(), &decoded, heif_colorspace_RGB,
                              bits > 8 ? heif_chroma_interleaved_RRGGBBAA_LE
                                       : heif_chroma_interleaved_RGBA,
                              options.get());
    const std::unique_ptr<const heif_image, ImageDeleter> image(decoded);
    if (error.code != heif_error_Ok) {
        reason = Describe(format, error);
        return nullptr;
    }
    const int outWidth = heif_image_get_width(image.get(), heif_channel_interleaved);
    const int outHeight = heif_image_get_height(image.get(), heif_channel_interleaved);
    const int depth = heif_image_get_bits_per_pixel_range(image.get(), heif_channel_interleaved);
    int stride = 0;
    const std::uint8_t* plane =
        heif_image_get_plane_readonly(image.get(), heif_channel_interleaved, &stride);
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
    const bool premultiplied =
        alpha && heif_image_handle_is_premultiplied_alpha(handle.get()) != 0;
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
