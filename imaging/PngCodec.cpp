#include "imaging/CodecBackends.h"

#include <png.h>

#include <algorithm>
#include <csetjmp>
#include <cstring>
#include <new>

namespace imaging::detail {

namespace {

// Ancillary chunks (text, profiles, ...) larger than this are not pictures we need to read.
constexpr png_alloc_size_t kMaxChunkBytes = png_alloc_size_t{64} << 20;

// libpng reports errors by longjmp. Everything that must survive a jump lives in these
// contexts, owned by the caller outside the setjmp frame, and the frames between setjmp
// and longjmp are libpng's own C frames, so no C++ destructor is ever skipped.
struct ReadContext {
    std::span<const std::uint8_t> data;
    std::size_t position = 0;
    std::unique_ptr<Bitmap> bitmap;
};

[[noreturn]] void OnError(png_structp png, png_const_charp /*message*/) {
    png_longjmp(png, 1);
}

[[noreturn]] void OnWarning(png_structp png, png_const_charp /*message*/) {
    // Every warning on reading is about damage (a bad CRC, a chunk that does not fit, data
    // after the end): a damaged file is refused rather than shown half right.
    png_longjmp(png, 1);
}

void ReadBytes(png_structp png, png_bytep destination, std::size_t length) {
    auto* context = static_cast<ReadContext*>(png_get_io_ptr(png));
    if (length > context->data.size() - context->position) {
        png_error(png, "truncated");
    }
    std::memcpy(destination, context->data.data() + context->position, length);
    context->position += length;
}

bool ReadPng(ReadContext& context) {
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &context, OnError, OnWarning);
    if (png == nullptr) {
        return false;
    }
    png_infop info = png_create_info_struct(png);
    if (info == nullptr || setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        context.bitmap.reset();
        return false;
    }
    png_set_read_fn(png, &context, ReadBytes);
    // Our own pixel-count limit below is the one that matters; libpng's default width and
    // height caps would refuse legitimate panoramas.
    png_set_user_limits(png, 0x7FFFFFFF, 0x7FFFFFFF);
    // A chunk that claims more bytes than the file has, or than any text or profile needs,
    // is refused before libpng allocates it (its own limit is only a "benign" error).
    png_set_chunk_malloc_max(png, std::min<png_alloc_size_t>(context.data.size(), kMaxChunkBytes));
    png_set_benign_errors(png, 0);
    png_read_info(png, info);

    const png_uint_32 width = png_get_image_width(png, info);
    const png_uint_32 height = png_get_image_height(png, info);
    if (!IsAcceptableSize(width, height)) {
        png_destroy_read_struct(&png, &info, nullptr);
        return false;
    }
    const int colorType = png_get_color_type(png, info);
    const int bitDepth = png_get_bit_depth(png, info);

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
    if (png_get_rowbytes(png, info) != std::size_t{width} * 4) {
        png_destroy_read_struct(&png, &info, nullptr);
        return false;
    }

    context.bitmap =
        Bitmap::Create(static_cast<int>(width), static_cast<int>(height), PixelFormat::Argb32);
    if (context.bitmap == nullptr) {
        png_destroy_read_struct(&png, &info, nullptr);
        return false;
    }
    // Reading each pass into the finished rows merges the interlace passes in place, so
    // no second picture-sized buffer is needed.
    for (int pass = 0; pass < passes; ++pass) {
        for (png_uint_32 y = 0; y < height; ++y) {
            png_read_row(png, context.bitmap->Row(static_cast<int>(y)), nullptr);
        }
    }
    // The chunks after the image data are not read: damage there must not cost the user
    // a picture that decoded completely.
    png_destroy_read_struct(&png, &info, nullptr);
    return true;
}

} // namespace

bool HasPngSignature(std::span<const std::uint8_t> data) {
    return data.size() >= 8 && png_sig_cmp(data.data(), 0, 8) == 0;
}

std::unique_ptr<Bitmap> DecodePng(std::span<const std::uint8_t> data) {
    ReadContext context;
    context.data = data;
    if (!ReadPng(context)) {
        return nullptr;
    }
    return std::move(context.bitmap);
}

} // namespace imaging::detail
