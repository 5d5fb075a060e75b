#include "imaging/CodecBackends.h"

#include "imaging/ExifOrientation.h"

#include <png.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <new>
#include <optional>
#include <string>

namespace mistrand::imaging::detail {

namespace {

// The most libpng may allocate for one ancillary chunk: room for any real text or profile
// (a profile larger than a JPEG can carry is dropped afterwards). Chunks are proved to lie inside
// the file before libpng reads them (see ProveChunks), so a small file cannot claim this much.
constexpr png_alloc_size_t kMaxChunkBytes = png_alloc_size_t{64} << 20;

// libpng reports errors by longjmp. Everything that must survive a jump lives in these
// contexts, owned by the caller outside the setjmp frame, and the frames between setjmp
// and longjmp are libpng's own C frames, so no C++ destructor is ever skipped.
struct ReadContext {
    std::span<const std::uint8_t> data;
    std::size_t position = 0;
    // Where the bytes after `data` come from, for a file read as it is decoded.
    ByteStream* rest = nullptr;
    std::unique_ptr<Bitmap> bitmap;
    std::shared_ptr<const ColorProfile> profile;
    std::vector<std::uint8_t> firstRow;
    char message[200] = {}; // what libpng said when it gave up
};

void Remember(png_structp png, png_const_charp message) {
    auto* context = static_cast<ReadContext*>(png_get_error_ptr(png));
    std::snprintf(context->message, sizeof context->message, "%s",
                  message != nullptr ? message : "unknown error");
}

[[noreturn]] void OnError(png_structp png, png_const_charp message) {
    Remember(png, message);
    png_longjmp(png, 1);
}

// Bit 5 of a chunk type's first letter (lower case) marks a chunk a decoder may skip.
bool IsAncillary(png_uint_32 chunkType) {
    return (chunkType >> 29 & 1) != 0;
}

void OnWarning(png_structp png, png_const_charp message) {
    // A warning about an ancillary chunk (text, time, gamma, a profile that does not fit
    // the picture, a bad CRC in one of them) means libpng skips that chunk and decodes the
    // picture as every viewer does. A warning about anything else (the header, the palette,
    // the image data, its zlib stream) is damage to the picture: refused rather than shown
    // half right.
    if (IsAncillary(png_get_io_chunk_type(png))) {
        return;
    }
    OnError(png, message);
}

void ReadBytes(png_structp png, png_bytep destination, std::size_t length) {
    auto* context = static_cast<ReadContext*>(png_get_io_ptr(png));
    const std::size_t held = std::min(length, context->data.size() - context->position);
    std::memcpy(destination, context->data.data() + context->position, held);
    context->position += held;
    if (held < length &&
        (context->rest == nullptr ||
         context->rest->Read(destination + held, length - held) != length - held)) {
        png_error(png, context->rest != nullptr && !context->rest->Error().empty()
                           ? context->rest->Error().c_str()
                           : "the file ends early");
    }
}

std::uint32_t Big32(const std::uint8_t* p) {
    return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | p[3];
}

// Walks the chunks before the image data: each one must lie whole inside the file, so that
// libpng never reserves memory for a chunk that a cut or lying file does not have.
bool ProveChunks(std::span<const std::uint8_t> data, std::string& reason) {
    std::size_t position = 8; // after the signature
    while (data.size() >= position + 8) {
        const std::uint32_t length = Big32(data.data() + position);
        const std::string type(reinterpret_cast<const char*>(data.data() + position + 4), 4);
        if (std::uint64_t{length} + 12 > data.size() - position) {
            reason = "damaged PNG: the file ends inside its " + type + " chunk";
            return false;
        }
        if (type == "IDAT") {
            return true;
        }
        position += std::size_t{length} + 12;
    }
    return true; // libpng tells what is missing
}

// The bytes of a file read in order up to its image data: the signature, every chunk
// before the first IDAT whole, and that chunk's length and type. What the whole decode
// checks on the whole file is checked on them: the header's claim against the file's size,
// and each chunk lying inside the file before it is read (so a lying length reserves
// nothing). The rest of the file is left for libpng to read as it decodes.
bool ReadHead(ByteStream& file, std::vector<std::uint8_t>& head, std::string& reason) {
    const std::uintmax_t size = file.Size();
    const auto take = [&](std::size_t count) {
        const std::size_t at = head.size();
        head.resize(at + count);
        const std::size_t got = file.Read(head.data() + at, count);
        head.resize(at + got);
        return got == count;
    };
    if (!take(8) || !HasPngSignature(head)) {
        reason = file.Error().empty() ? "damaged PNG: it does not begin with its signature"
                                      : file.Error();
        return false;
    }
    bool checkedHeader = false;
    while (take(8)) {
        const std::size_t position = head.size() - 8;
        const std::uint32_t length = Big32(head.data() + position);
        const std::string type(reinterpret_cast<const char*>(head.data() + position + 4), 4);
        if (std::uint64_t{length} + 12 > size - position) {
            reason = "damaged PNG: the file ends inside its " + type + " chunk";
            return false;
        }
        if (type == "IDAT") {
            break;
        }
        if (!take(std::size_t{length} + 4)) {
            break; // libpng tells what is missing
        }
        if (!checkedHeader && !IsPlausiblePngHead(head, size, reason)) {
            return false;
        }
        checkedHeader = true;
    }
    if (!file.Error().empty()) {
        reason = file.Error();
        return false;
    }
    return true;
}

// ---- Colour description -------------------------------------------------------------------

// The chunks that describe a PNG's colours, read from the bytes before PLTE and IDAT (where
// they must stand; libpng too ignores them later). libpng is told to skip them: it keeps
// either iCCP or sRGB and drops both when a file has the two, where the PNG standard's
// order (third edition) is cICP, iCCP, sRGB, then gAMA and cHRM; and the libpng of Debian 12
// predates cICP. Of each, the first whose CRC holds counts, as libpng skips a chunk whose
// CRC is wrong or that repeats one already read.
struct ColourChunks {
    std::optional<std::array<std::uint8_t, 4>> cicp;
    std::optional<std::span<const std::uint8_t>> iccp;
    std::optional<int> srgbIntent;
    std::optional<std::uint32_t> gamma;
    std::optional<PngChromaticities> chromaticities;
};

ColourChunks FindColourChunks(std::span<const std::uint8_t> data) {
    ColourChunks found;
    std::size_t position = 8;
    while (data.size() >= position + 12) {
        const std::uint32_t length = Big32(data.data() + position);
        if (length > data.size() - position - 12) {
            break;
        }
        const std::uint8_t* type = data.data() + position + 4;
        const std::span<const std::uint8_t> body(type + 4, length);
        position += std::size_t{length} + 12;
        const auto is = [type](const char* name) { return std::memcmp(type, name, 4) == 0; };
        if (is("PLTE") || is("IDAT")) {
            break;
        }
        const bool colour = is("cICP") || is("iCCP") || is("sRGB") || is("gAMA") || is("cHRM");
        if (!colour || crc32(0, type, static_cast<uInt>(length + 4)) != Big32(type + 4 + length)) {
            continue;
        }
        if (is("cICP") && length == 4 && !found.cicp) {
            found.cicp = std::array<std::uint8_t, 4>{body[0], body[1], body[2], body[3]};
        } else if (is("iCCP") && !found.iccp) {
            found.iccp = body;
        } else if (is("sRGB") && length == 1 && !found.srgbIntent) {
            found.srgbIntent = body[0];
        } else if (is("gAMA") && length == 4 && !found.gamma) {
            found.gamma = Big32(body.data());
        } else if (is("cHRM") && length == 32 && !found.chromaticities) {
            PngChromaticities chromaticities;
            for (std::size_t i = 0; i < 8; ++i) {
                chromaticities.values[i] = Big32(body.data() + 4 * i);
            }
            found.chromaticities = chromaticities;
        }
    }
    return found;
}

// The profile of an iCCP chunk: a name of 1 to 79 bytes, a zero, compression method 0 and
// a zlib stream, unpacked to the size its header gives (as libpng does). Null when any of
// that fails, the stream ends before that size, or the size is more than a profile is
// kept at.
std::shared_ptr<const ColorProfile> ProfileOfIccp(std::span<const std::uint8_t> chunk,
                                                  ColorModel model) {
    const auto end = std::find(
        chunk.begin(), chunk.begin() + static_cast<long>(std::min<std::size_t>(chunk.size(), 80)),
        std::uint8_t{0});
    const std::size_t nameLength = static_cast<std::size_t>(end - chunk.begin());
    if (nameLength == 0 || nameLength >= 80 || chunk.size() < nameLength + 2 ||
        chunk[nameLength + 1] != 0) {
        return nullptr;
    }
    const std::span<const std::uint8_t> packed = chunk.subspan(nameLength + 2);
    z_stream stream{};
    if (inflateInit(&stream) != Z_OK) {
        return nullptr;
    }
    stream.next_in = const_cast<Bytef*>(packed.data());
    stream.avail_in = static_cast<uInt>(packed.size());
    // The header first: its size field says how much room the profile takes, reserved
    // once (a profile said to be larger than one is kept for is not unpacked at all). Z_OK
    // means progress; anything else ends it: the stream's end, damage, or a stream cut short.
    const auto unpack = [&stream](std::uint8_t* into, std::size_t from, std::size_t to) {
        int status = Z_OK;
        while (status == Z_OK && from < to) {
            stream.next_out = into + from;
            stream.avail_out = static_cast<uInt>(to - from);
            status = inflate(&stream, Z_NO_FLUSH);
            from = to - stream.avail_out;
        }
        return from == to;
    };
    constexpr std::size_t kHeader = 128;
    std::uint8_t header[kHeader];
    std::size_t size = 0;
    std::unique_ptr<std::uint8_t[]> icc;
    if (unpack(header, 0, kHeader)) {
        size = Big32(header);
        if (size >= kHeader && size <= kMaxProfileBytes) {
            icc.reset(new (std::nothrow) std::uint8_t[size]);
        }
    }
    bool whole = false;
    if (icc != nullptr) {
        std::memcpy(icc.get(), header, kHeader);
        whole = unpack(icc.get(), kHeader, size);
    }
    inflateEnd(&stream);
    return whole ? ColorProfile::FromIcc({icc.get(), size}, model) : nullptr;
}

// The description that counts, in the PNG standard's order. Each one that cannot
// be used is passed over as a decoder that does not know it passes over it: a cICP that is
// no full-range RGB description (its matrix is for YCbCr, or its range narrow: numbers this
// program keeps as they are stored) or whose code points no profile here describes (HDR
// curves, unknown codes); an iCCP profile that is dropped; an sRGB chunk with an unknown
// intent.
std::shared_ptr<const ColorProfile> ReadProfile(std::span<const std::uint8_t> data, bool colour) {
    const ColourChunks chunks = FindColourChunks(data);
    if (chunks.cicp && (*chunks.cicp)[2] == 0 && (*chunks.cicp)[3] == 1) {
        const int primaries = (*chunks.cicp)[0];
        const int transfer = (*chunks.cicp)[1];
        if (primaries == 1 && transfer == 13) {
            return ColorProfile::NamedSrgb(chunks.srgbIntent.value_or(0));
        }
        if (auto profile = ProfileFromCicp(primaries, transfer)) {
            return profile;
        }
    }
    if (chunks.iccp) {
        if (auto profile =
                ProfileOfIccp(*chunks.iccp, colour ? ColorModel::Rgb : ColorModel::Gray)) {
            return profile;
        }
    }
    if (chunks.srgbIntent && *chunks.srgbIntent <= 3) {
        return ColorProfile::NamedSrgb(*chunks.srgbIntent);
    }
    if (chunks.iccp || chunks.srgbIntent) {
        // gAMA and cHRM describe the file to decoders that know none of the others: one
        // that has an iCCP or sRGB chunk, kept or not, does not describe itself by them.
        return nullptr;
    }
    return ProfileFromPngGamma(chunks.gamma ? &*chunks.gamma : nullptr,
                               chunks.chromaticities ? &*chunks.chromaticities : nullptr);
}

std::string ClaimsTooMuch(png_uint_32 width, png_uint_32 height) {
    return "the PNG claims " + std::to_string(width) + " x " + std::to_string(height) +
           " pixels, more than the limit of " + std::to_string(kMaxPixelCount);
}

// The reading options every PNG is read with.
void Configure(png_structp png, ReadContext& context) {
    png_set_read_fn(png, &context, ReadBytes);
    // Our own pixel-count limit is the one that matters; libpng's default width and
    // height caps would refuse legitimate panoramas.
    png_set_user_limits(png, 0x7FFFFFFF, 0x7FFFFFFF);
    png_set_chunk_malloc_max(png, kMaxChunkBytes);
    // What libpng calls benign comes to OnWarning, which tells ancillary from critical.
    png_set_benign_errors(png, 1);
#ifdef PNG_IGNORE_ADLER32
    // Every chunk's CRC already covers the compressed bytes; the zlib stream's own checksum
    // of the pixels only adds a tenth to the decoding's time (a PNG's rows are decoded on
    // one core), and a file it alone would refuse has no damaged byte to find.
    png_set_option(png, PNG_IGNORE_ADLER32, PNG_OPTION_ON);
#endif
    // The colour chunks are read by ReadProfile.
    static const png_byte kColourChunks[] = "iCCP\0sRGB\0gAMA\0cHRM";
    png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_NEVER, kColourChunks, 4);
}

// Asks for the rows as straight 8-bit BGRA, whatever is stored; the number of passes.
int AskForBgra(png_structp png, png_infop info, int colorType, int bitDepth) {
    // Ask for straight 8-bit BGRA whatever is stored. No gamma or colour-space
    // conversion: the stored sample values are the picture. The transparent colour of
    // tRNS is matched at the stored depth, before 16-bit samples are reduced.
    if (colorType == PNG_COLOR_TYPE_PALETTE) {
        png_set_palette_to_rgb(png);
    }
    if (colorType == PNG_COLOR_TYPE_GRAY && bitDepth < 8) {
        png_set_expand_gray_1_2_4_to_8(png);
    }
    if (png_get_valid(png, info, PNG_INFO_tRNS) != 0) {
        png_set_tRNS_to_alpha(png);
    }
    if (bitDepth == 16) {
        png_set_scale_16(png);
    }
    if ((colorType & PNG_COLOR_MASK_COLOR) == 0) {
        png_set_gray_to_rgb(png);
    }
    png_set_bgr(png);
    png_set_add_alpha(png, 0xFF, PNG_FILLER_AFTER);
    const int passes = png_set_interlace_handling(png);
    png_read_update_info(png, info);
    return passes;
}

// What both readers take from a PNG's header before its rows.
struct PngLayout {
    png_uint_32 width = 0;
    png_uint_32 height = 0;
    bool mayHaveAlpha = false; // an alpha channel or a transparent colour
    int passes = 1;
};

// Reads the PNG up to its rows, under the caller's jump: the options every PNG is read
// with, the header, the profile (into `context`) and the transforms to straight BGRA.
// False, with `reason`, for a size over the limit or a layout we do not read.
bool ReadLayout(png_structp png, png_infop info, ReadContext& context, PngLayout& layout,
                std::string& reason) {
    Configure(png, context);
    png_read_info(png, info);
    layout.width = png_get_image_width(png, info);
    layout.height = png_get_image_height(png, info);
    if (!IsAcceptableSize(layout.width, layout.height)) {
        reason = ClaimsTooMuch(layout.width, layout.height);
        return false;
    }
    const int colorType = png_get_color_type(png, info);
    context.profile = ReadProfile(context.data, (colorType & PNG_COLOR_MASK_COLOR) != 0);
    layout.mayHaveAlpha =
        (colorType & PNG_COLOR_MASK_ALPHA) != 0 || png_get_valid(png, info, PNG_INFO_tRNS) != 0;
    layout.passes = AskForBgra(png, info, colorType, png_get_bit_depth(png, info));
    if (png_get_rowbytes(png, info) != std::size_t{layout.width} * 4) {
        reason = "unsupported PNG layout";
        return false;
    }
    return true;
}

bool ReadPng(ReadContext& context, std::string& reason) {
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &context, OnError, OnWarning);
    if (png == nullptr) {
        reason = "not enough memory to read the PNG";
        return false;
    }
    png_infop info = png_create_info_struct(png);
    if (info == nullptr || setjmp(png_jmpbuf(png))) {
        reason = std::string("damaged PNG: ") + context.message;
        png_destroy_read_struct(&png, &info, nullptr);
        context.bitmap.reset();
        return false;
    }
    PngLayout layout;
    if (!ReadLayout(png, info, context, layout, reason)) {
        png_destroy_read_struct(&png, &info, nullptr);
        return false;
    }
    const png_uint_32 width = layout.width;
    const png_uint_32 height = layout.height;
    const int passes = layout.passes;

    // The first row is decoded before the picture's memory is reserved: a header alone,
    // however large the picture it claims, is refused at the cost of one row, and memory
    // kept from an earlier picture is not cleared for it.
    context.firstRow.assign(std::size_t{width} * 4, 0);
    png_read_row(png, context.firstRow.data(), nullptr);
    // Every row of a picture without interlacing is written whole; the passes of an
    // interlaced one fill the rows a few pixels at a time, over zeros.
    const bool interlaced = passes > 1;
    context.bitmap =
        interlaced
            ? Bitmap::Create(static_cast<int>(width), static_cast<int>(height), PixelFormat::Argb32)
            : Bitmap::CreateUninitialised(static_cast<int>(width), static_cast<int>(height),
                                          PixelFormat::Argb32);
    if (context.bitmap == nullptr) {
        reason = "not enough memory for the picture";
        png_destroy_read_struct(&png, &info, nullptr);
        return false;
    }
    context.bitmap->SetProfile(context.profile);
    context.bitmap->SetKnownOpaque(!layout.mayHaveAlpha);
    std::memcpy(context.bitmap->Row(0), context.firstRow.data(), context.firstRow.size());
    // Reading each pass into the finished rows merges the interlace passes in place, so
    // no second picture-sized buffer is needed.
    for (int pass = 0; pass < passes; ++pass) {
        for (png_uint_32 y = pass == 0 ? 1 : 0; y < height; ++y) {
            png_read_row(png, context.bitmap->Row(static_cast<int>(y)), nullptr);
        }
    }
    // The chunks after the image data are not read: damage there must not cost the user
    // a picture that decoded completely.
    png_destroy_read_struct(&png, &info, nullptr);
    return true;
}

} // namespace

struct PngRowReader::State {
    ReadContext context;
    std::unique_ptr<ByteStream> file;
    std::vector<std::uint8_t> head; // the bytes up to the image data
    png_structp png = nullptr;
    png_infop info = nullptr;
    int width = 0;
    int height = 0;
    int rowsRead = 0;
    bool mayHaveAlpha = false;
    bool started = false;
    bool failed = false;
    std::optional<std::int16_t> orientation; // what the whole path turns the picture by
    ~State() {
        if (png != nullptr) {
            png_destroy_read_struct(&png, &info, nullptr);
        }
    }
};

PngRowReader::PngRowReader(std::unique_ptr<ByteStream> file) : m_state(std::make_unique<State>()) {
    m_state->file = std::move(file);
}

PngRowReader::~PngRowReader() = default;

int PngRowReader::Width() const {
    return m_state->width;
}

int PngRowReader::Height() const {
    return m_state->height;
}

bool PngRowReader::MayHaveAlpha() const {
    return m_state->mayHaveAlpha;
}

std::shared_ptr<const ColorProfile> PngRowReader::Profile() const {
    return m_state->context.profile;
}

bool PngRowReader::Start(std::string& reason) {
    State& state = *m_state;
    if (state.started || state.file == nullptr || !ReadHead(*state.file, state.head, reason)) {
        return false;
    }
    state.started = true;
    state.context.data = state.head;
    state.context.rest = state.file.get();
    state.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &state.context, OnError, OnWarning);
    if (state.png == nullptr) {
        reason = "not enough memory to read the PNG";
        return false;
    }
    state.info = png_create_info_struct(state.png);
    if (state.info == nullptr || setjmp(png_jmpbuf(state.png))) {
        reason = std::string("damaged PNG: ") + state.context.message;
        state.failed = true;
        return false;
    }
    PngLayout layout;
    if (!ReadLayout(state.png, state.info, state.context, layout, reason)) {
        state.failed = true;
        return false;
    }
    if (layout.passes > 1) {
        reason = "an interlaced PNG is read whole";
        state.failed = true;
        return false;
    }
    state.mayHaveAlpha = layout.mayHaveAlpha;
    state.width = static_cast<int>(layout.width);
    state.height = static_cast<int>(layout.height);
    // The whole path turns the picture by the first eXIf chunk's orientation wherever it
    // stands, also after the image data: found by the chunks' headers alone, read where
    // they lie.
    state.orientation = ReadPngOrientation(*state.file);
    return true;
}

bool PngRowReader::IsUpright() const {
    return IsUprightOrientation(m_state->orientation);
}

bool PngRowReader::ReadRow(std::uint8_t* out, std::string& reason) {
    State& state = *m_state;
    if (state.failed || state.png == nullptr || state.width == 0 ||
        state.rowsRead >= state.height) {
        reason = "no more rows";
        return false;
    }
    if (setjmp(png_jmpbuf(state.png))) {
        reason = std::string("damaged PNG: ") + state.context.message;
        state.failed = true;
        return false;
    }
    png_read_row(state.png, out, nullptr);
    ++state.rowsRead;
    return true;
}

bool HasPngSignature(std::span<const std::uint8_t> data) {
    return data.size() >= 8 && png_sig_cmp(data.data(), 0, 8) == 0;
}

bool IsPlausiblePngHead(std::span<const std::uint8_t> head, std::uintmax_t size,
                        std::string& reason) {
    if (head.size() < 24 || std::memcmp(head.data() + 12, "IHDR", 4) != 0) {
        reason = "damaged PNG: it does not begin with its header";
        return false;
    }
    const std::uint32_t width = Big32(head.data() + 16);
    const std::uint32_t height = Big32(head.data() + 20);
    if (!IsAcceptableSize(width, height)) {
        reason = ClaimsTooMuch(width, height);
        return false;
    }
    // Its raw samples at 16 bits, twice over for the most wasteful writer, and room for any
    // text and profiles.
    const std::uintmax_t raw = (std::uintmax_t{width} * 8 + 1) * height;
    if (size > 2 * raw + (std::uintmax_t{256} << 20)) {
        reason = "damaged PNG: the file is far larger than a picture of " + std::to_string(width) +
                 " x " + std::to_string(height) + " pixels can be";
        return false;
    }
    return true;
}

std::unique_ptr<Bitmap> DecodePng(std::span<const std::uint8_t> data, std::string& reason) {
    if (!ProveChunks(data, reason)) {
        return nullptr;
    }
    ReadContext context;
    context.data = data;
    if (!ReadPng(context, reason)) {
        return nullptr;
    }
    return std::move(context.bitmap);
}

} // namespace mistrand::imaging::detail
