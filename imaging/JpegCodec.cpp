// JPEG through libjpeg-turbo, straight into our pixel rows.

#include "imaging/CodecBackends.h"
#include "imaging/Drawing.h"
#include "imaging/ExifOrientation.h"
#include "imaging/Parallel.h"

#include <jpeglib.h>

// After jpeglib.h, which they need: the message codes, and the modules' interfaces (the
// strip compressors' entropy coder is replaced).
#include <jerror.h>
#include <jpegint.h>

// libjpeg's own table maker (exported, though its header is not installed): the tables of
// optimised coding from the counts of each symbol; freq has 257 entries and is changed.
// NOLINTNEXTLINE(readability-identifier-naming): the library's name
extern "C" void jpeg_gen_optimal_table(j_compress_ptr cinfo, JHUFF_TBL* htbl, long freq[]);

#include <algorithm>
#include <atomic>
#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <span>
#include <string>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace mistrand::imaging::detail {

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
    bool readingProfile = false;                 // warnings now are about the profile alone
    const struct PaddedSource* padded = nullptr; // arithmetic-coded data served with slack
};

[[noreturn]] void Fail(j_common_ptr cinfo) {
    auto* context = reinterpret_cast<JpegContext*>(cinfo->err);
    (*cinfo->err->format_message)(cinfo, context->message);
    std::longjmp(context->jump, 1);
}

bool IsLeftOverSlack(const JpegContext& context, const jpeg_error_mgr& errors);

void OnMessage(j_common_ptr cinfo, int level) {
    // Level -1 is a warning, and every warning on reading is about damage (premature end,
    // corrupt data, extraneous bytes): the file is refused rather than shown half grey.
    // A profile whose segments are out of order or missing is dropped, not the picture,
    // and the zeros we add after arithmetic-coded data are ours to leave unread.
    const auto& context = *reinterpret_cast<JpegContext*>(cinfo->err);
    if (level < 0 && !context.readingProfile && !IsLeftOverSlack(context, *cinfo->err)) {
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

// ---- The marker walk --------------------------------------------------------------------
//
// Before libjpeg reserves anything, the file's markers are walked: the picture must end
// with an end marker (a cut file is refused at the cost of a scan over its bytes, not
// after libjpeg reserved coefficient buffers a thousand times its size for a progressive
// file), and the scans of a progressive file must bring every coefficient of every
// component down to its last bit, as every encoder's scan script does.

// libjpeg's arithmetic decoder reads zeros once it meets a marker, without a word: a file
// cut short and closed with an end marker decodes into a garbage lower part. It cannot be
// refused whenever the decoder meets a marker early, because an encoder drops the zero
// bytes that end each segment: a flat tail (a uniform picture, a blank margin) decodes
// from bytes that are not there. Those dropped zeros are few where the coder adapts (a
// uniform picture at the pixel limit needs about 140), and at most about a bit per block
// in a progressive file's DC refinement, whose bits are coded at even odds. So each
// arithmetic-coded segment is served with that many zeros after it: a whole file never
// uses them up, and a decoder that still meets the marker ran out of real data.
constexpr std::size_t kArithmeticSlack = 512;

struct EntropyEnd {
    std::size_t offset; // the first byte of the marker that ends the segment
    std::size_t slack;  // zeros served before it
};

struct JpegWalk {
    bool arithmetic = false;
    std::vector<EntropyEnd> entropyEnds; // arithmetic-coded files only
};

constexpr bool IsRestartMarker(int marker) {
    return marker >= 0xD0 && marker <= 0xD7;
}

// The offset of the marker that ends the entropy-coded data starting at `from`: the first
// 0xFF (of a run of fill bytes) followed by neither a stuffed zero nor a restart marker.
// Restart markers met on the way are added to `ends`. data.size() when there is none.
std::size_t SkipEntropyData(std::span<const std::uint8_t> data, std::size_t from,
                            std::vector<EntropyEnd>* ends, std::size_t slack) {
    std::size_t at = from;
    while (at < data.size()) {
        const void* ff = std::memchr(data.data() + at, 0xFF, data.size() - at);
        if (ff == nullptr) {
            return data.size();
        }
        const auto marker =
            static_cast<std::size_t>(static_cast<const std::uint8_t*>(ff) - data.data());
        std::size_t next = marker + 1;
        while (next < data.size() && data[next] == 0xFF) {
            ++next;
        }
        if (next >= data.size()) {
            return data.size();
        }
        if (data[next] == 0x00) {
            at = next + 1;
        } else if (IsRestartMarker(data[next])) {
            if (ends != nullptr) {
                ends->push_back({marker, slack});
            }
            at = next + 1;
        } else {
            return marker;
        }
    }
    return data.size();
}

struct FrameComponent {
    int id;
    int h, v;               // sampling factors
    int lowestBit[64];      // the lowest bit a scan brought of each coefficient; 99: none
    std::size_t blocks = 0; // in the whole picture, rounded up to whole MCUs
};

const char* const kLeftOut = "damaged JPEG: its scans leave part of the picture out";

// Walks the markers; false with the reason when the file is cut or cannot make a picture.
// What libjpeg itself checks (tables, sizes, component ids, the order of scans) is left
// to it.
bool WalkJpeg(std::span<const std::uint8_t> data, JpegWalk& walk, std::string& reason) {
    const char* const cut = "damaged JPEG: it ends early";
    bool progressive = false;
    std::size_t width = 0;
    std::size_t height = 0;
    std::vector<FrameComponent> components;
    std::size_t at = 2; // after the start marker
    while (true) {
        // Like libjpeg, anything up to the next 0xFF is skipped; libjpeg warns about it.
        const void* ff =
            at < data.size() ? std::memchr(data.data() + at, 0xFF, data.size() - at) : nullptr;
        if (ff == nullptr) {
            reason = cut;
            return false;
        }
        at = static_cast<std::size_t>(static_cast<const std::uint8_t*>(ff) - data.data());
        while (at < data.size() && data[at] == 0xFF) {
            ++at;
        }
        if (at >= data.size()) {
            reason = cut;
            return false;
        }
        const int marker = data[at++];
        if (marker == 0xD9) {
            break; // the end; whatever follows it is not ours to judge
        }
        if (marker == 0x00 || marker == 0x01 || marker == 0xD8 || IsRestartMarker(marker)) {
            continue; // no length; libjpeg says what it thinks of a stray one
        }
        if (at + 2 > data.size()) {
            reason = cut;
            return false;
        }
        const std::size_t length = std::size_t{data[at]} << 8 | data[at + 1];
        if (length < 2 || at + length > data.size()) {
            reason = cut;
            return false;
        }
        const std::uint8_t* segment = data.data() + at + 2;
        const std::size_t size = length - 2;
        at += length;
        const bool frame =
            marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
        if (frame && components.empty() && size >= 6) {
            progressive = (marker & 0x03) == 0x02; // SOF2, SOF6, SOF10, SOF14
            walk.arithmetic = marker >= 0xC9;
            height = std::size_t{segment[1]} << 8 | segment[2];
            width = std::size_t{segment[3]} << 8 | segment[4];
            int maxH = 1;
            int maxV = 1;
            for (std::size_t i = 0; i < segment[5] && 6 + 3 * i + 2 < size; ++i) {
                FrameComponent component{
                    segment[6 + 3 * i], segment[7 + 3 * i] >> 4, segment[7 + 3 * i] & 0x0F, {}};
                std::fill(std::begin(component.lowestBit), std::end(component.lowestBit), 99);
                components.push_back(component);
                maxH = std::max(maxH, component.h);
                maxV = std::max(maxV, component.v);
            }
            // Blocks of each component, rounded up to whole MCUs.
            const std::size_t unitW = 8 * static_cast<std::size_t>(maxH);
            const std::size_t unitH = 8 * static_cast<std::size_t>(maxV);
            for (FrameComponent& c : components) {
                c.blocks = (width + unitW - 1) / unitW * static_cast<std::size_t>(c.h) *
                           ((height + unitH - 1) / unitH) * static_cast<std::size_t>(c.v);
            }
        } else if (marker == 0xDA) {
            std::size_t slack = kArithmeticSlack;
            const std::size_t count = size >= 1 ? segment[0] : 0;
            if (size >= 1 + 2 * count + 3) {
                const int ss = segment[1 + 2 * count];
                const int se = std::min<int>(segment[2 + 2 * count], 63);
                const int ah = segment[3 + 2 * count] >> 4;
                const int al = segment[3 + 2 * count] & 0x0F;
                std::size_t blocks = 0;
                for (std::size_t i = 0; i < count; ++i) {
                    for (FrameComponent& c : components) {
                        if (c.id != segment[1 + 2 * i]) {
                            continue;
                        }
                        for (int k = ss; k <= se; ++k) {
                            // A refinement of bits no scan started cannot be placed.
                            if (progressive && ah != 0 && c.lowestBit[k] == 99) {
                                reason = kLeftOut;
                                return false;
                            }
                            c.lowestBit[k] = std::min(c.lowestBit[k], al);
                        }
                        blocks += c.blocks;
                    }
                }
                if (progressive && ss == 0 && ah != 0) {
                    slack += blocks * 5 / 32; // 1.25 bits a block at most
                }
            }
            std::vector<EntropyEnd>* ends = walk.arithmetic ? &walk.entropyEnds : nullptr;
            at = SkipEntropyData(data, at, ends, slack);
            if (at >= data.size()) {
                reason = cut;
                return false;
            }
            if (walk.arithmetic) {
                walk.entropyEnds.push_back({at, slack});
            }
        }
    }
    if (progressive) {
        for (const FrameComponent& c : components) {
            for (const int bit : c.lowestBit) {
                if (bit != 0) {
                    reason = kLeftOut;
                    return false;
                }
            }
        }
    }
    return true;
}

// A source that serves the file with each segment's slack of zeros before its end.
struct PaddedSource {
    jpeg_source_mgr manager{};
    std::span<const std::uint8_t> data;
    std::span<const EntropyEnd> ends;
    std::size_t position = 0;            // in data: what comes next
    std::size_t nextEnd = 0;             // index into ends of the next segment end
    std::size_t slackLeft = 0;           // zeros still to serve before data[position]
    const EntropyEnd* reached = nullptr; // the end the data served last stops at
    const EntropyEnd* slackOf = nullptr; // the end whose zeros were served last
};

constexpr std::size_t kZeroRun = 4096;
const JOCTET kZeros[kZeroRun] = {};

boolean FillPadded(j_decompress_ptr cinfo) {
    auto* source = reinterpret_cast<PaddedSource*>(cinfo->src);
    if (source->reached != nullptr) {
        source->slackOf = source->reached;
        source->slackLeft = source->reached->slack;
        source->reached = nullptr;
    }
    if (source->slackLeft > 0) {
        const std::size_t run = std::min(source->slackLeft, kZeroRun);
        source->slackLeft -= run;
        source->manager.next_input_byte = kZeros;
        source->manager.bytes_in_buffer = run;
        return TRUE;
    }
    if (source->position < source->data.size()) {
        const bool atEnd = source->nextEnd < source->ends.size();
        const std::size_t until =
            atEnd ? source->ends[source->nextEnd].offset : source->data.size();
        source->manager.next_input_byte = source->data.data() + source->position;
        source->manager.bytes_in_buffer = until - source->position;
        source->position = until;
        if (atEnd) {
            source->reached = &source->ends[source->nextEnd++];
        }
        if (source->manager.bytes_in_buffer > 0) {
            return TRUE;
        }
        return FillPadded(cinfo); // an empty segment: its slack now
    }
    // Past the end, as libjpeg's memory source does: an end marker, with a warning.
    static const JOCTET kEnd[2] = {0xFF, JPEG_EOI};
    WARNMS(cinfo, JWRN_JPEG_EOF);
    source->manager.next_input_byte = kEnd;
    source->manager.bytes_in_buffer = 2;
    return TRUE;
}

// A source's skip, as libjpeg's own sources skip: through as many fills as it takes.
template <boolean (*kFill)(j_decompress_ptr)> void SkipBy(j_decompress_ptr cinfo, long count) {
    jpeg_source_mgr& manager = *cinfo->src;
    while (count > static_cast<long>(manager.bytes_in_buffer)) {
        count -= static_cast<long>(manager.bytes_in_buffer);
        kFill(cinfo);
    }
    if (count > 0) {
        manager.next_input_byte += count;
        manager.bytes_in_buffer -= static_cast<std::size_t>(count);
    }
}

void NoOp(j_decompress_ptr /*cinfo*/) {}

template <boolean (*kFill)(j_decompress_ptr)>
void InstallSource(jpeg_decompress_struct& cinfo, jpeg_source_mgr& manager) {
    manager.init_source = NoOp;
    manager.fill_input_buffer = kFill;
    manager.skip_input_data = SkipBy<kFill>;
    manager.resync_to_restart = jpeg_resync_to_restart;
    manager.term_source = NoOp;
    cinfo.src = &manager;
}

bool IsLeftOverSlack(const JpegContext& context, const jpeg_error_mgr& errors) {
    const PaddedSource* source = context.padded;
    if (source == nullptr || source->slackOf == nullptr ||
        errors.msg_code != JWRN_EXTRANEOUS_DATA || errors.msg_parm.i[0] < 0 ||
        static_cast<std::size_t>(errors.msg_parm.i[0]) > source->slackOf->slack) {
        return false;
    }
    // Only when the marker found is the one our zeros were put before: libjpeg has moved
    // on to it (past at most its fill bytes) and read nothing else of the file.
    const std::uint8_t* next = source->manager.next_input_byte;
    const std::uint8_t* marker = source->data.data() + source->slackOf->offset;
    const std::uint8_t* end = source->data.data() + source->data.size();
    if (next < marker || next >= end) {
        return false;
    }
    for (const std::uint8_t* p = marker; p < next; ++p) {
        if (*p != 0xFF) {
            return false;
        }
    }
    return true;
}

[[noreturn]] void FailRanOut(jpeg_decompress_struct& cinfo) {
    auto* context = reinterpret_cast<JpegContext*>(cinfo.err);
    std::snprintf(context->message, sizeof context->message,
                  "its data ends before the picture does");
    std::longjmp(context->jump, 1);
}

// Called by libjpeg before each row band it decodes or reads. Between bands libjpeg has
// no marker pending (it reads markers and acts on them in one go), unless the entropy
// decoder met one: then it used up the slack and decoded zeros that no file holds.
void WatchArithmeticData(j_common_ptr common) {
    auto* cinfo = reinterpret_cast<j_decompress_ptr>(common);
    if (cinfo->unread_marker != 0) {
        FailRanOut(*cinfo);
    }
}

void UsePaddedSource(jpeg_decompress_struct& cinfo, PaddedSource& source,
                     std::span<const std::uint8_t> data, std::span<const EntropyEnd> ends) {
    source.data = data;
    source.ends = ends;
    InstallSource<FillPadded>(cinfo, source.manager);
}

// What a reduced decode must still cover, in the stored orientation.
struct JpegCover {
    int width;
    int height;
};

// The largest of libjpeg's DCT scales 1/8, 1/4 and 1/2 at which the picture, fitted into
// `cover`, is still drawn from at least as many pixels as it shows: one side scaled
// reaches the cover's (libjpeg rounds a scaled size up), the other then shows smaller than
// the cover anyway. Demanding both sides would decode a picture of another shape at twice
// the scale, for pixels the fitted picture never shows. 1 when no scale does, or when the
// picture is no larger than the cover anyway.
int CoveringDenominator(JDIMENSION width, JDIMENSION height, JpegCover cover) {
    const std::int64_t w = width;
    const std::int64_t h = height;
    const std::int64_t coverW = std::max(cover.width, 1);
    const std::int64_t coverH = std::max(cover.height, 1);
    if (w <= coverW && h <= coverH) {
        return 1;
    }
    for (const std::int64_t d : {8, 4, 2}) {
        if ((w + d - 1) / d >= coverW || (h + d - 1) / d >= coverH) {
            return static_cast<int>(d);
        }
    }
    return 1;
}

struct DecodeState {
    jpeg_decompress_struct cinfo{};
    int denominator = 1; // the DCT scale decoded at: 1/denominator
    int fullWidth = 0;   // the stored picture's size at full scale
    int fullHeight = 0;
    std::unique_ptr<Bitmap> bitmap;
    std::shared_ptr<const ColorProfile> profile;
    std::unique_ptr<CmykTransform> cmykTransform;
    std::vector<std::uint8_t> cmykRow;
    std::vector<std::uint8_t> firstRow;
    JpegWalk walk;
    PaddedSource padded;
    jpeg_progress_mgr progress{};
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
void PutCmykRow(const CmykTransform* transform, std::uint8_t* row, const std::uint8_t* cmyk,
                int width) {
    if (transform != nullptr) {
        transform->Convert(cmyk, row, static_cast<std::size_t>(width));
    } else {
        ConvertInvertedCmyk(row, cmyk, width);
    }
}

// Reads the profile and says what the rows are decoded as: CMYK, converted by us through
// `transform` (or as Adobe's programs store it), or BGRA. A CMYK picture converted through
// its profile is sRGB after it and keeps no profile.
bool SetUpColors(jpeg_decompress_struct& cinfo, JpegContext& context,
                 std::shared_ptr<const ColorProfile>& profile,
                 std::unique_ptr<CmykTransform>& transform) {
    const bool cmyk = cinfo.jpeg_color_space == JCS_CMYK || cinfo.jpeg_color_space == JCS_YCCK;
    profile = ReadProfile(cinfo, context);
    if (cmyk && profile != nullptr) {
        transform = CmykTransform::ToSrgb(*profile, cinfo.saw_Adobe_marker != FALSE);
        profile.reset();
    }
    cinfo.out_color_space = cmyk ? JCS_CMYK : JCS_EXT_BGRA;
    return cmyk;
}

std::string ClaimsTooMuch(const jpeg_decompress_struct& cinfo) {
    return "the JPEG claims " + std::to_string(cinfo.image_width) + " x " +
           std::to_string(cinfo.image_height) + " pixels, more than the limit of " +
           std::to_string(kMaxPixelCount);
}

enum class ReadOutcome {
    Decoded,
    Refused,    // damaged, or larger than we decode: `reason` says which
    NotReduced, // a reduced decode was asked for and no scale below 1 covers the size
};

// The whole picture, or with `cover` the picture at the DCT scale CoveringDenominator
// picks. Either way the file passes every check the full decode makes, in the same order,
// so a reduced decode refuses exactly what the full one would.
ReadOutcome ReadJpeg(std::span<const std::uint8_t> data, JpegContext& context, DecodeState& state,
                     std::string& reason, const JpegCover* cover = nullptr) {
    if (!WalkJpeg(data, state.walk, reason)) {
        return ReadOutcome::Refused;
    }
    jpeg_decompress_struct& cinfo = state.cinfo;
    cinfo.err = &context.errors;
    if (setjmp(context.jump) != 0) {
        reason = std::string("damaged JPEG: ") + context.message;
        jpeg_destroy_decompress(&cinfo);
        return ReadOutcome::Refused;
    }
    jpeg_create_decompress(&cinfo);
    if (state.walk.arithmetic) {
        UsePaddedSource(cinfo, state.padded, data, state.walk.entropyEnds);
        context.padded = &state.padded;
        state.progress.progress_monitor = WatchArithmeticData;
        cinfo.progress = &state.progress;
    } else {
        jpeg_mem_src(&cinfo, data.data(), static_cast<unsigned long>(data.size()));
    }
    jpeg_save_markers(&cinfo, JPEG_APP0 + 2, 0xFFFF); // where ICC profiles are kept
    if (jpeg_read_header(&cinfo, TRUE) != JPEG_HEADER_OK) {
        reason = "damaged JPEG: no picture in it";
        jpeg_destroy_decompress(&cinfo);
        return ReadOutcome::Refused;
    }
    // Checked before any pixel memory: a header alone may claim anything.
    if (!IsAcceptableSize(cinfo.image_width, cinfo.image_height)) {
        reason = ClaimsTooMuch(cinfo);
        jpeg_destroy_decompress(&cinfo);
        return ReadOutcome::Refused;
    }
    state.fullWidth = static_cast<int>(cinfo.image_width);
    state.fullHeight = static_cast<int>(cinfo.image_height);
    if (cover != nullptr) {
        state.denominator = CoveringDenominator(cinfo.image_width, cinfo.image_height, *cover);
        if (state.denominator == 1) {
            jpeg_destroy_decompress(&cinfo);
            return ReadOutcome::NotReduced;
        }
        // libjpeg then makes each 8 x 8 block into 8/d x 8/d pixels with a smaller inverse
        // DCT: much less work after the entropy decoding, and a bitmap of 1/d^2 the size.
        cinfo.scale_num = 1;
        cinfo.scale_denom = static_cast<unsigned int>(state.denominator);
    }
    const bool cmyk = SetUpColors(cinfo, context, state.profile, state.cmykTransform);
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
        return ReadOutcome::Refused;
    }
    state.bitmap = Bitmap::CreateUninitialised(width, height, PixelFormat::Argb32);
    if (state.bitmap == nullptr) {
        reason = "not enough memory for the picture";
        jpeg_destroy_decompress(&cinfo);
        return ReadOutcome::Refused;
    }
    state.bitmap->SetKnownOpaque(true); // JPEG has no alpha
    if (cmyk) {
        state.cmykRow.resize(state.firstRow.size());
        PutCmykRow(state.cmykTransform.get(), state.bitmap->Row(0), state.firstRow.data(), width);
    } else {
        std::memcpy(state.bitmap->Row(0), state.firstRow.data(), state.firstRow.size());
    }
    while (cinfo.output_scanline < cinfo.output_height) {
        std::uint8_t* row = state.bitmap->Row(static_cast<int>(cinfo.output_scanline));
        JSAMPROW target = cmyk ? state.cmykRow.data() : row;
        if (jpeg_read_scanlines(&cinfo, &target, 1) != 1) {
            reason = "damaged JPEG: it ends early";
            jpeg_destroy_decompress(&cinfo);
            return ReadOutcome::Refused;
        }
        if (cmyk) {
            PutCmykRow(state.cmykTransform.get(), row, state.cmykRow.data(), width);
        }
    }
    // The last band of a single scan is followed by no call of the watch.
    if (state.walk.arithmetic && cinfo.unread_marker != 0) {
        FailRanOut(cinfo);
    }
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    state.bitmap->SetProfile(state.profile);
    return ReadOutcome::Decoded;
}

// ---- Reading a row at a time from a stream ----------------------------------------------
//
// Only a single-scan file of Huffman-coded sequential data can hand out its rows as it is
// read: libjpeg decodes it MCU row by MCU row with a few rows of memory. Before libjpeg
// sees the file, the markers before its scan are read and walked as WalkJpeg walks them;
// WalkJpeg's walk over the rest, to the end marker, goes on over each piece of the file as
// libjpeg is handed it, and is finished before the last row is handed out. So a file the
// whole decode refuses for its structure fails before its last row, and one it refuses
// for its data (libjpeg's warnings) fails at the same point of libjpeg's reading.

// How much of the file is read at a time.
constexpr std::size_t kStreamPiece = std::size_t{64} << 10;
// The bytes before the first scan are held while they are walked; a file with more than
// this before its picture is read whole instead, so that the head never costs more.
constexpr std::size_t kMaxStreamedHead = std::size_t{16} << 20;

const char* const kEndsEarly = "it ends early";

// WalkJpeg's walk after the header of the first scan of a file that has one scan, without
// arithmetic coding, fed the file's bytes as they are read: skipping the entropy-coded
// data as SkipEntropyData does, then marker segments until the end marker. Later scans
// are skipped alike: libjpeg itself refuses them in a single-scan file.
class TailWalk {
public:
    enum class Outcome { Going, Ended, Cut };

    Outcome Result() const { return m_outcome; }

    void Feed(const std::uint8_t* bytes, std::size_t count) {
        const std::uint8_t* at = bytes;
        const std::uint8_t* const end = bytes + count;
        while (at < end && m_outcome == Outcome::Going) {
            switch (m_step) {
            case Step::Entropy:
            case Step::SeekMarker: {
                const void* ff = std::memchr(at, 0xFF, static_cast<std::size_t>(end - at));
                if (ff == nullptr) {
                    return;
                }
                at = static_cast<const std::uint8_t*>(ff) + 1;
                m_step = m_step == Step::Entropy ? Step::EntropyFill : Step::MarkerFill;
                break;
            }
            case Step::EntropyFill: {
                const int byte = *at++;
                if (byte == 0x00 || IsRestartMarker(byte)) {
                    m_step = Step::Entropy; // a stuffed zero, or a restart within the scan
                } else if (byte != 0xFF) {
                    OnMarker(byte);
                }
                break;
            }
            case Step::MarkerFill: {
                const int byte = *at++;
                if (byte != 0xFF) {
                    OnMarker(byte);
                }
                break;
            }
            case Step::LengthHigh:
                m_left = std::size_t{*at++} << 8;
                m_step = Step::LengthLow;
                break;
            case Step::LengthLow:
                m_left |= *at++;
                if (m_left < 2) {
                    m_outcome = Outcome::Cut; // as WalkJpeg judges it
                    return;
                }
                m_left -= 2;
                m_step = Step::Segment;
                if (m_left == 0) {
                    EndSegment();
                }
                break;
            case Step::Segment: {
                const std::size_t n = std::min(m_left, static_cast<std::size_t>(end - at));
                at += n;
                m_left -= n;
                if (m_left == 0) {
                    EndSegment();
                }
                break;
            }
            }
        }
    }

    // The file ended: the walk is cut unless it met the end marker.
    void Close() {
        if (m_outcome == Outcome::Going) {
            m_outcome = Outcome::Cut;
        }
    }

private:
    enum class Step {
        Entropy,
        EntropyFill,
        SeekMarker,
        MarkerFill,
        LengthHigh,
        LengthLow,
        Segment
    };

    void OnMarker(int marker) {
        if (marker == 0xD9) {
            m_outcome = Outcome::Ended;
        } else if (marker == 0x00 || marker == 0x01 || marker == 0xD8 || IsRestartMarker(marker)) {
            m_step = Step::SeekMarker; // no length
        } else {
            m_marker = marker;
            m_step = Step::LengthHigh;
        }
    }

    void EndSegment() { m_step = m_marker == 0xDA ? Step::Entropy : Step::SeekMarker; }

    Step m_step = Step::Entropy;
    Outcome m_outcome = Outcome::Going;
    int m_marker = 0;
    std::size_t m_left = 0; // of the segment being skipped, or its length being read
};

// libjpeg's source over a stream: the bytes read before libjpeg started first, then the
// rest of the file a piece at a time, each piece walked on by `tail`. Never more than the
// file's stated size is read, as ReadWholeFile reads no more.
struct StreamSource {
    jpeg_source_mgr manager{};
    ByteStream* file = nullptr;
    std::uintmax_t left = 0; // of the stated size, still unread
    std::vector<std::uint8_t> head;
    bool headServed = false;
    std::vector<std::uint8_t> piece;
    TailWalk tail;

    // Reads up to `count` more bytes of the file onto the end of `bytes`; the number read,
    // with `failure` set when the file gave fewer than it said it has.
    std::size_t ReadOn(std::vector<std::uint8_t>& bytes, std::size_t count, const char*& failure) {
        const auto want = static_cast<std::size_t>(std::min<std::uintmax_t>(count, left));
        const std::size_t before = bytes.size();
        bytes.resize(before + want);
        const std::size_t got = want == 0 ? 0 : file->Read(bytes.data() + before, want);
        bytes.resize(before + got);
        left -= got;
        if (got < want) {
            failure = file->Error().empty() ? "the file ended early" : file->Error().c_str();
        }
        return got;
    }

    // The next piece of the file into `piece`, walked; 0 at its end (the walk then closed).
    std::size_t NextPiece(const char*& failure) {
        piece.clear();
        const std::size_t got = ReadOn(piece, kStreamPiece, failure);
        if (got == 0) {
            tail.Close();
        } else if (tail.Result() == TailWalk::Outcome::Going) {
            tail.Feed(piece.data(), got);
        }
        return got;
    }
};

[[noreturn]] void FailWith(j_decompress_ptr cinfo, const char* why) {
    auto* context = reinterpret_cast<JpegContext*>(cinfo->err);
    std::snprintf(context->message, sizeof context->message, "%s", why);
    std::longjmp(context->jump, 1);
}

boolean FillFromStream(j_decompress_ptr cinfo) {
    auto* source = reinterpret_cast<StreamSource*>(cinfo->src);
    if (!source->headServed) {
        source->headServed = true;
        source->manager.next_input_byte = source->head.data();
        source->manager.bytes_in_buffer = source->head.size();
        if (!source->head.empty()) {
            return TRUE;
        }
    }
    const char* failure = nullptr;
    const std::size_t got = source->NextPiece(failure);
    if (failure != nullptr) {
        FailWith(cinfo, failure);
    }
    if (source->tail.Result() == TailWalk::Outcome::Cut) {
        FailWith(cinfo, kEndsEarly);
    }
    if (got == 0) {
        // Past the end, as libjpeg's memory source does: an end marker, with a warning.
        static const JOCTET kEnd[2] = {0xFF, JPEG_EOI};
        WARNMS(cinfo, JWRN_JPEG_EOF);
        source->manager.next_input_byte = kEnd;
        source->manager.bytes_in_buffer = 2;
        return TRUE;
    }
    source->manager.next_input_byte = source->piece.data();
    source->manager.bytes_in_buffer = got;
    return TRUE;
}

// Reads the file into `source.head` up to the end of its first scan's header (and on to
// the end of the piece it lies in), walking the markers as WalkJpeg does; `headEnd` is
// where the scan's data begins. False with the reason for a file cut before it, one
// without a frame before it, and one whose frame is not of sequential Huffman-coded data
// (progressive and arithmetic-coded files are read whole).
bool ReadStreamHead(StreamSource& source, std::size_t& headEnd, std::string& reason) {
    std::vector<std::uint8_t>& head = source.head;
    const char* failure = nullptr;
    bool tooLarge = false;
    const auto need = [&](std::size_t end) {
        while (head.size() < end) {
            if (head.size() >= kMaxStreamedHead) {
                tooLarge = true;
                return false;
            }
            if (source.ReadOn(head, kStreamPiece, failure) == 0 || failure != nullptr) {
                return head.size() >= end && failure == nullptr;
            }
        }
        return true;
    };
    const auto refuse = [&](const char* why) {
        if (failure != nullptr) {
            reason = failure;
        } else if (tooLarge) {
            reason = "a JPEG with this much before its picture is read whole";
        } else {
            reason = why;
        }
        return false;
    };
    const std::string cut = std::string("damaged JPEG: ") + kEndsEarly;
    if (!need(3) || !HasJpegSignature(head)) {
        return refuse("not a JPEG");
    }
    bool sawFrame = false;
    std::size_t at = 2; // after the start marker
    while (true) {
        // Like WalkJpeg, anything up to the next 0xFF is skipped.
        while (true) {
            if (!need(at + 1)) {
                return refuse(cut.c_str());
            }
            const void* ff = std::memchr(head.data() + at, 0xFF, head.size() - at);
            if (ff != nullptr) {
                at = static_cast<std::size_t>(static_cast<const std::uint8_t*>(ff) - head.data());
                break;
            }
            at = head.size();
        }
        while (need(at + 1) && head[at] == 0xFF) {
            ++at;
        }
        if (!need(at + 1)) {
            return refuse(cut.c_str());
        }
        const int marker = head[at++];
        if (marker == 0xD9) {
            return refuse("damaged JPEG: no picture in it");
        }
        if (marker == 0x00 || marker == 0x01 || marker == 0xD8 || IsRestartMarker(marker)) {
            continue;
        }
        if (!need(at + 2)) {
            return refuse(cut.c_str());
        }
        const std::size_t length = std::size_t{head[at]} << 8 | head[at + 1];
        if (length < 2 || !need(at + length)) {
            return refuse(cut.c_str());
        }
        const bool frame =
            marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
        if (frame && !sawFrame && length - 2 >= 6) {
            if (marker != 0xC0 && marker != 0xC1) {
                return refuse("only a sequential Huffman-coded JPEG is read by rows");
            }
            sawFrame = true;
        }
        at += length;
        if (marker == 0xDA) {
            if (!sawFrame) {
                return refuse("damaged JPEG: a scan before its frame");
            }
            headEnd = at;
            return true;
        }
    }
}

// libjpeg's optimised coding makes its statistics pass one block at a time on a single
// core, after a DCT that is single-threaded too: most of the time of a large output. So the
// picture is cut into strips of whole MCU rows, each compressed on a core of its own by a
// libjpeg compressor whose entropy coder is replaced by one that keeps the quantised
// blocks; the statistics are gathered from those blocks on the same cores, and libjpeg only
// codes them with the tables they call for. Colour conversion, downsampling, DCT and
// quantisation never look past an MCU row, the dummy blocks at the edges are made the same
// way by both, and the tables come from libjpeg's own function and the same counts: the
// file is the one libjpeg's optimised coding writes, byte for byte. The counting follows
// the one interleaved scan libjpeg's defaults make of a colour picture.

// MCU rows in a strip: enough to keep a core busy, few enough that the strip's coefficients
// stay small.
constexpr int kStripMcuRows = 16;

// Huffman tables a scan may use, and the symbols of one (256 and libjpeg's reserved one).
constexpr int kTableSlots = NUM_HUFF_TBLS;
constexpr int kSymbols = 257;

// How often each symbol of each table occurs, as libjpeg's statistics pass counts them.
struct SymbolCounts {
    long dc[kTableSlots][kSymbols] = {};
    long ac[kTableSlots][kSymbols] = {};
    void Add(const SymbolCounts& other) {
        for (int t = 0; t < kTableSlots; ++t) {
            for (int s = 0; s < kSymbols; ++s) {
                dc[t][s] += other.dc[t][s];
                ac[t][s] += other.ac[t][s];
            }
        }
    }
};

// The zigzag order in which the coefficients of a block are coded.
constexpr int kZigzag[DCTSIZE2] = {0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,
                                   12, 19, 26, 33, 40, 48, 41, 34, 27, 20, 13, 6,  7,  14, 21, 28,
                                   35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23, 30, 37, 44, 51,
                                   58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};

int BitCount(int value) {
    const auto magnitude = static_cast<unsigned>(value < 0 ? -value : value);
    return magnitude == 0 ? 0 : 32 - __builtin_clz(magnitude);
}

// Bit k of the result set when coefficient k (in natural order) is not zero.
std::uint64_t NaturalNonZero(const JCOEF* block) {
#if defined(__SSE2__)
    const __m128i zero = _mm_setzero_si128();
    std::uint64_t zeros = 0;
    for (int i = 0; i < DCTSIZE2; i += 16) {
        const __m128i low = _mm_loadu_si128(reinterpret_cast<const __m128i*>(block + i));
        const __m128i high = _mm_loadu_si128(reinterpret_cast<const __m128i*>(block + i + 8));
        const __m128i bytes =
            _mm_packs_epi16(_mm_cmpeq_epi16(low, zero), _mm_cmpeq_epi16(high, zero));
        zeros |= std::uint64_t{static_cast<std::uint16_t>(_mm_movemask_epi8(bytes))} << i;
    }
    return ~zeros;
#else
    std::uint64_t nonZero = 0;
    for (int k = 0; k < DCTSIZE2; ++k) {
        nonZero |= std::uint64_t{block[k] != 0} << k;
    }
    return nonZero;
#endif
}

// The natural-order bits of each byte of such a mask, moved to their zigzag places.
struct ZigzagBits {
    std::uint64_t of[8][256] = {};
    constexpr ZigzagBits() {
        int place[DCTSIZE2] = {};
        for (int k = 0; k < DCTSIZE2; ++k) {
            place[kZigzag[k]] = k;
        }
        for (int byte = 0; byte < 8; ++byte) {
            for (int bits = 0; bits < 256; ++bits) {
                for (int j = 0; j < 8; ++j) {
                    if ((bits >> j & 1) != 0) {
                        of[byte][bits] |= std::uint64_t{1} << place[byte * 8 + j];
                    }
                }
            }
        }
    }
};
constexpr ZigzagBits kZigzagBits;

// The symbols one block is coded with: its DC difference, then runs of zeros and the
// sizes of the coefficients that end them, 16-zero runs and an end of block.
void CountBlock(const JCOEF* block, int lastDc, long* dc, long* ac) {
    ++dc[BitCount(block[0] - lastDc)];
    const std::uint64_t natural = NaturalNonZero(block);
    std::uint64_t nonZero = 0;
    for (int byte = 0; byte < 8; ++byte) {
        nonZero |= kZigzagBits.of[byte][(natural >> (8 * byte)) & 0xFF];
    }
    nonZero &= ~std::uint64_t{1}; // the DC, counted above
    int previous = 0;             // the position of the last coefficient coded
    while (nonZero != 0) {
        const int k = __builtin_ctzll(nonZero);
        nonZero &= nonZero - 1;
        int run = k - previous - 1;
        for (; run > 15; run -= 16) {
            ++ac[0xF0];
        }
        ++ac[(run << 4) + BitCount(block[kZigzag[k]])];
        previous = k;
    }
    if (previous < DCTSIZE2 - 1) {
        ++ac[0x00];
    }
}

// One component's blocks in the whole picture, and where they sit in its MCUs.
struct ComponentBlocks {
    int h = 1, v = 1; // blocks of it in an MCU, across and down
    int dcTable = 0;
    int acTable = 0;
    std::vector<JBLOCKROW> rows; // every block row, padded to whole MCUs
};

// The symbols of MCU rows [firstMcuRow, lastMcuRow), in coding order. The first
// block of each component has no predecessor here and is left to the caller.
void CountMcuRows(const std::vector<ComponentBlocks>& components, int mcusAcross, int firstMcuRow,
                  int lastMcuRow, SymbolCounts& counts) {
    std::vector<int> lastDc(components.size(), 0);
    std::vector<bool> started(components.size(), false);
    for (int row = firstMcuRow; row < lastMcuRow; ++row) {
        for (int column = 0; column < mcusAcross; ++column) {
            for (std::size_t c = 0; c < components.size(); ++c) {
                const ComponentBlocks& component = components[c];
                long* dc = counts.dc[component.dcTable];
                long* ac = counts.ac[component.acTable];
                for (int y = 0; y < component.v; ++y) {
                    const JBLOCKROW blocks =
                        component.rows[static_cast<std::size_t>(row * component.v + y)];
                    for (int x = 0; x < component.h; ++x) {
                        const JCOEF* block = blocks[column * component.h + x];
                        if (started[c]) {
                            CountBlock(block, lastDc[c], dc, ac);
                        } else {
                            // Its DC difference depends on the strip before: counted as
                            // zero and taken back, the caller counts it.
                            CountBlock(block, block[0], dc, ac);
                            --dc[0];
                            started[c] = true;
                        }
                        lastDc[c] = block[0];
                    }
                }
            }
        }
    }
}

// The DC of the last block of a component in an MCU row, in coding order.
int LastDcOfMcuRow(const ComponentBlocks& component, int mcuRow, int mcusAcross) {
    const JBLOCKROW blocks =
        component.rows[static_cast<std::size_t>(mcuRow * component.v + component.v - 1)];
    return blocks[mcusAcross * component.h - 1][0];
}

void SetUpCompression(jpeg_compress_struct& cinfo, int width, int height, int quality) {
    cinfo.image_width = static_cast<JDIMENSION>(width);
    cinfo.image_height = static_cast<JDIMENSION>(height);
    cinfo.input_components = 4;
    // Only the colour bytes are written; alpha is not blended into them.
    cinfo.in_color_space = JCS_EXT_BGRX;
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, quality, TRUE);
}

// Where a compressor's file goes: a vector the caller owns, grown as libjpeg fills it.
// (libjpeg's memory destination hands its buffer over only at the end: after an error or a
// stop in the middle, what it left in the caller's pointer was already freed.)
struct VectorDestination {
    jpeg_destination_mgr manager{};
    std::vector<std::uint8_t> bytes;
};

constexpr std::size_t kFirstOutputBytes = std::size_t{1} << 16;

void Grow(j_compress_ptr cinfo, std::size_t size) {
    auto& destination = *reinterpret_cast<VectorDestination*>(cinfo->dest);
    try {
        destination.bytes.resize(size);
    } catch (const std::bad_alloc&) {
        ERREXIT(cinfo, JERR_OUT_OF_MEMORY);
    }
}

void StartDestination(j_compress_ptr cinfo) {
    Grow(cinfo, kFirstOutputBytes);
    auto& destination = *reinterpret_cast<VectorDestination*>(cinfo->dest);
    destination.manager.next_output_byte = destination.bytes.data();
    destination.manager.free_in_buffer = destination.bytes.size();
}

boolean GrowDestination(j_compress_ptr cinfo) {
    // Called when the whole vector is full.
    auto& destination = *reinterpret_cast<VectorDestination*>(cinfo->dest);
    const std::size_t used = destination.bytes.size();
    Grow(cinfo, used * 2);
    destination.manager.next_output_byte = destination.bytes.data() + used;
    destination.manager.free_in_buffer = destination.bytes.size() - used;
    return TRUE;
}

void EndDestination(j_compress_ptr cinfo) {
    auto& destination = *reinterpret_cast<VectorDestination*>(cinfo->dest);
    destination.bytes.resize(destination.bytes.size() - destination.manager.free_in_buffer);
}

void UseVectorDestination(jpeg_compress_struct& cinfo, VectorDestination& destination) {
    destination.manager.init_destination = StartDestination;
    destination.manager.empty_output_buffer = GrowDestination;
    destination.manager.term_destination = EndDestination;
    cinfo.dest = &destination.manager;
}

// libjpeg's progress hook, which it calls between rows and within the passes that finish
// a file: a stop asked for ends the encoding there as an error would.
struct StopHook {
    jpeg_progress_mgr progress{};
    const EncodeMonitor* monitor = nullptr;
    JpegContext* context = nullptr;
};

void OnJpegProgress(j_common_ptr cinfo) {
    const auto* hook = reinterpret_cast<const StopHook*>(cinfo->progress);
    if (StopRequested(hook->monitor)) {
        std::longjmp(hook->context->jump, 1);
    }
}

// One strip's work, out of the frame libjpeg's errors jump back to.
struct StripJob {
    const RowSource* source = nullptr;
    const EncodeMonitor* monitor = nullptr;
    int quality = 0;
    int first = 0; // picture rows
    int rows = 0;
    int firstMcuRow = 0;
    int mcuRows = 0;
    const std::vector<ComponentBlocks>* components = nullptr;
    int mcusAcross = 0;
    int nextMcu = 0; // in the strip, across then down
    JpegContext context;
    StopHook stopHook;
    jpeg_compress_struct compress{};
    bool compressing = false;
    VectorDestination destination;    // the headers alone: the blocks go elsewhere
    std::vector<std::uint8_t> pixels; // a band of the strip's rows
    std::vector<JSAMPROW> pointers;
};

// Takes the place of the strip compressor's entropy coder: each MCU's quantised blocks,
// dummy blocks at the edges included, go to their place in the picture's blocks.
boolean TakeMcu(j_compress_ptr cinfo, JBLOCKROW* mcu) {
    auto& job = *static_cast<StripJob*>(cinfo->client_data);
    const int row = job.firstMcuRow + job.nextMcu / job.mcusAcross;
    const int column = job.nextMcu % job.mcusAcross;
    ++job.nextMcu;
    int block = 0;
    for (const ComponentBlocks& component : *job.components) {
        for (int y = 0; y < component.v; ++y) {
            JBLOCKROW to = component.rows[static_cast<std::size_t>(row * component.v + y)] +
                           column * component.h;
            for (int x = 0; x < component.h; ++x) {
                std::memcpy(to[x], mcu[block++][0], sizeof(JBLOCK));
            }
        }
    }
    return TRUE;
}

// Compresses the strip, its coefficients going into the picture's blocks.
bool CodeStrip(StripJob& job) {
    if (setjmp(job.context.jump) != 0) {
        if (job.compressing) {
            jpeg_destroy_compress(&job.compress);
        }
        return false;
    }
    jpeg_compress_struct& cinfo = job.compress;
    cinfo.err = &job.context.errors;
    jpeg_create_compress(&cinfo);
    job.compressing = true;
    cinfo.client_data = &job;
    if (job.monitor != nullptr) {
        job.stopHook.progress.progress_monitor = OnJpegProgress;
        job.stopHook.monitor = job.monitor;
        job.stopHook.context = &job.context;
        cinfo.progress = &job.stopHook.progress;
    }
    UseVectorDestination(cinfo, job.destination);
    SetUpCompression(cinfo, job.source->Width(), job.rows, job.quality);
    jpeg_start_compress(&cinfo, TRUE);
    cinfo.entropy->encode_mcu = TakeMcu;
    const std::size_t stride = static_cast<std::size_t>(job.source->Width()) * 4;
    const int bandRows = DCTSIZE * cinfo.max_v_samp_factor;
    job.pixels.resize(stride * static_cast<std::size_t>(bandRows));
    job.pointers.resize(static_cast<std::size_t>(bandRows));
    for (int y = 0; y < bandRows; ++y) {
        job.pointers[static_cast<std::size_t>(y)] = job.pixels.data() + stride * y;
    }
    while (cinfo.next_scanline < cinfo.image_height) {
        const int row = static_cast<int>(cinfo.next_scanline);
        const int count = std::min(bandRows, job.rows - row);
        job.source->ReadRows(job.first + row, count, job.pixels.data(), stride);
        jpeg_write_scanlines(&cinfo, job.pointers.data(), static_cast<JDIMENSION>(count));
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    job.compressing = false;
    return job.nextMcu == job.mcuRows * job.mcusAcross;
}

struct EncodeState {
    jpeg_compress_struct cinfo{};
    StopHook stopHook;
    std::shared_ptr<const ColorProfile> profile;
    int quality = 0;
    const EncodeMonitor* monitor = nullptr;
    std::vector<ComponentBlocks> components;
    std::vector<jvirt_barray_ptr> arrays; // libjpeg's, one a component
    std::vector<StripJob> strips;
    std::vector<SymbolCounts> counts; // per strip
    VectorDestination destination;
};

bool WriteJpeg(const RowSource& source, JpegContext& context, EncodeState& state) {
    jpeg_compress_struct& cinfo = state.cinfo;
    cinfo.err = &context.errors;
    if (setjmp(context.jump) != 0) {
        jpeg_destroy_compress(&cinfo);
        return false;
    }
    jpeg_create_compress(&cinfo);
    if (state.monitor != nullptr) {
        state.stopHook.progress.progress_monitor = OnJpegProgress;
        state.stopHook.monitor = state.monitor;
        state.stopHook.context = &context;
        cinfo.progress = &state.stopHook.progress;
    }
    UseVectorDestination(cinfo, state.destination);
    SetUpCompression(cinfo, source.Width(), source.Height(), state.quality);

    // The blocks of the whole picture, in arrays libjpeg writes from, padded to whole MCUs.
    int maxH = 1;
    int maxV = 1;
    for (int c = 0; c < cinfo.num_components; ++c) {
        maxH = std::max(maxH, cinfo.comp_info[c].h_samp_factor);
        maxV = std::max(maxV, cinfo.comp_info[c].v_samp_factor);
    }
    const int mcuWidth = DCTSIZE * maxH;
    const int mcuHeight = DCTSIZE * maxV;
    const int mcusAcross = (source.Width() + mcuWidth - 1) / mcuWidth;
    const int mcuRows = (source.Height() + mcuHeight - 1) / mcuHeight;
    auto* common = reinterpret_cast<j_common_ptr>(&cinfo);
    std::vector<jvirt_barray_ptr>& arrays = state.arrays;
    arrays.resize(static_cast<std::size_t>(cinfo.num_components));
    state.components.resize(static_cast<std::size_t>(cinfo.num_components));
    for (int c = 0; c < cinfo.num_components; ++c) {
        const jpeg_component_info& info = cinfo.comp_info[c];
        ComponentBlocks& component = state.components[static_cast<std::size_t>(c)];
        component.h = info.h_samp_factor;
        component.v = info.v_samp_factor;
        component.dcTable = info.dc_tbl_no;
        component.acTable = info.ac_tbl_no;
        arrays[static_cast<std::size_t>(c)] = (*cinfo.mem->request_virt_barray)(
            common, JPOOL_IMAGE, FALSE, static_cast<JDIMENSION>(mcusAcross * component.h),
            static_cast<JDIMENSION>(mcuRows * component.v),
            static_cast<JDIMENSION>(mcuRows * component.v));
    }
    (*cinfo.mem->realize_virt_arrays)(common);
    for (int c = 0; c < cinfo.num_components; ++c) {
        ComponentBlocks& component = state.components[static_cast<std::size_t>(c)];
        const auto blockRows = static_cast<JDIMENSION>(mcuRows * component.v);
        JBLOCKARRAY rows = (*cinfo.mem->access_virt_barray)(
            common, arrays[static_cast<std::size_t>(c)], 0, blockRows, TRUE);
        component.rows.assign(rows, rows + blockRows);
    }

    // The strips, coded and counted on every core.
    const int strips = (mcuRows + kStripMcuRows - 1) / kStripMcuRows;
    state.strips.resize(static_cast<std::size_t>(strips));
    state.counts.resize(static_cast<std::size_t>(strips));
    for (int s = 0; s < strips; ++s) {
        StripJob& job = state.strips[static_cast<std::size_t>(s)];
        job.source = &source;
        job.monitor = state.monitor;
        job.quality = state.quality;
        job.firstMcuRow = s * kStripMcuRows;
        job.mcuRows = std::min(kStripMcuRows, mcuRows - job.firstMcuRow);
        job.first = job.firstMcuRow * mcuHeight;
        job.rows = std::min(job.mcuRows * mcuHeight, source.Height() - job.first);
        job.components = &state.components;
        job.mcusAcross = mcusAcross;
        SetUpErrors(job.context);
    }
    std::atomic<bool> failed{false};
    ParallelBands(strips, 1, [&](int first, int last) {
        for (int s = first; s < last && !failed.load(std::memory_order_relaxed); ++s) {
            StripJob& job = state.strips[static_cast<std::size_t>(s)];
            if (!CodeStrip(job)) {
                failed.store(true, std::memory_order_relaxed);
                return;
            }
            CountMcuRows(state.components, mcusAcross, job.firstMcuRow,
                         job.firstMcuRow + job.mcuRows, state.counts[static_cast<std::size_t>(s)]);
        }
    });
    if (failed.load()) {
        std::longjmp(context.jump, 1);
    }

    // The DC differences across strips, from the block that comes before each strip's
    // first one (the picture's first block is predicted from zero).
    SymbolCounts& total = state.counts[0];
    for (int s = 0; s < strips; ++s) {
        const StripJob& job = state.strips[static_cast<std::size_t>(s)];
        if (s > 0) {
            total.Add(state.counts[static_cast<std::size_t>(s)]);
        }
        for (const ComponentBlocks& component : state.components) {
            const int previous =
                s == 0 ? 0 : LastDcOfMcuRow(component, job.firstMcuRow - 1, mcusAcross);
            const int dc =
                component.rows[static_cast<std::size_t>(job.firstMcuRow * component.v)][0][0];
            ++total.dc[component.dcTable][BitCount(dc - previous)];
        }
    }
    bool usedDc[kTableSlots] = {};
    bool usedAc[kTableSlots] = {};
    for (const ComponentBlocks& component : state.components) {
        usedDc[component.dcTable] = true;
        usedAc[component.acTable] = true;
    }
    for (int t = 0; t < kTableSlots; ++t) {
        if (usedDc[t]) {
            jpeg_gen_optimal_table(&cinfo, cinfo.dc_huff_tbl_ptrs[t], total.dc[t]);
        }
        if (usedAc[t]) {
            jpeg_gen_optimal_table(&cinfo, cinfo.ac_huff_tbl_ptrs[t], total.ac[t]);
        }
    }
    cinfo.optimize_coding = FALSE; // the tables are made
    jpeg_write_coefficients(&cinfo, arrays.data());
    // The profile says what the numbers mean; libjpeg splits it into APP2 segments.
    if (state.profile != nullptr && !state.profile->Icc().empty()) {
        jpeg_write_icc_profile(&cinfo, state.profile->Icc().data(),
                               static_cast<unsigned int>(state.profile->Icc().size()));
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    return true;
}

} // namespace

struct JpegRowReader::State {
    JpegContext context;
    std::unique_ptr<ByteStream> file;
    StreamSource source;
    jpeg_decompress_struct cinfo{};
    bool created = false;
    bool started = false;
    bool failed = false;
    bool cmyk = false;
    std::unique_ptr<CmykTransform> cmykTransform;
    std::vector<std::uint8_t> cmykRow;
    std::shared_ptr<const ColorProfile> profile;
    std::optional<std::int16_t> orientation;
    int width = 0;
    int height = 0;
    int rowsRead = 0;
    State() { SetUpErrors(context); }
    State(const State&) = delete;
    State& operator=(const State&) = delete;
    ~State() {
        if (created) {
            jpeg_destroy_decompress(&cinfo);
        }
    }
};

JpegRowReader::JpegRowReader(std::unique_ptr<ByteStream> file)
    : m_state(std::make_unique<State>()) {
    m_state->file = std::move(file);
}

JpegRowReader::~JpegRowReader() = default;

int JpegRowReader::Width() const {
    return m_state->width;
}

int JpegRowReader::Height() const {
    return m_state->height;
}

std::shared_ptr<const ColorProfile> JpegRowReader::Profile() const {
    return m_state->profile;
}

bool JpegRowReader::IsUpright() const {
    return !m_state->orientation ||
           UprightRotation(*m_state->orientation) == RotateFlipType::RotateNoneFlipNone;
}

bool JpegRowReader::Start(std::string& reason) {
    State& state = *m_state;
    if (state.started || state.file == nullptr) {
        reason = "the reader has no file to start on";
        return false;
    }
    state.started = true;
    state.failed = true; // until the first row can be read
    state.source.file = state.file.get();
    state.source.left = state.file->Size();
    std::size_t headEnd = 0;
    if (!ReadStreamHead(state.source, headEnd, reason)) {
        return false;
    }
    // The orientation item lies before the first scan, in the bytes just walked.
    const std::span<const std::uint8_t> head(state.source.head.data(), headEnd);
    state.orientation = ReadExifOrientation(head);
    state.source.tail.Feed(state.source.head.data() + headEnd, state.source.head.size() - headEnd);

    jpeg_decompress_struct& cinfo = state.cinfo;
    cinfo.err = &state.context.errors;
    if (setjmp(state.context.jump) != 0) {
        reason = std::string("damaged JPEG: ") + state.context.message;
        return false;
    }
    jpeg_create_decompress(&cinfo);
    state.created = true;
    InstallSource<FillFromStream>(cinfo, state.source.manager);
    jpeg_save_markers(&cinfo, JPEG_APP0 + 2, 0xFFFF); // where ICC profiles are kept
    if (jpeg_read_header(&cinfo, TRUE) != JPEG_HEADER_OK) {
        reason = "damaged JPEG: no picture in it";
        return false;
    }
    if (!IsAcceptableSize(cinfo.image_width, cinfo.image_height)) {
        reason = ClaimsTooMuch(cinfo);
        return false;
    }
    // Components in scans of their own are decoded into a buffer of the whole picture's
    // coefficients before the first row comes out.
    if (jpeg_has_multiple_scans(&cinfo) != FALSE || cinfo.arith_code != FALSE) {
        reason = "a JPEG of several scans is read whole";
        return false;
    }
    state.cmyk = SetUpColors(cinfo, state.context, state.profile, state.cmykTransform);
    jpeg_start_decompress(&cinfo);
    state.width = static_cast<int>(cinfo.output_width);
    state.height = static_cast<int>(cinfo.output_height);
    if (state.cmyk) {
        state.cmykRow.resize(static_cast<std::size_t>(state.width) * 4);
    }
    state.failed = false;
    return true;
}

bool JpegRowReader::ReadRow(std::uint8_t* out, std::string& reason) {
    State& state = *m_state;
    if (state.failed || !state.started || state.rowsRead >= state.height) {
        reason = "no more rows";
        return false;
    }
    jpeg_decompress_struct& cinfo = state.cinfo;
    if (setjmp(state.context.jump) != 0) {
        reason = std::string("damaged JPEG: ") + state.context.message;
        state.failed = true;
        return false;
    }
    JSAMPROW target = state.cmyk ? state.cmykRow.data() : out;
    if (jpeg_read_scanlines(&cinfo, &target, 1) != 1) {
        reason = std::string("damaged JPEG: ") + kEndsEarly;
        state.failed = true;
        return false;
    }
    if (state.cmyk) {
        PutCmykRow(state.cmykTransform.get(), out, state.cmykRow.data(), state.width);
    }
    if (++state.rowsRead < state.height) {
        return true;
    }
    // The last row goes out only once the file has passed every check the whole decode
    // makes of it: libjpeg's reading to the end marker, and the walk to it.
    jpeg_finish_decompress(&cinfo);
    const char* failure = nullptr;
    while (state.source.tail.Result() == TailWalk::Outcome::Going && failure == nullptr) {
        state.source.NextPiece(failure);
    }
    if (failure != nullptr || state.source.tail.Result() != TailWalk::Outcome::Ended) {
        reason = failure != nullptr ? failure : std::string("damaged JPEG: ") + kEndsEarly;
        state.failed = true;
        return false;
    }
    return true;
}

bool HasJpegSignature(std::span<const std::uint8_t> data) {
    return data.size() >= 3 && data[0] == 0xFF && data[1] == 0xD8 && data[2] == 0xFF;
}

std::unique_ptr<Bitmap> DecodeJpeg(std::span<const std::uint8_t> data, std::string& reason) {
    JpegContext context;
    SetUpErrors(context);
    DecodeState state;
    if (ReadJpeg(data, context, state, reason) != ReadOutcome::Decoded) {
        return nullptr;
    }
    return std::move(state.bitmap);
}

std::optional<ReducedDecode> DecodeJpegReduced(std::span<const std::uint8_t> data, int coverWidth,
                                               int coverHeight, std::string& reason) {
    JpegContext context;
    SetUpErrors(context);
    DecodeState state;
    const JpegCover cover{coverWidth, coverHeight};
    if (ReadJpeg(data, context, state, reason, &cover) != ReadOutcome::Decoded) {
        return std::nullopt;
    }
    ReducedDecode reduced;
    reduced.bitmap = std::move(state.bitmap);
    reduced.fullWidth = state.fullWidth;
    reduced.fullHeight = state.fullHeight;
    reduced.scaleDenominator = state.denominator;
    return reduced;
}

bool EncodeJpegRows(const RowSource& source, std::vector<std::uint8_t>& out,
                    std::optional<int> quality, const EncodeMonitor* monitor) {
    if (!IsAcceptableSize(source.Width(), source.Height())) {
        return false;
    }
    JpegContext context;
    SetUpErrors(context);
    EncodeState state;
    state.profile = source.Profile();
    state.quality = quality ? std::clamp(*quality, 0, 100) : kJpegQuality;
    state.monitor = monitor;
    const bool written = WriteJpeg(source, context, state);
    if (written) {
        out = std::move(state.destination.bytes);
    }
    return written && !out.empty();
}

} // namespace mistrand::imaging::detail
