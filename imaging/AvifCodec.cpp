// AVIF through libavif: read with its own AV1 decoders, the clean aperture, rotation and
// mirroring applied; written with libaom, 8-bit YUV 4:4:4 at full range, alpha coded
// without loss, the colour profile in a colr box (or nclx sRGB without one).

#include "imaging/CodecBackends.h"
#include "imaging/CodecLibraries.h"
#include "imaging/Drawing.h"
#include "imaging/Parallel.h"

#include <avif/avif.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <new>
#include <string>

namespace mistrand::imaging::detail {

namespace {

// The settings were measured on a 24-megapixel photo (the landscape sample scaled to
// 6000 x 4000 with a little grain, saved as a JPEG at 92, decoded), against JPEG at 90
// (libjpeg-turbo, 4:2:0, optimised tables), colour PSNR and luma SSIM against the decoded
// source. Recompressing a JPEG on its own 8 x 8 grid flatters JPEG (47.7 dB, SSIM 0.993),
// so the comparison takes the photo shifted by 4 pixels, as a picture with margins or from
// any other source is:
//   JPEG 90                      4.99 MB  39.95 dB  SSIM 0.946
//   AVIF quantizer 10            4.63 MB  42.13 dB  SSIM 0.971
//   AVIF quantizer 12            3.78 MB  40.93 dB  SSIM 0.960
//   AVIF quantizer 14            3.09 MB  39.97 dB  SSIM 0.949
// Quantizer 14 matches JPEG 90 on both measures; 12 keeps a margin (pure grain and
// 1536 x 1024 crops matched at 14 to 15, a grainless upscaled crop at 5, where both are
// beyond 45 dB), and is the default. Speed 8 with 4:4:4: 5.0 s for the photo on this 2-core
// machine with another build running on one core (speed 9: 4.2 s and 0.04 dB less; speed
// 7: 9.7 s, no better); 4:2:0 would be 6 % smaller and 20 % faster but smears colour along
// sharp edges, as an edge colour meets the picture, and costs 0.4 dB.
constexpr int kDefaultQuality = 90;
constexpr int kDefaultQuantizer = 12;
constexpr int kSpeed = 8;
constexpr avifPixelFormat kPixelFormat = AVIF_PIXEL_FORMAT_YUV444;
// libavif's own conversion (floating point, rounded) rather than libyuv's 8-bit fixed-point
// one: exact to the 8-bit step; 0.6 s for the photo on one core, split over every core.
constexpr bool kAvoidLibYuv = true;
// Tiles of 2 to 4 megapixels, at most 8: the photo's 8 tiles cost 0.03 % of its size.
constexpr std::int64_t kPixelsPerTile = std::int64_t{1} << 21;

// Rows converted to YUV at a time, by each core: even, so a band never splits a pair of
// rows that 4:2:0 chroma would share.
constexpr int kBandRows = 64;

struct ImageDeleter {
    void operator()(avifImage* image) const { Avif().imageDestroy(image); }
};
struct DecoderDeleter {
    void operator()(avifDecoder* decoder) const { Avif().decoderDestroy(decoder); }
};
struct EncoderDeleter {
    void operator()(avifEncoder* encoder) const { Avif().encoderDestroy(encoder); }
};
struct DataGuard {
    avifRWData data = AVIF_DATA_EMPTY;
    ~DataGuard() { Avif().rwDataFree(&data); }
};

// The quantizer (0 best ... 63 worst) for a quality of 0 ... 100: the default quality sits
// at the quantizer measured to match JPEG at 90, 100 at 0, 0 at 63, straight lines between.
int QuantizerFor(std::optional<int> quality) {
    const int q = std::clamp(quality.value_or(kDefaultQuality), 0, 100);
    const int worst = AVIF_QUANTIZER_WORST_QUALITY;
    if (q >= kDefaultQuality) {
        return (kDefaultQuantizer * (100 - q) + (100 - kDefaultQuality) / 2) /
               (100 - kDefaultQuality);
    }
    return kDefaultQuantizer +
           ((worst - kDefaultQuantizer) * (kDefaultQuality - q) + kDefaultQuality / 2) /
               kDefaultQuality;
}

// Tiles are coded independently of each other, so they are what several cores encode at
// once; their number follows from the picture's size alone, never from the machine's cores,
// so the file is the same on every machine. Tiles of kPixelsPerTile to twice that, up to 8,
// cut across the longer side first.
void SetTiles(avifEncoder& encoder, int width, int height) {
    const std::int64_t pixels = std::int64_t{width} * height;
    int log2 = 0;
    while (log2 < 3 && pixels >= (kPixelsPerTile << (log2 + 1))) {
        ++log2;
    }
    int columns = 0;
    int rows = 0;
    for (int i = 0; i < log2; ++i) {
        if ((width >> columns) >= (height >> rows)) {
            ++columns;
        } else {
            ++rows;
        }
    }
    encoder.tileColsLog2 = columns;
    encoder.tileRowsLog2 = rows;
}

// Reads the rows a band at a time, on every core, and converts each band into its part of
// the picture's planes: the rows are never whole in memory as 32-bit pixels.
bool ConvertRows(const RowSource& source, avifImage& image, bool alpha,
                 const EncodeMonitor* monitor) {
    const int width = source.Width();
    return ReadBandsInParallel(source, kBandRows, monitor,
                               [&](int first, int rows, std::uint8_t* pixels, std::size_t stride) {
                                   avifImage view{};
                                   const avifCropRect rect{0, static_cast<std::uint32_t>(first),
                                                           static_cast<std::uint32_t>(width),
                                                           static_cast<std::uint32_t>(rows)};
                                   if (Avif().imageSetViewRect(&view, &image, &rect) !=
                                       AVIF_RESULT_OK) {
                                       return false;
                                   }
                                   avifRGBImage rgb;
                                   Avif().rgbImageSetDefaults(&rgb, &view);
                                   rgb.format = AVIF_RGB_FORMAT_BGRA;
                                   rgb.pixels = pixels;
                                   rgb.rowBytes = static_cast<std::uint32_t>(stride);
                                   rgb.ignoreAlpha = alpha ? AVIF_FALSE : AVIF_TRUE;
                                   rgb.avoidLibYUV = kAvoidLibYuv ? AVIF_TRUE : AVIF_FALSE;
                                   return Avif().imageRgbToYuv(&view, &rgb) == AVIF_RESULT_OK;
                               });
}

std::string Describe(const char* what, avifResult result, const avifDecoder& decoder) {
    std::string why = std::string(what) + Avif().resultToString(result);
    if (decoder.diag.error[0] != '\0') {
        why += std::string(" (") + decoder.diag.error + ")";
    }
    return why;
}

// Turns and mirrors as one RotateFlipType: a clockwise turn followed by a left-right
// mirror. irot turns a quarter anticlockwise per step; imir mirrors top to bottom (axis 0)
// or left to right (axis 1). They apply in the order the file lists them, as libheif
// applies them (libavif 0.11 applies every turn before every mirror, whatever the order).
class Orientation {
public:
    void Apply(const HeifTransform& transform) {
        if (transform.kind == HeifTransform::Kind::Rotation) {
            const int clockwise = (4 - transform.value) & 3;
            // Turning a mirrored picture clockwise is turning it anticlockwise, mirrored.
            m_quarters = (m_quarters + (m_mirrored ? -clockwise : clockwise)) & 3;
        } else if (transform.kind == HeifTransform::Kind::Mirror) {
            // Top to bottom is left to right and a half turn.
            if (transform.value == 0) {
                m_quarters = (m_quarters + 2) & 3;
            }
            m_mirrored = !m_mirrored;
        }
    }
    RotateFlipType Type() const {
        return static_cast<RotateFlipType>(m_quarters + (m_mirrored ? 4 : 0));
    }

private:
    int m_quarters = 0;
    bool m_mirrored = false;
};

// The part `rect` of the bitmap, as a new one.
std::unique_ptr<Bitmap> Cropped(const Bitmap& bitmap, const avifCropRect& rect) {
    std::unique_ptr<Bitmap> part = Bitmap::CreateUninitialised(
        static_cast<int>(rect.width), static_cast<int>(rect.height), PixelFormat::Argb32);
    if (part == nullptr) {
        return nullptr;
    }
    for (std::uint32_t y = 0; y < rect.height; ++y) {
        std::memcpy(part->Row(static_cast<int>(y)),
                    bitmap.Row(static_cast<int>(rect.y + y)) + std::size_t{rect.x} * 4,
                    std::size_t{rect.width} * 4);
    }
    return part;
}

} // namespace

std::unique_ptr<Bitmap> DecodeAvif(std::span<const std::uint8_t> data, std::string& reason) {
    HeifFacts facts;
    if (!CheckHeifFile(data, "AVIF", facts, reason)) {
        return nullptr;
    }
    if (facts.transposed) {
        return DecodeWithLibheif(data, "AVIF", reason);
    }
    if (LoadAvif(reason) == nullptr) {
        return nullptr;
    }
    std::unique_ptr<avifDecoder, DecoderDeleter> decoder(Avif().decoderCreate());
    if (decoder == nullptr) {
        reason = "not enough memory for the picture";
        return nullptr;
    }
    decoder->maxThreads = WorkerCount();
    // The still picture only, which the check above read: a sequence's tracks, which
    // libavif would otherwise prefer, say sizes of their own.
    decoder->requestedSource = AVIF_DECODER_SOURCE_PRIMARY_ITEM;
    // libavif checks a clean aperture against the picture as coded; one that follows a turn
    // is of the turned picture. CheckHeifFile has checked it in its place, and it is taken
    // below in its place.
    decoder->strictFlags &= ~static_cast<avifStrictFlags>(AVIF_STRICT_CLAP_VALID);
    // libavif checks every size it reads (ispe, a grid's canvas) against these before it
    // reserves anything for them.
    decoder->imageSizeLimit = static_cast<std::uint32_t>(kMaxPixelCount);
    decoder->imageDimensionLimit = kMaxHeifSide;
    // The orientation comes from the transforms; EXIF is not wanted at all.
    decoder->ignoreExif = AVIF_TRUE;
    decoder->ignoreXMP = AVIF_TRUE;
    avifResult result = Avif().decoderSetIoMemory(decoder.get(), data.data(), data.size());
    if (result == AVIF_RESULT_OK) {
        result = Avif().decoderParse(decoder.get());
    }
    if (result != AVIF_RESULT_OK) {
        reason = Describe("damaged AVIF: ", result, *decoder);
        return nullptr;
    }
    // What libavif found, the canvas of a grid included, within what CheckHeifFile let by.
    const avifImage& header = *decoder->image;
    if (!IsAcceptableSize(header.width, header.height)) {
        reason = "damaged AVIF: it claims a picture of " + std::to_string(header.width) + " x " +
                 std::to_string(header.height) + " pixels";
        return nullptr;
    }
    // The coded data must be in the file before anything is decoded.
    avifExtent extent{};
    if (Avif().decoderNthImageMaxExtent(decoder.get(), 0, &extent) != AVIF_RESULT_OK ||
        extent.offset > data.size() || extent.size > data.size() - extent.offset) {
        reason = "damaged AVIF: it ends before its picture's data";
        return nullptr;
    }
    result = Avif().decoderNextImage(decoder.get());
    if (result != AVIF_RESULT_OK) {
        reason = Describe("damaged AVIF: ", result, *decoder);
        return nullptr;
    }
    const avifImage& image = *decoder->image;
    // The turns and mirrors before the clean aperture, and those after it. The aperture
    // comes first in nearly every file, and is then taken before the colours are converted.
    Orientation before;
    Orientation after;
    bool apertureSeen = false;
    for (const HeifTransform& transform : facts.transforms) {
        if (transform.kind == HeifTransform::Kind::CleanAperture) {
            apertureSeen = true;
        } else {
            (apertureSeen ? after : before).Apply(transform);
        }
    }
    const bool apertureFirst = before.Type() == RotateFlipType::RotateNoneFlipNone;
    const bool hasAperture = (image.transformFlags & AVIF_TRANSFORM_CLAP) != 0;
    // The clean aperture, when the file has one: the part of the picture to show.
    const auto aperture = [&](std::uint32_t width, std::uint32_t height, avifPixelFormat format,
                              avifCropRect& crop) {
        crop = {0, 0, width, height};
        if (hasAperture && !Avif().cropRectConvertCleanApertureBox(
                               &crop, &image.clap, width, height, format, &decoder->diag)) {
            reason = Describe("damaged AVIF: ", AVIF_RESULT_BMFF_PARSE_FAILED, *decoder);
            return false;
        }
        return true;
    };
    avifCropRect crop{0, 0, image.width, image.height};
    if (apertureFirst && !aperture(image.width, image.height, image.yuvFormat, crop)) {
        return nullptr;
    }
    avifImage view{};
    if (!IsAcceptableSize(image.width, image.height) ||
        Avif().imageSetViewRect(&view, &image, &crop) != AVIF_RESULT_OK) {
        reason = "damaged AVIF: its clean aperture lies outside its picture";
        return nullptr;
    }
    std::unique_ptr<Bitmap> bitmap = Bitmap::CreateUninitialised(
        static_cast<int>(crop.width), static_cast<int>(crop.height), PixelFormat::Argb32);
    if (bitmap == nullptr) {
        reason = "not enough memory for the picture";
        return nullptr;
    }
    // Straight into the bitmap: 8-bit blue, green, red, alpha, deeper samples rounded, alpha
    // stored premultiplied divided back, opaque where there is none. Chroma of half
    // resolution is interpolated the same way at every depth (libyuv would take the
    // nearest sample for 12 bits, where it has no filtering path).
    avifRGBImage rgb;
    Avif().rgbImageSetDefaults(&rgb, &view);
    rgb.format = AVIF_RGB_FORMAT_BGRA;
    rgb.depth = 8;
    rgb.pixels = bitmap->Bits();
    rgb.rowBytes = static_cast<std::uint32_t>(bitmap->Stride());
    rgb.alphaPremultiplied = AVIF_FALSE;
    rgb.chromaUpsampling = AVIF_CHROMA_UPSAMPLING_BILINEAR;
    result = Avif().imageYuvToRgb(&view, &rgb);
    if (result != AVIF_RESULT_OK) {
        reason = Describe("damaged AVIF: ", result, *decoder);
        return nullptr;
    }
    if (!apertureFirst) {
        // Turned or mirrored first: the aperture is of the picture as it then is, whose
        // pixels are already converted, so no chroma grid constrains it.
        if (!RotateFlip(*bitmap, before.Type())) {
            reason = "not enough memory for the picture";
            return nullptr;
        }
        if (hasAperture) {
            if (!aperture(static_cast<std::uint32_t>(bitmap->Width()),
                          static_cast<std::uint32_t>(bitmap->Height()), AVIF_PIXEL_FORMAT_YUV444,
                          crop)) {
                return nullptr;
            }
            bitmap = Cropped(*bitmap, crop);
            if (bitmap == nullptr) {
                reason = "not enough memory for the picture";
                return nullptr;
            }
        }
    }
    if (!RotateFlip(*bitmap, after.Type())) {
        reason = "not enough memory for the picture";
        return nullptr;
    }
    if (image.icc.size != 0) {
        const std::span<const std::uint8_t> icc(image.icc.data, image.icc.size);
        std::shared_ptr<const ColorProfile> profile = ColorProfile::FromIcc(icc, ColorModel::Rgb);
        // A gray picture's gray profile becomes an RGB one of the same tone curve; on
        // colours it is dropped.
        if (profile == nullptr && image.yuvFormat == AVIF_PIXEL_FORMAT_YUV400) {
            profile = ColorProfile::FromIcc(icc, ColorModel::Gray);
        }
        bitmap->SetProfile(std::move(profile));
    } else {
        bitmap->SetProfile(ProfileFromCicp(image.colorPrimaries, image.transferCharacteristics));
    }
    return bitmap;
}

bool EncodeAvifRows(const RowSource& source, const EncodeOptions& options, const ByteWriter& write,
                    int threads) {
    const int width = source.Width();
    const int height = source.Height();
    std::string unavailable;
    if (!IsAcceptableSize(width, height) || LoadAvif(unavailable) == nullptr) {
        return false;
    }
    // Lossless only where it is exact: the colours as they are (the identity matrix), no
    // chroma subsampling, and a quantizer of 0.
    const bool lossless = options.lossless;
    std::unique_ptr<avifImage, ImageDeleter> image(
        Avif().imageCreate(static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height), 8,
                           lossless ? AVIF_PIXEL_FORMAT_YUV444 : kPixelFormat));
    if (image == nullptr) {
        return false;
    }
    // Full range, as JPEG stores its colours: every 8-bit level stays a level of its own.
    image->yuvRange = AVIF_RANGE_FULL;
    image->matrixCoefficients =
        lossless ? AVIF_MATRIX_COEFFICIENTS_IDENTITY : AVIF_MATRIX_COEFFICIENTS_BT601;
    const std::shared_ptr<const ColorProfile> profile = source.Profile();
    if (profile != nullptr && !profile->Icc().empty()) {
        // The profile says what the numbers mean; the nclx colours are left unspecified.
        Avif().imageSetProfileIcc(image.get(), profile->Icc().data(), profile->Icc().size());
        image->colorPrimaries = AVIF_COLOR_PRIMARIES_UNSPECIFIED;
        image->transferCharacteristics = AVIF_TRANSFER_CHARACTERISTICS_UNSPECIFIED;
    } else {
        image->colorPrimaries = AVIF_COLOR_PRIMARIES_BT709;
        image->transferCharacteristics = AVIF_TRANSFER_CHARACTERISTICS_SRGB;
    }
    const bool alpha = source.HasAlpha();
    if (Avif().imageAllocatePlanes(image.get(), alpha ? AVIF_PLANES_ALL : AVIF_PLANES_YUV) !=
        AVIF_RESULT_OK) {
        return false;
    }
    EncodeMonitor* monitor = options.monitor;
    if (!ConvertRows(source, *image, alpha, monitor) || StopRequested(monitor)) {
        return false;
    }
    // Every row is in the planes: what the rows were made from can go before libaom takes
    // its share, the largest of the whole save.
    source.ReleaseBefore(height);

    std::unique_ptr<avifEncoder, EncoderDeleter> encoder(Avif().encoderCreate());
    if (encoder == nullptr) {
        return false;
    }
    encoder->codecChoice = AVIF_CODEC_CHOICE_AOM;
    encoder->maxThreads = threads > 0 ? threads : WorkerCount();
    encoder->speed = kSpeed;
    const int quantizer = lossless ? AVIF_QUANTIZER_LOSSLESS : QuantizerFor(options.quality);
    encoder->minQuantizer = quantizer;
    encoder->maxQuantizer = quantizer;
    // Alpha is coded without loss: the soft border must keep every level it was given.
    encoder->minQuantizerAlpha = AVIF_QUANTIZER_LOSSLESS;
    encoder->maxQuantizerAlpha = AVIF_QUANTIZER_LOSSLESS;
    SetTiles(*encoder, width, height);
    // libaom's row-based threading codes a picture differently with one thread than with
    // several; without it the threads work on whole tiles, and the file is the same for any
    // number of them.
    Avif().encoderSetCodecSpecificOption(encoder.get(), "row-mt", "0");
    // libavif codes the picture in one call that reports nothing and cannot be stopped: the
    // monitor hears that it has begun, and a stop is honoured on each side of it. The two
    // steps are what avifEncoderWrite takes.
    if (monitor != nullptr) {
        monitor->EncoderBusy();
    }
    if (Avif().encoderAddImage(encoder.get(), image.get(), 1, AVIF_ADD_IMAGE_FLAG_SINGLE) !=
            AVIF_RESULT_OK ||
        StopRequested(monitor)) {
        return false;
    }
    DataGuard output;
    if (Avif().encoderFinish(encoder.get(), &output.data) != AVIF_RESULT_OK ||
        StopRequested(monitor)) {
        return false;
    }
    image.reset(); // the planes are no longer needed while the file is handed over
    return write({output.data.data, output.data.size});
}

} // namespace mistrand::imaging::detail
