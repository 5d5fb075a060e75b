// JPEG through libjpeg-turbo, straight into our pixel rows.

#include "imaging/CodecBackends.h"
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
#include <condition_variable>
#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <iterator>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <span>
#include <string>
#include <system_error>
#include <thread>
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
// core, after a DCT that is single-threaded too, and keeps the quantised blocks of the
// whole picture (128 bytes each) for the pass that codes them. So the picture is cut into
// strips of whole MCU rows, each compressed on a core of its own by a libjpeg compressor
// whose entropy coder is replaced by one that counts the symbols of each block and packs
// the block into a few bytes; libjpeg then codes the packed blocks, unpacked an iMCU row at
// a time as it asks for them, with the tables the counts call for. Colour conversion,
// downsampling, DCT and quantisation never look past an MCU row, the dummy blocks at the
// edges are made the same way by both, and the tables come from libjpeg's own function and
// the same counts: the file is the one libjpeg's optimised coding writes, byte for byte.
// The counting follows the one interleaved scan libjpeg's defaults make of a colour
// picture.
//
// Strips are handed out in order, and never more than a few past the lowest one not yet
// coded, so the rows being read are a bounded window near the front; the rows above that
// strip are released as it moves on. The file goes to the caller's writer a buffer at a
// time.

// About how many pixels a strip has: enough to keep a core busy for a while, few enough
// that the rows of the strips being coded stay a small part of a large picture.
constexpr long long kStripPixels = 1 << 19;
// MCU rows in a strip at most (narrow pictures).
constexpr int kMostStripMcuRows = 16;
// How many strips past the lowest one not yet coded may be started, for each worker: a
// strip that takes longer holds the others up only once they are that far ahead.
constexpr int kStripsAheadPerWorker = 2;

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

// Bit k of the result set when the k-th coefficient in zigzag order is not zero.
std::uint64_t ZigzagNonZero(const JCOEF* block) {
    const std::uint64_t natural = NaturalNonZero(block);
    std::uint64_t nonZero = 0;
    for (int byte = 0; byte < 8; ++byte) {
        nonZero |= kZigzagBits.of[byte][(natural >> (8 * byte)) & 0xFF];
    }
    return nonZero;
}

// The symbols a block's AC coefficients are coded with: runs of zeros and the sizes of the
// coefficients that end them, 16-zero runs and an end of block.
void CountAc(const JCOEF* block, std::uint64_t zigzagNonZero, long* ac) {
    std::uint64_t nonZero = zigzagNonZero & ~std::uint64_t{1}; // the DC is counted apart
    int previous = 0; // the zigzag place of the last coefficient coded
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

// ---- Packed blocks ----------------------------------------------------------------------
//
// A block in a few bytes: its DC as the difference from the previous block of its
// component, then a byte for each non-zero AC coefficient in zigzag order, as JPEG's own
// symbols do: the run of zeros before it (0 ... 15) in the high half, in the low half its
// value when that is -7 ... 7 (1 ... 7 as they are, 8 ... 14 for -1 ... -7) or 15 with
// the value in a number after the byte; 0xF0 stands for 16 zeros and 0x00 ends the block
// (left out when its last coefficient is not zero). Numbers are signed, in 7 bits a byte,
// the lowest first. At the usual qualities nearly every value of a photo fits its byte.

constexpr int kEndOfBlock = 0x00;
constexpr int kSixteenZeros = 0xF0;
constexpr int kValueFollows = 15;

// The most bytes a block takes: a DC difference, and 63 values that do not fit their byte
// (three bytes each: any JCOEF fits).
constexpr std::size_t kMostPackedBlockBytes = 3 + 63 * 4;
constexpr std::size_t kMostPackedMcuBytes = C_MAX_BLOCKS_IN_MCU * kMostPackedBlockBytes;

// The values of the low halves of the bytes.
constexpr int kSmallValues[16] = {0, 1, 2, 3, 4, 5, 6, 7, -1, -2, -3, -4, -5, -6, -7, 0};

std::uint8_t* PutNumber(std::uint8_t* at, int value) {
    // The sign goes into the lowest bit, so small numbers of either sign stay small.
    std::uint32_t bits =
        static_cast<std::uint32_t>(value) << 1 ^ static_cast<std::uint32_t>(value >> 31);
    while (bits >= 0x80) {
        *at++ = static_cast<std::uint8_t>(bits | 0x80);
        bits >>= 7;
    }
    *at++ = static_cast<std::uint8_t>(bits);
    return at;
}

const std::uint8_t* GetNumber(const std::uint8_t* at, int& value) {
    std::uint32_t bits = *at & 0x7Fu;
    for (int shift = 7; (*at++ & 0x80) != 0; shift += 7) {
        bits |= std::uint32_t{*at & 0x7Fu} << shift;
    }
    value = static_cast<int>(bits >> 1) ^ -static_cast<int>(bits & 1);
    return at;
}

// Counts the symbols of the block's AC coefficients, as CountAc does, and packs the block
// at `at` in the same walk over its coefficients; returns the end of what it packed.
std::uint8_t* CountAndPack(const JCOEF* block, std::uint64_t zigzagNonZero, long* ac,
                           int previousDc, std::uint8_t* at) {
    at = PutNumber(at, block[0] - previousDc);
    std::uint64_t nonZero = zigzagNonZero & ~std::uint64_t{1};
    int previous = 0; // the zigzag place of the last coefficient coded
    while (nonZero != 0) {
        const int k = __builtin_ctzll(nonZero);
        nonZero &= nonZero - 1;
        const int value = block[kZigzag[k]];
        int run = k - previous - 1;
        for (; run > 15; run -= 16) {
            ++ac[kSixteenZeros];
            *at++ = kSixteenZeros;
        }
        ++ac[(run << 4) + BitCount(value)];
        previous = k;
        if (value >= -7 && value <= 7) {
            *at++ = static_cast<std::uint8_t>(run << 4 | (value > 0 ? value : 7 - value));
        } else {
            *at++ = static_cast<std::uint8_t>(run << 4 | kValueFollows);
            at = PutNumber(at, value);
        }
    }
    if (previous < DCTSIZE2 - 1) {
        ++ac[0x00];
        *at++ = kEndOfBlock;
    }
    return at;
}

// The block that CountAndPack packed after a block whose DC was `dc`, which becomes its own.
const std::uint8_t* UnpackBlock(const std::uint8_t* at, int& dc, JCOEF* block) {
#if defined(__SSE2__)
    // Eight stores: memset of so few bytes becomes a string instruction that costs more.
    for (int i = 0; i < DCTSIZE2; i += 8) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(block + i), _mm_setzero_si128());
    }
#else
    std::memset(block, 0, sizeof(JBLOCK));
#endif
    int difference = 0;
    at = GetNumber(at, difference);
    dc += difference;
    block[0] = static_cast<JCOEF>(dc);
    for (int k = 0; k < DCTSIZE2 - 1;) {
        const int symbol = *at++;
        if (symbol == kEndOfBlock) {
            break;
        }
        if (symbol == kSixteenZeros) {
            k += 16;
            continue;
        }
        k += (symbol >> 4) + 1;
        int value = kSmallValues[symbol & 15];
        if ((symbol & 15) == kValueFollows) {
            at = GetNumber(at, value);
        }
        block[kZigzag[k]] = static_cast<JCOEF>(value);
    }
    return at;
}

// Bytes that grow at the end, in one block of the C heap: realloc grows it without a copy
// where it can, and the room left unused is given back once the bytes are complete.
class PackedBytes {
public:
    PackedBytes() = default;
    ~PackedBytes() { std::free(m_bytes); }
    PackedBytes(const PackedBytes&) = delete;
    PackedBytes& operator=(const PackedBytes&) = delete;

    // Room for `count` more bytes at the end, to be written and then kept with
    // SetEnd; null when there is no memory for them.
    std::uint8_t* Room(std::size_t count) {
        if (m_capacity - m_size < count) {
            const std::size_t capacity = std::max(m_capacity * 2, m_size + count + (1 << 14));
            auto* bytes = static_cast<std::uint8_t*>(std::realloc(m_bytes, capacity));
            if (bytes == nullptr) {
                return nullptr;
            }
            m_bytes = bytes;
            m_capacity = capacity;
        }
        return m_bytes + m_size;
    }
    void SetEnd(const std::uint8_t* end) { m_size = static_cast<std::size_t>(end - m_bytes); }
    void Fit() {
        if (m_size < m_capacity && m_size > 0) {
            // Shrinking in place never fails in practice; if it does, the room stays.
            if (auto* bytes = static_cast<std::uint8_t*>(std::realloc(m_bytes, m_size))) {
                m_bytes = bytes;
                m_capacity = m_size;
            }
        }
    }
    void Free() {
        std::free(m_bytes);
        m_bytes = nullptr;
        m_size = 0;
        m_capacity = 0;
    }
    const std::uint8_t* data() const { return m_bytes; }
    std::size_t size() const { return m_size; }

private:
    std::uint8_t* m_bytes = nullptr;
    std::size_t m_size = 0;
    std::size_t m_capacity = 0;
};

// One component's blocks in the picture and in its MCUs.
struct ComponentLayout {
    int h = 1, v = 1; // blocks of it in an MCU, across and down
    int widthInBlocks = 0;
    int heightInBlocks = 0; // the blocks that hold picture; the rest of an MCU is dummy
    int dcTable = 0;
    int acTable = 0;
};

struct PictureLayout {
    int componentCount = 0;
    ComponentLayout components[MAX_COMPONENTS];
    int mcusAcross = 0;
    int mcuRows = 0;
    int mcuHeight = 0; // picture rows
    int stripMcuRows = 0;
    int strips = 0;
};

// A strip's blocks once coded: packed in coding order without the dummy blocks, each
// component's DC differences starting from zero, and what the symbol counts of the
// neighbouring strips need.
struct StripBlocks {
    PackedBytes packed;
    int firstDc[MAX_COMPONENTS] = {}; // of each component's first block
    int lastDc[MAX_COMPONENTS] = {};  // of its last block in coding order, dummy or not
};

// ---- Coding the strips ------------------------------------------------------------------

void SetUpCompression(jpeg_compress_struct& cinfo, int width, int height, int quality) {
    cinfo.image_width = static_cast<JDIMENSION>(width);
    cinfo.image_height = static_cast<JDIMENSION>(height);
    cinfo.input_components = 4;
    // Only the colour bytes are written; alpha is not blended into them.
    cinfo.in_color_space = JCS_EXT_BGRX;
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, quality, TRUE);
}

// Where a strip compressor's headers go: nowhere, the blocks are taken before coding.
struct DiscardDestination {
    jpeg_destination_mgr manager{};
    std::uint8_t buffer[1024] = {};
};

void RestartDiscarding(j_compress_ptr cinfo) {
    auto& destination = *reinterpret_cast<DiscardDestination*>(cinfo->dest);
    destination.manager.next_output_byte = destination.buffer;
    destination.manager.free_in_buffer = sizeof(destination.buffer);
}

boolean DiscardBuffer(j_compress_ptr cinfo) {
    RestartDiscarding(cinfo);
    return TRUE;
}

void EndDiscarding(j_compress_ptr /*cinfo*/) {}

void UseDiscardDestination(jpeg_compress_struct& cinfo, DiscardDestination& destination) {
    destination.manager.init_destination = RestartDiscarding;
    destination.manager.empty_output_buffer = DiscardBuffer;
    destination.manager.term_destination = EndDiscarding;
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

void WatchForStop(j_common_ptr cinfo, StopHook& hook, const EncodeMonitor* monitor,
                  JpegContext& context) {
    if (monitor != nullptr) {
        hook.progress.progress_monitor = OnJpegProgress;
        hook.monitor = monitor;
        hook.context = &context;
        cinfo->progress = &hook.progress;
    }
}

// A worker's strips, one after another, each out of the frame libjpeg's errors jump back
// to. The counts are of every strip it coded.
struct StripCoder {
    const RowSource* source = nullptr;
    const EncodeMonitor* monitor = nullptr;
    const PictureLayout* layout = nullptr;
    int quality = 0;
    SymbolCounts counts;
    // What the rows (or the coder's own memory) threw, to be thrown again outside libjpeg.
    std::exception_ptr readError;
    // The strip being coded.
    StripBlocks* strip = nullptr;
    int firstMcuRow = 0;
    int mcuRows = 0;
    int first = 0; // picture rows
    int rows = 0;
    int nextMcu = 0; // in the strip, across then down
    bool started[MAX_COMPONENTS] = {};
    int lastDc[MAX_COMPONENTS] = {};   // of the last block counted
    int packedDc[MAX_COMPONENTS] = {}; // of the last block packed
    JpegContext context;
    StopHook stopHook;
    jpeg_compress_struct compress{};
    bool compressing = false;
    DiscardDestination destination;
    std::vector<std::uint8_t> pixels; // a band of the strip's rows
    std::vector<JSAMPROW> pointers;
};

// Takes the place of the strip compressor's entropy coder: each MCU's quantised blocks,
// dummy blocks at the edges included, are counted, and the blocks that hold picture are
// packed.
boolean TakeMcu(j_compress_ptr cinfo, JBLOCKROW* mcu) {
    auto& coder = *static_cast<StripCoder*>(cinfo->client_data);
    const PictureLayout& layout = *coder.layout;
    const int mcuRow = coder.firstMcuRow + coder.nextMcu / layout.mcusAcross;
    const int column = coder.nextMcu % layout.mcusAcross;
    ++coder.nextMcu;
    PackedBytes& packed = coder.strip->packed;
    std::uint8_t* at = packed.Room(kMostPackedMcuBytes);
    if (at == nullptr) {
        ERREXIT(cinfo, JERR_OUT_OF_MEMORY);
    }
    int block = 0;
    for (int c = 0; c < layout.componentCount; ++c) {
        const ComponentLayout& component = layout.components[c];
        long* dc = coder.counts.dc[component.dcTable];
        long* ac = coder.counts.ac[component.acTable];
        for (int y = 0; y < component.v; ++y) {
            const bool pictureRow = mcuRow * component.v + y < component.heightInBlocks;
            for (int x = 0; x < component.h; ++x) {
                const JCOEF* coefficients = mcu[block++][0];
                const std::uint64_t nonZero = ZigzagNonZero(coefficients);
                if (coder.started[c]) {
                    ++dc[BitCount(coefficients[0] - coder.lastDc[c])];
                } else {
                    // Its DC difference depends on the strip before: counted once every
                    // strip is done.
                    coder.strip->firstDc[c] = coefficients[0];
                    coder.started[c] = true;
                }
                coder.lastDc[c] = coefficients[0];
                if (pictureRow && column * component.h + x < component.widthInBlocks) {
                    at = CountAndPack(coefficients, nonZero, ac, coder.packedDc[c], at);
                    coder.packedDc[c] = coefficients[0];
                } else {
                    CountAc(coefficients, nonZero, ac);
                }
            }
        }
    }
    packed.SetEnd(at);
    return TRUE;
}

// Compresses the coder's strip into its blocks and counts; false when libjpeg failed, a
// stop was asked for or the rows threw.
bool CodeStrip(StripCoder& coder) {
    if (setjmp(coder.context.jump) != 0) {
        if (coder.compressing) {
            jpeg_destroy_compress(&coder.compress);
            coder.compressing = false;
        }
        return false;
    }
    jpeg_compress_struct& cinfo = coder.compress;
    cinfo = jpeg_compress_struct{};
    cinfo.err = &coder.context.errors;
    jpeg_create_compress(&cinfo);
    coder.compressing = true;
    cinfo.client_data = &coder;
    WatchForStop(reinterpret_cast<j_common_ptr>(&cinfo), coder.stopHook, coder.monitor,
                 coder.context);
    UseDiscardDestination(cinfo, coder.destination);
    SetUpCompression(cinfo, coder.source->Width(), coder.rows, coder.quality);
    jpeg_start_compress(&cinfo, TRUE);
    cinfo.entropy->encode_mcu = TakeMcu;
    const std::size_t stride = static_cast<std::size_t>(coder.source->Width()) * 4;
    const int bandRows = coder.layout->mcuHeight;
    for (int y = 0; y < bandRows; ++y) {
        coder.pointers[static_cast<std::size_t>(y)] = coder.pixels.data() + stride * y;
    }
    while (cinfo.next_scanline < cinfo.image_height) {
        const int row = static_cast<int>(cinfo.next_scanline);
        const int count = std::min(bandRows, coder.rows - row);
        bool read = true;
        try {
            coder.source->ReadRows(coder.first + row, count, coder.pixels.data(), stride);
        } catch (...) {
            // Exceptions cannot pass libjpeg's frames nor leave a worker thread.
            coder.readError = std::current_exception();
            read = false;
        }
        if (!read) {
            std::longjmp(coder.context.jump, 1);
        }
        jpeg_write_scanlines(&cinfo, coder.pointers.data(), static_cast<JDIMENSION>(count));
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    coder.compressing = false;
    return coder.nextMcu == coder.mcuRows * coder.layout->mcusAcross;
}

// Hands out the strips in order to the workers, at most `ahead` past the lowest one not
// yet coded, and tells the source which rows no strip will read again.
class StripQueue {
public:
    StripQueue(const RowSource& source, const PictureLayout& layout, int ahead)
        : m_source(source), m_layout(layout), m_ahead(ahead),
          m_done(static_cast<std::size_t>(layout.strips), false) {}

    // The next strip to code; -1 when there is none left or the encoding failed.
    int Take() {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_wake.wait(lock, [this] {
            return m_failed || m_next >= m_layout.strips || m_next < m_lowest + m_ahead;
        });
        return m_failed || m_next >= m_layout.strips ? -1 : m_next++;
    }

    void Done(int strip) {
        {
            // The source hears of it before any strip further down can start, so the
            // rows it holds are never more than those of `ahead` strips.
            const std::lock_guard<std::mutex> lock(m_mutex);
            m_done[static_cast<std::size_t>(strip)] = true;
            while (m_lowest < m_layout.strips && m_done[static_cast<std::size_t>(m_lowest)]) {
                ++m_lowest;
            }
            const long long row =
                static_cast<long long>(m_lowest) * m_layout.stripMcuRows * m_layout.mcuHeight;
            m_source.ReleaseBefore(static_cast<int>(std::min<long long>(row, m_source.Height())));
        }
        m_wake.notify_all();
    }

    void Fail() {
        {
            const std::lock_guard<std::mutex> lock(m_mutex);
            m_failed = true;
        }
        m_wake.notify_all();
    }

    bool Failed() const {
        const std::lock_guard<std::mutex> lock(m_mutex);
        return m_failed;
    }

private:
    const RowSource& m_source;
    const PictureLayout& m_layout;
    const int m_ahead;
    mutable std::mutex m_mutex;
    std::condition_variable m_wake;
    std::vector<bool> m_done;
    int m_next = 0;
    int m_lowest = 0; // the lowest strip not yet coded
    bool m_failed = false;
};

// ---- Writing the file -------------------------------------------------------------------

// 16 times 128 bytes, so every block starts on a cache line.
struct alignas(64) AlignedBlock {
    JBLOCK coefficients;
};

// The packed blocks handed to libjpeg's coefficient writer in place of its virtual arrays.
// It asks for one iMCU row of each component at a time, in order, to read (its transcoding
// coefficient controller, which makes the dummy blocks itself); the row is unpacked into
// buffers of its own when it is first asked for, and each strip's bytes are let go once
// they have been read.
struct BlockReader {
    const PictureLayout* layout = nullptr;
    std::vector<StripBlocks>* strips = nullptr;
    // What libjpeg is given for each component's array: only their addresses count.
    char arrays[MAX_COMPONENTS] = {};
    jvirt_barray_ptr handles[MAX_COMPONENTS] = {};
    // Two iMCU rows, padded to whole MCUs: the one libjpeg codes and the next, unpacked
    // meanwhile on a thread of its own.
    std::vector<AlignedBlock> blocks[2][MAX_COMPONENTS];
    std::vector<JBLOCKROW> rows[2][MAX_COMPONENTS];
    int row = -1; // the iMCU row libjpeg codes
    const std::uint8_t* at = nullptr;
    int dc[MAX_COMPONENTS] = {};
    // The memory manager's own, for arrays that are not ours.
    using Access = JBLOCKARRAY (*)(j_common_ptr, jvirt_barray_ptr, JDIMENSION, JDIMENSION, boolean);
    Access access = nullptr;
    // The unpacking thread: it unpacks row r once libjpeg has moved to row r - 1, so that the
    // buffers of row r - 2 are free.
    std::thread ahead;
    std::mutex mutex;
    std::condition_variable changed;
    int unpacked = -1; // the last row the thread has unpacked
    bool stop = false;

    BlockReader() = default;
    BlockReader(const BlockReader&) = delete;
    BlockReader& operator=(const BlockReader&) = delete;
    ~BlockReader() { Stop(); }

    void Stop() {
        {
            const std::lock_guard<std::mutex> lock(mutex);
            stop = true;
        }
        changed.notify_all();
        if (ahead.joinable()) {
            ahead.join();
        }
    }

    // From now on the rows are unpacked ahead; where no thread can be had, as they are asked.
    void StartUnpacking() {
        try {
            ahead = std::thread([this] {
                for (int r = 0; r < layout->mcuRows; ++r) {
                    {
                        std::unique_lock<std::mutex> lock(mutex);
                        changed.wait(lock, [&] { return stop || row >= r - 1; });
                        if (stop) {
                            return;
                        }
                    }
                    Unpack(r);
                    {
                        const std::lock_guard<std::mutex> lock(mutex);
                        unpacked = r;
                    }
                    changed.notify_all();
                }
            });
        } catch (const std::system_error&) {
            // Unpacked on libjpeg's own thread instead.
        }
    }

    // libjpeg moves on to `mcuRow`: its blocks, once they are unpacked.
    void MoveTo(int mcuRow) {
        if (!ahead.joinable()) {
            Unpack(mcuRow);
            row = mcuRow;
            return;
        }
        std::unique_lock<std::mutex> lock(mutex);
        row = mcuRow;
        changed.notify_all();
        changed.wait(lock, [&] { return unpacked >= mcuRow; });
    }

    // False when there is no memory for the buffers.
    bool Prepare(const PictureLayout& picture, std::vector<StripBlocks>& packed) {
        layout = &picture;
        strips = &packed;
        try {
            for (int c = 0; c < picture.componentCount; ++c) {
                const ComponentLayout& component = picture.components[c];
                const auto across = static_cast<std::size_t>(picture.mcusAcross * component.h);
                for (int set = 0; set < 2; ++set) {
                    blocks[set][c].resize(across * static_cast<std::size_t>(component.v));
                    rows[set][c].resize(static_cast<std::size_t>(component.v));
                    for (int y = 0; y < component.v; ++y) {
                        rows[set][c][static_cast<std::size_t>(y)] =
                            &blocks[set][c][across * static_cast<std::size_t>(y)].coefficients;
                    }
                }
                handles[c] = reinterpret_cast<jvirt_barray_ptr>(&arrays[c]);
            }
        } catch (const std::bad_alloc&) {
            return false;
        }
        return true;
    }

    int ComponentOf(jvirt_barray_ptr array) const {
        for (int c = 0; c < layout->componentCount; ++c) {
            if (array == handles[c]) {
                return c;
            }
        }
        return -1;
    }

    // Row `mcuRow` into its set of buffers; rows must come in order.
    void Unpack(int mcuRow) {
        const PictureLayout& picture = *layout;
        auto& target = blocks[mcuRow % 2];
        const int strip = mcuRow / picture.stripMcuRows;
        if (mcuRow % picture.stripMcuRows == 0) {
            if (strip > 0) {
                (*strips)[static_cast<std::size_t>(strip - 1)].packed.Free();
            }
            at = (*strips)[static_cast<std::size_t>(strip)].packed.data();
            std::fill(std::begin(dc), std::end(dc), 0);
        }
        for (int column = 0; column < picture.mcusAcross; ++column) {
            for (int c = 0; c < picture.componentCount; ++c) {
                const ComponentLayout& component = picture.components[c];
                const int across = picture.mcusAcross * component.h;
                for (int y = 0; y < component.v; ++y) {
                    if (mcuRow * component.v + y >= component.heightInBlocks) {
                        continue;
                    }
                    for (int x = 0; x < component.h; ++x) {
                        const int blockColumn = column * component.h + x;
                        if (blockColumn < component.widthInBlocks) {
                            at = UnpackBlock(
                                at, dc[c],
                                target[c][static_cast<std::size_t>(y * across + blockColumn)]
                                    .coefficients);
                        }
                    }
                }
            }
        }
    }
};

JBLOCKARRAY AccessPackedBlocks(j_common_ptr cinfo, jvirt_barray_ptr array, JDIMENSION startRow,
                               JDIMENSION rowCount, boolean writable) {
    auto& reader = *static_cast<BlockReader*>(cinfo->client_data);
    const int c = reader.ComponentOf(array);
    if (c < 0) {
        return (*reader.access)(cinfo, array, startRow, rowCount, writable);
    }
    const int v = reader.layout->components[c].v;
    const auto mcuRow = static_cast<int>(startRow / static_cast<JDIMENSION>(v));
    const bool inOrder = mcuRow == reader.row || mcuRow == reader.row + 1;
    if (writable || rowCount != static_cast<JDIMENSION>(v) ||
        startRow % static_cast<JDIMENSION>(v) != 0 || !inOrder ||
        mcuRow >= reader.layout->mcuRows) {
        ERREXIT(cinfo, JERR_BAD_VIRTUAL_ACCESS);
    }
    if (mcuRow != reader.row) {
        reader.MoveTo(mcuRow);
    }
    return reader.rows[mcuRow % 2][c].data();
}

// Where the file goes: a buffer handed to the caller's writer each time it is full, and
// what is in it at the end.
constexpr std::size_t kOutputBufferBytes = std::size_t{1} << 18;

struct WriterDestination {
    jpeg_destination_mgr manager{};
    const ByteWriter* write = nullptr;
    std::vector<std::uint8_t> buffer;
    std::exception_ptr error; // what the writer threw, to be thrown again outside libjpeg
};

void RestartBuffer(j_compress_ptr cinfo) {
    auto& destination = *reinterpret_cast<WriterDestination*>(cinfo->dest);
    destination.manager.next_output_byte = destination.buffer.data();
    destination.manager.free_in_buffer = destination.buffer.size();
}

void PassOn(j_compress_ptr cinfo, std::size_t count) {
    auto& destination = *reinterpret_cast<WriterDestination*>(cinfo->dest);
    bool written = false;
    try {
        written = (*destination.write)(std::span(destination.buffer.data(), count));
    } catch (...) {
        destination.error = std::current_exception();
    }
    if (!written) {
        ERREXIT(cinfo, JERR_FILE_WRITE);
    }
    RestartBuffer(cinfo);
}

boolean PassOnFullBuffer(j_compress_ptr cinfo) {
    // libjpeg calls it when the whole buffer is full, whatever its pointers say.
    PassOn(cinfo, reinterpret_cast<WriterDestination*>(cinfo->dest)->buffer.size());
    return TRUE;
}

void PassOnRest(j_compress_ptr cinfo) {
    const auto& destination = *reinterpret_cast<WriterDestination*>(cinfo->dest);
    const std::size_t used = destination.buffer.size() - destination.manager.free_in_buffer;
    if (used > 0) {
        PassOn(cinfo, used);
    }
}

void UseWriterDestination(jpeg_compress_struct& cinfo, WriterDestination& destination) {
    destination.manager.init_destination = RestartBuffer;
    destination.manager.empty_output_buffer = PassOnFullBuffer;
    destination.manager.term_destination = PassOnRest;
    cinfo.dest = &destination.manager;
}

struct EncodeState {
    jpeg_compress_struct cinfo{};
    StopHook stopHook;
    std::shared_ptr<const ColorProfile> profile;
    int quality = 0;
    const EncodeMonitor* monitor = nullptr;
    PictureLayout layout;
    std::vector<StripBlocks> strips;
    std::vector<StripCoder> coders; // one a worker
    BlockReader reader;
    WriterDestination destination;
};

// The layout of the compressor's components, once its parameters are set.
void Lay(const jpeg_compress_struct& cinfo, int width, int height, PictureLayout& layout) {
    int maxH = 1;
    int maxV = 1;
    for (int c = 0; c < cinfo.num_components; ++c) {
        maxH = std::max(maxH, cinfo.comp_info[c].h_samp_factor);
        maxV = std::max(maxV, cinfo.comp_info[c].v_samp_factor);
    }
    const auto ceilDiv = [](long long a, long long b) { return static_cast<int>((a + b - 1) / b); };
    layout.componentCount = cinfo.num_components;
    for (int c = 0; c < cinfo.num_components; ++c) {
        const jpeg_component_info& info = cinfo.comp_info[c];
        ComponentLayout& component = layout.components[c];
        component.h = info.h_samp_factor;
        component.v = info.v_samp_factor;
        // As libjpeg sizes them.
        component.widthInBlocks =
            ceilDiv(static_cast<long long>(width) * component.h, maxH * DCTSIZE);
        component.heightInBlocks =
            ceilDiv(static_cast<long long>(height) * component.v, maxV * DCTSIZE);
        component.dcTable = info.dc_tbl_no;
        component.acTable = info.ac_tbl_no;
    }
    const int mcuWidth = DCTSIZE * maxH;
    layout.mcuHeight = DCTSIZE * maxV;
    layout.mcusAcross = ceilDiv(width, mcuWidth);
    layout.mcuRows = ceilDiv(height, layout.mcuHeight);
    const long long mcuRowPixels = static_cast<long long>(layout.mcuHeight) * width;
    layout.stripMcuRows =
        static_cast<int>(std::clamp(kStripPixels / mcuRowPixels, 1LL, 1LL * kMostStripMcuRows));
    layout.strips = ceilDiv(layout.mcuRows, layout.stripMcuRows);
}

// Codes every strip on the workers; false when one failed.
bool CodeStrips(const RowSource& source, EncodeState& state) {
    const PictureLayout& layout = state.layout;
    const int workers = std::min(layout.strips, WorkerCount());
    state.strips = std::vector<StripBlocks>(static_cast<std::size_t>(layout.strips));
    state.coders = std::vector<StripCoder>(static_cast<std::size_t>(workers));
    const std::size_t stride = static_cast<std::size_t>(source.Width()) * 4;
    for (StripCoder& coder : state.coders) {
        coder.source = &source;
        coder.monitor = state.monitor;
        coder.layout = &layout;
        coder.quality = state.quality;
        SetUpErrors(coder.context);
    }
    StripQueue queue(source, layout, kStripsAheadPerWorker * workers);
    ParallelBands(workers, 1, [&](int first, int /*last*/) {
        // Inside another loop's band this runs once, on one thread: only the coders that
        // run get their rows' memory.
        StripCoder& coder = state.coders[static_cast<std::size_t>(first)];
        try {
            coder.pixels.resize(stride * static_cast<std::size_t>(layout.mcuHeight));
            coder.pointers.resize(static_cast<std::size_t>(layout.mcuHeight));
        } catch (...) {
            coder.readError = std::current_exception();
            queue.Fail();
            return;
        }
        for (int s = queue.Take(); s >= 0; s = queue.Take()) {
            coder.strip = &state.strips[static_cast<std::size_t>(s)];
            coder.firstMcuRow = s * layout.stripMcuRows;
            coder.mcuRows = std::min(layout.stripMcuRows, layout.mcuRows - coder.firstMcuRow);
            coder.first = coder.firstMcuRow * layout.mcuHeight;
            coder.rows = std::min(coder.mcuRows * layout.mcuHeight, source.Height() - coder.first);
            coder.nextMcu = 0;
            std::fill(std::begin(coder.started), std::end(coder.started), false);
            std::fill(std::begin(coder.packedDc), std::end(coder.packedDc), 0);
            if (!CodeStrip(coder)) {
                queue.Fail();
                return;
            }
            std::copy(std::begin(coder.lastDc), std::end(coder.lastDc),
                      std::begin(coder.strip->lastDc));
            coder.strip->packed.Fit();
            queue.Done(s);
        }
    });
    return !queue.Failed();
}

bool WriteJpeg(const RowSource& source, JpegContext& context, EncodeState& state) {
    jpeg_compress_struct& cinfo = state.cinfo;
    cinfo.err = &context.errors;
    if (setjmp(context.jump) != 0) {
        jpeg_destroy_compress(&cinfo);
        return false;
    }
    jpeg_create_compress(&cinfo);
    WatchForStop(reinterpret_cast<j_common_ptr>(&cinfo), state.stopHook, state.monitor, context);
    UseWriterDestination(cinfo, state.destination);
    SetUpCompression(cinfo, source.Width(), source.Height(), state.quality);
    Lay(cinfo, source.Width(), source.Height(), state.layout);
    const PictureLayout& layout = state.layout;
    if (!CodeStrips(source, state)) {
        std::longjmp(context.jump, 1);
    }

    // The DC differences across strips, from the block that comes before each strip's
    // first one (the picture's first block is predicted from zero).
    SymbolCounts& total = state.coders[0].counts;
    for (std::size_t w = 1; w < state.coders.size(); ++w) {
        total.Add(state.coders[w].counts);
    }
    for (int s = 0; s < layout.strips; ++s) {
        const StripBlocks& strip = state.strips[static_cast<std::size_t>(s)];
        for (int c = 0; c < layout.componentCount; ++c) {
            const int previous =
                s == 0 ? 0 : state.strips[static_cast<std::size_t>(s - 1)].lastDc[c];
            ++total.dc[layout.components[c].dcTable][BitCount(strip.firstDc[c] - previous)];
        }
    }
    bool usedDc[kTableSlots] = {};
    bool usedAc[kTableSlots] = {};
    for (int c = 0; c < layout.componentCount; ++c) {
        usedDc[layout.components[c].dcTable] = true;
        usedAc[layout.components[c].acTable] = true;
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

    if (!state.reader.Prepare(layout, state.strips)) {
        ERREXIT(&cinfo, JERR_OUT_OF_MEMORY);
    }
    state.reader.StartUnpacking();
    state.reader.access = cinfo.mem->access_virt_barray;
    cinfo.mem->access_virt_barray = AccessPackedBlocks;
    cinfo.client_data = &state.reader;
    jpeg_write_coefficients(&cinfo, state.reader.handles);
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
    return IsUprightOrientation(m_state->orientation);
}

bool JpegRowReader::Start(std::string& reason) {
    State& state = *m_state;
    if (!StartOnce(state.started, state.file.get(), reason)) {
        return false;
    }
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

bool EncodeJpegRows(const RowSource& source, const ByteWriter& write, std::optional<int> quality,
                    const EncodeMonitor* monitor) {
    if (!IsAcceptableSize(source.Width(), source.Height())) {
        return false;
    }
    JpegContext context;
    SetUpErrors(context);
    EncodeState state;
    state.profile = source.Profile();
    state.quality = quality ? std::clamp(*quality, 0, 100) : kJpegQuality;
    state.monitor = monitor;
    state.destination.write = &write;
    state.destination.buffer.resize(kOutputBufferBytes);
    if (WriteJpeg(source, context, state)) {
        return true;
    }
    // What the rows or the writer threw goes on as if libjpeg had not been in between.
    if (state.destination.error) {
        std::rethrow_exception(state.destination.error);
    }
    for (const StripCoder& coder : state.coders) {
        if (coder.readError) {
            std::rethrow_exception(coder.readError);
        }
    }
    return false;
}

} // namespace mistrand::imaging::detail
