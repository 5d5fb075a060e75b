// JPEG through libjpeg-turbo, straight into our pixel rows.

#include "imaging/BandPipeline.h"
#include "imaging/CodecBackends.h"

#include <jpeglib.h>

#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace imaging::detail {

namespace {

// JPEG quality for saved pictures: high enough that a faded photo shows no blocking in
// its soft border, where smooth gradients make artefacts most visible.
constexpr int kJpegQuality = 90;

// libjpeg reports errors by longjmp. Everything that must survive a jump lives in this
// context, owned by the caller outside the setjmp frame, and the frames between setjmp
// and longjmp are libjpeg's own C frames, so no C++ destructor is ever skipped.
struct JpegContext {
    jpeg_error_mgr errors{};
    std::jmp_buf jump{};
    char message[JMSG_LENGTH_MAX] = {};
    bool readingProfile = false; // warnings now are about the profile alone
};

[[noreturn]] void Fail(j_common_ptr cinfo) {
    auto* context = reinterpret_cast<JpegContext*>(cinfo->err);
    (*cinfo->err->format_message)(cinfo, context->message);
    std::longjmp(context->jump, 1);
}

void OnMessage(j_common_ptr cinfo, int level) {
    // Level -1 is a warning, and every warning on reading is about damage (premature end,
    // corrupt data, extraneous bytes): the file is refused rather than shown half grey.
    // A profile whose segments are out of order or missing is dropped, not the picture.
    if (level < 0 && !reinterpret_cast<JpegContext*>(cinfo->err)->readingProfile) {
        Fail(cinfo);
    }
}

void Quiet(j_common_ptr /*cinfo*/) {
    // The library never prints; what it says becomes our message.
}

void SetUpErrors(JpegContext& context) {
    jpeg_std_error(&context.errors);
    context.errors.error_exit = Fail;
    context.errors.emit_message = OnMessage;
    context.errors.output_message = Quiet;
}

// CMYK as Adobe's programs store it, inverted: each colour channel times K is the colour.
void ConvertInvertedCmyk(std::uint8_t* row, const std::uint8_t* in, int width) {
    for (int x = 0; x < width; ++x, in += 4, row += 4) {
        const unsigned k = in[3];
        row[0] = static_cast<std::uint8_t>(k * in[2] / 255);
        row[1] = static_cast<std::uint8_t>(k * in[1] / 255);
        row[2] = static_cast<std::uint8_t>(k * in[0] / 255);
        row[3] = 0xFF;
    }
}

struct DecodeState {
    jpeg_decompress_struct cinfo{};
    std::unique_ptr<Bitmap> bitmap;
    std::shared_ptr<const ColorProfile> profile;
    std::unique_ptr<CmykTransform> cmykTransform;
    std::vector<std::uint8_t> cmykRow;
    std::vector<std::uint8_t> firstRow;
};

ColorModel ModelOf(J_COLOR_SPACE space) {
    switch (space) {
    case JCS_GRAYSCALE:
        return ColorModel::Gray;
    case JCS_CMYK:
    case JCS_YCCK:
        return ColorModel::Cmyk;
    default:
        return ColorModel::Rgb;
    }
}

// The ICC profile carried in APP2 segments, if there is a usable one.
std::shared_ptr<const ColorProfile> ReadProfile(jpeg_decompress_struct& cinfo,
                                                JpegContext& context) {
    JOCTET* icc = nullptr;
    unsigned int length = 0;
    context.readingProfile = true;
    const bool found = jpeg_read_icc_profile(&cinfo, &icc, &length) != 0;
    context.readingProfile = false;
    if (!found) {
        return nullptr;
    }
    std::shared_ptr<const ColorProfile> profile =
        ColorProfile::FromIcc({icc, length}, ModelOf(cinfo.jpeg_color_space));
    std::free(icc);
    return profile;
}

// One row of the decoder's output into the bitmap's row: CMYK through its profile when
// there is one, else as Adobe's programs store it.
void PutCmykRow(const DecodeState& state, std::uint8_t* row, const std::uint8_t* cmyk, int width) {
    if (state.cmykTransform != nullptr) {
        state.cmykTransform->Convert(cmyk, row, static_cast<std::size_t>(width));
    } else {
        ConvertInvertedCmyk(row, cmyk, width);
    }
}

bool ReadJpeg(std::span<const std::uint8_t> data, JpegContext& context, DecodeState& state,
              std::string& reason) {
    jpeg_decompress_struct& cinfo = state.cinfo;
    cinfo.err = &context.errors;
    if (setjmp(context.jump) != 0) {
        reason = std::string("damaged JPEG: ") + context.message;
        jpeg_destroy_decompress(&cinfo);
        return false;
    }
    jpeg_create_decompress(&cinfo);
    jpeg_mem_src(&cinfo, data.data(), static_cast<unsigned long>(data.size()));
    jpeg_save_markers(&cinfo, JPEG_APP0 + 2, 0xFFFF); // where ICC profiles are kept
    if (jpeg_read_header(&cinfo, TRUE) != JPEG_HEADER_OK) {
        reason = "damaged JPEG: no picture in it";
        jpeg_destroy_decompress(&cinfo);
        return false;
    }
    // Checked before any pixel memory: a header alone may claim anything.
    if (!IsAcceptableSize(cinfo.image_width, cinfo.image_height)) {
        reason = "the JPEG claims " + std::to_string(cinfo.image_width) + " x " +
                 std::to_string(cinfo.image_height) + " pixels, more than the limit of " +
                 std::to_string(kMaxPixelCount);
        jpeg_destroy_decompress(&cinfo);
        return false;
    }
    const bool cmyk = cinfo.jpeg_color_space == JCS_CMYK || cinfo.jpeg_color_space == JCS_YCCK;
    state.profile = ReadProfile(cinfo, context);
    if (cmyk && state.profile != nullptr) {
        // Converted to sRGB through the profile, so the picture needs no profile after it.
        state.cmykTransform =
            CmykTransform::ToSrgb(*state.profile, cinfo.saw_Adobe_marker != FALSE);
        state.profile.reset();
    }
    cinfo.out_color_space = cmyk ? JCS_CMYK : JCS_EXT_BGRA;
    jpeg_start_decompress(&cinfo);
    const auto width = static_cast<int>(cinfo.output_width);
    const auto height = static_cast<int>(cinfo.output_height);
    // The first row is decoded before the picture's memory is reserved: a header alone,
    // however large the picture it claims, is refused at the cost of one row. After that,
    // pages of the bitmap are only touched as rows arrive.
    state.firstRow.resize(static_cast<std::size_t>(width) * 4);
    JSAMPROW first = state.firstRow.data();
    if (jpeg_read_scanlines(&cinfo, &first, 1) != 1) {
        reason = "damaged JPEG: it ends early";
        jpeg_destroy_decompress(&cinfo);
        return false;
    }
    state.bitmap = Bitmap::CreateUninitialised(width, height, PixelFormat::Argb32);
    if (state.bitmap == nullptr) {
        reason = "not enough memory for the picture";
        jpeg_destroy_decompress(&cinfo);
        return false;
    }
    if (cmyk) {
        state.cmykRow.resize(state.firstRow.size());
        PutCmykRow(state, state.bitmap->Row(0), state.firstRow.data(), width);
    } else {
        std::memcpy(state.bitmap->Row(0), state.firstRow.data(), state.firstRow.size());
    }
    while (cinfo.output_scanline < cinfo.output_height) {
        std::uint8_t* row = state.bitmap->Row(static_cast<int>(cinfo.output_scanline));
        JSAMPROW target = cmyk ? state.cmykRow.data() : row;
        if (jpeg_read_scanlines(&cinfo, &target, 1) != 1) {
            reason = "damaged JPEG: it ends early";
            jpeg_destroy_decompress(&cinfo);
            return false;
        }
        if (cmyk) {
            PutCmykRow(state, row, state.cmykRow.data(), width);
        }
    }
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    state.bitmap->SetProfile(state.profile);
    return true;
}

// Rows read from the source at a time: a few MCU rows, and the next band is composed on
// another core while this one is compressed. The pipeline lives in the caller's state, out
// of the frame libjpeg's errors jump back to.
constexpr int kJpegBandRows = 64;

struct EncodeState {
    explicit EncodeState(const RowSource& source)
        : pipeline(source, kJpegBandRows), profile(source.Profile()) {}
    jpeg_compress_struct cinfo{};
    BandPipeline pipeline;
    std::shared_ptr<const ColorProfile> profile;
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
};

bool WriteJpeg(const RowSource& source, JpegContext& context, EncodeState& state) {
    jpeg_compress_struct& cinfo = state.cinfo;
    cinfo.err = &context.errors;
    if (setjmp(context.jump) != 0) {
        jpeg_destroy_compress(&cinfo);
        return false;
    }
    jpeg_create_compress(&cinfo);
    jpeg_mem_dest(&cinfo, &state.buffer, &state.size);
    cinfo.image_width = static_cast<JDIMENSION>(source.Width());
    cinfo.image_height = static_cast<JDIMENSION>(source.Height());
    cinfo.input_components = 4;
    // Only the colour bytes are written; alpha is not blended into them.
    cinfo.in_color_space = JCS_EXT_BGRX;
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, kJpegQuality, TRUE);
    cinfo.optimize_coding = TRUE; // smaller files for a little more time
    jpeg_start_compress(&cinfo, TRUE);
    // The profile says what the numbers mean; libjpeg splits it into APP2 segments.
    if (state.profile != nullptr && !state.profile->Icc().empty()) {
        jpeg_write_icc_profile(&cinfo, state.profile->Icc().data(),
                               static_cast<unsigned int>(state.profile->Icc().size()));
    }
    while (cinfo.next_scanline < cinfo.image_height) {
        const PipelineBand& band = state.pipeline.Next();
        for (int y = 0; y < band.rows; ++y) {
            JSAMPROW row = const_cast<JSAMPROW>(band.Row(y));
            jpeg_write_scanlines(&cinfo, &row, 1);
        }
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    return true;
}

} // namespace

bool HasJpegSignature(std::span<const std::uint8_t> data) {
    return data.size() >= 3 && data[0] == 0xFF && data[1] == 0xD8 && data[2] == 0xFF;
}

std::unique_ptr<Bitmap> DecodeJpeg(std::span<const std::uint8_t> data, std::string& reason) {
    JpegContext context;
    SetUpErrors(context);
    DecodeState state;
    if (!ReadJpeg(data, context, state, reason)) {
        return nullptr;
    }
    return std::move(state.bitmap);
}

bool EncodeJpegRows(const RowSource& source, std::vector<std::uint8_t>& out) {
    if (!IsAcceptableSize(source.Width(), source.Height())) {
        return false;
    }
    JpegContext context;
    SetUpErrors(context);
    EncodeState state(source);
    const bool written = WriteJpeg(source, context, state);
    if (written && state.buffer != nullptr) {
        out.assign(state.buffer, state.buffer + state.size);
    }
    std::free(state.buffer);
    return written && !out.empty();
}

} // namespace imaging::detail
