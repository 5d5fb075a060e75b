// WebP through libwebp: still pictures, and the first frame of an animation; written lossy
// with exact alpha, or lossless.

#include "imaging/CodecBackends.h"
#include "imaging/Parallel.h"

#include <webp/decode.h>
#include <webp/demux.h>
#include <webp/encode.h>
#include <webp/mux.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <new>
#include <string>

namespace mistrand::imaging::detail {

namespace {

struct DemuxCloser {
    void operator()(WebPDemuxer* demux) const { WebPDemuxDelete(demux); }
};

struct MuxCloser {
    void operator()(WebPMux* mux) const { WebPMuxDelete(mux); }
};

// Measured on a 24-megapixel photo with a soft transparent border of 200 pixels (the
// landscape sample scaled to 6000 x 4000 with a little grain), on this 2-core machine:
//   lossy at 90, method 2      1.7 s   4.78 MB  41.07 dB  SSIM 0.968
//               method 3       5.7 s   4.60 MB  41.46 dB  SSIM 0.971
//               method 4       6.8 s   4.62 MB  41.47 dB  SSIM 0.971
//   lossless, level 0          3.1 s  25.9 MB
//             level 1          5.8 s  22.4 MB
//             level 3          7.5 s  20.8 MB
//             level 6         29 s    20.75 MB
//   (our PNG: 1.6 s, 35.6 MB)
// As for PNG, saving a large picture should not keep the user waiting: method 2, where
// method 3's rate-distortion search gains 0.4 dB for three times the time; lossless level
// 1, where level 2 gains nothing and level 3 7 % for a third more time. Methods 0 and 1
// cannot write the photo at all: their mode headers overflow VP8's 512 KB first partition,
// which from method 2 on libwebp keeps within (a 96-megapixel picture of noise fits).
// Quality without one asked for.
constexpr int kQuality = 90;
constexpr int kLossyMethod = 2;
// How alpha levels are predicted before they are coded: 1 (fast) gives the photo's border
// the same bytes as none; 2 (best) saves 5 KB in 3.5 s more.
constexpr int kAlphaFiltering = 1;
constexpr int kLosslessLevel = 1;
// The encoder's own work, once every row is read into its picture, against the reading: the
// rows come composed from the output at a few hundred megapixels a second on every core,
// while libwebp codes them at a few dozen on one or two.
constexpr double kEncoderShare = 0.9;
// Rows converted to YUV at a time, by each core: even, so a band never splits the pair of
// rows that share a line of chroma.
constexpr int kBandRows = 64;

// Frees what the encoder reserved, whatever way encoding ends.
struct PictureGuard {
    WebPPicture picture{};
    WebPMemoryWriter memory{};
    PictureGuard() {
        WebPPictureInit(&picture);
        WebPMemoryWriterInit(&memory);
    }
    ~PictureGuard() {
        WebPPictureFree(&picture);
        WebPMemoryWriterClear(&memory);
    }
    PictureGuard(const PictureGuard&) = delete;
    PictureGuard& operator=(const PictureGuard&) = delete;
};

bool Configure(const EncodeOptions& options, WebPConfig& config) {
    if (options.lossless) {
        if (!WebPConfigInit(&config) || !WebPConfigLosslessPreset(&config, kLosslessLevel)) {
            return false;
        }
        // Colours under full transparency are kept too, so the file gives back every byte.
        config.exact = 1;
    } else {
        const float quality =
            static_cast<float>(std::clamp(options.quality.value_or(kQuality), 0, 100));
        if (!WebPConfigPreset(&config, WEBP_PRESET_DEFAULT, quality)) {
            return false;
        }
        config.method = kLossyMethod;
        // Alpha exact: unfiltered levels coded without loss.
        config.alpha_compression = 1;
        config.alpha_quality = 100;
        config.alpha_filtering = kAlphaFiltering;
    }
    // A second thread codes alpha beside the colours; the file does not depend on it.
    config.thread_level = 1;
    return WebPValidateConfig(&config) != 0;
}

// What the encoder's progress hook reports to: the monitor hears how far libwebp has come,
// and a stop asked for makes the hook answer 0, which aborts the encoding.
int OnWebpProgress(int percent, const WebPPicture* picture) {
    auto* monitor = static_cast<EncodeMonitor*>(picture->user_data);
    if (monitor->StopRequested()) {
        return 0;
    }
    monitor->EncoderProgressed(std::clamp(percent, 0, 100) / 100.0);
    return 1;
}

// Rows without alpha are made opaque whatever their fourth bytes hold.
void MakeOpaque(std::uint8_t* rows, int width, int count, std::size_t stride) {
    for (int y = 0; y < count; ++y, rows += stride) {
        for (int x = 0; x < width; ++x) {
            rows[4 * x + 3] = 0xFF;
        }
    }
}

// Lossless coding works on the ARGB pixels themselves: libwebp's 0xAARRGGBB words are our
// blue, green, red, alpha bytes in memory, so the rows are read straight into the picture
// the encoder works on, on every core.
bool ReadArgb(const RowSource& source, WebPPicture& picture, const EncodeMonitor* monitor) {
    picture.use_argb = 1;
    if (!WebPPictureAlloc(&picture)) {
        return false;
    }
    const int width = picture.width;
    const bool alpha = source.HasAlpha();
    const std::size_t stride = static_cast<std::size_t>(picture.argb_stride) * 4;
    auto* argb = reinterpret_cast<std::uint8_t*>(picture.argb);
    ParallelBands(picture.height, RowGrain(width), [&](int first, int last) {
        if (StopRequested(monitor)) {
            return;
        }
        std::uint8_t* rows = argb + stride * static_cast<std::size_t>(first);
        source.ReadRows(first, last - first, rows, stride);
        if (!alpha) {
            MakeOpaque(rows, width, last - first, stride);
        }
    });
    return true;
}

// Lossy coding works on YUV 4:2:0 and an alpha plane, which libwebp would convert from a
// whole ARGB picture and then keep both. Here each band of rows is converted on its own by
// the same libwebp call and copied into the planes, so the ARGB pixels never exist whole.
// The conversion takes the rows two at a time, each pair by itself (averaged weighted by
// alpha where the pair has any below 255), so bands of an even number of rows give the
// planes the whole picture's conversion would.
bool ReadYuva(const RowSource& source, bool alpha, WebPPicture& picture,
              const EncodeMonitor* monitor) {
    picture.use_argb = 0;
    picture.colorspace = alpha ? WEBP_YUV420A : WEBP_YUV420;
    if (!WebPPictureAlloc(&picture)) {
        return false;
    }
    const int width = picture.width;
    const std::size_t chromaWidth = (static_cast<std::size_t>(width) + 1) / 2;
    std::atomic<bool> transparent{false};
    const bool ok = ReadBandsInParallel(
        source, kBandRows, monitor,
        [&](int first, int rows, std::uint8_t* pixels, std::size_t stride) {
            if (!alpha) {
                MakeOpaque(pixels, width, rows, stride);
            }
            PictureGuard part;
            part.picture.use_argb = 1;
            part.picture.width = width;
            part.picture.height = rows;
            part.picture.argb = reinterpret_cast<std::uint32_t*>(pixels);
            part.picture.argb_stride = width;
            if (!WebPPictureARGBToYUVA(&part.picture, WEBP_YUV420)) {
                return false;
            }
            const WebPPicture& yuv = part.picture;
            for (int y = 0; y < rows; ++y) {
                std::memcpy(picture.y + static_cast<std::size_t>(first + y) * picture.y_stride,
                            yuv.y + static_cast<std::size_t>(y) * yuv.y_stride, width);
            }
            for (int y = 0; y < (rows + 1) / 2; ++y) {
                const std::size_t to = static_cast<std::size_t>(first / 2 + y) * picture.uv_stride;
                const std::size_t from = static_cast<std::size_t>(y) * yuv.uv_stride;
                std::memcpy(picture.u + to, yuv.u + from, chromaWidth);
                std::memcpy(picture.v + to, yuv.v + from, chromaWidth);
            }
            if (!alpha) {
                return true;
            }
            // A band with no level below 255 gets no alpha plane of its own.
            const bool bandAlpha = (yuv.colorspace & WEBP_CSP_ALPHA_BIT) != 0;
            transparent = transparent || bandAlpha;
            for (int y = 0; y < rows; ++y) {
                std::uint8_t* to =
                    picture.a + static_cast<std::size_t>(first + y) * picture.a_stride;
                if (bandAlpha) {
                    std::memcpy(to, yuv.a + static_cast<std::size_t>(y) * yuv.a_stride, width);
                } else {
                    std::memset(to, 0xFF, width);
                }
            }
            return true;
        });
    if (!ok) {
        return false;
    }
    if (alpha && !transparent) {
        // Rows said to have alpha that all turn out opaque: written without an alpha
        // channel, as libwebp's own conversion decides.
        picture.colorspace = WEBP_YUV420;
        picture.a = nullptr;
        picture.a_stride = 0;
    }
    return true;
}

// Hands libwebp's output on as it comes; a write that fails stops the encoder.
struct StreamedOutput {
    const ByteWriter* write;
    bool ok;
};

int WriteStreamed(const std::uint8_t* data, std::size_t size, const WebPPicture* picture) {
    auto* output = static_cast<StreamedOutput*>(picture->custom_ptr);
    output->ok = output->ok && (size == 0 || (*output->write)({data, size}));
    return output->ok ? 1 : 0;
}
} // namespace

bool HasWebpSignature(std::span<const std::uint8_t> data) {
    return data.size() >= 12 && std::memcmp(data.data(), "RIFF", 4) == 0 &&
           std::memcmp(data.data() + 8, "WEBP", 4) == 0;
}

std::unique_ptr<Bitmap> DecodeWebp(std::span<const std::uint8_t> data, std::string& reason) {
    const WebPData whole{data.data(), data.size()};
    std::span<const std::uint8_t> still = data;
    std::unique_ptr<WebPDemuxer, DemuxCloser> demux;
    WebPBitstreamFeatures features{};
    if (WebPGetFeatures(data.data(), data.size(), &features) != VP8_STATUS_OK) {
        reason = "damaged WebP";
        return nullptr;
    }
    if (features.has_animation) {
        // The first frame of an animation, on its own.
        demux.reset(WebPDemux(&whole));
        WebPIterator frame{};
        if (demux == nullptr || !WebPDemuxGetFrame(demux.get(), 1, &frame)) {
            reason = "damaged WebP animation";
            return nullptr;
        }
        still = {frame.fragment.bytes, frame.fragment.size};
        WebPDemuxReleaseIterator(&frame);
        if (WebPGetFeatures(still.data(), still.size(), &features) != VP8_STATUS_OK) {
            reason = "damaged WebP animation";
            return nullptr;
        }
    }
    // Only the extended format (a VP8X header) can carry a profile.
    std::shared_ptr<const ColorProfile> profile;
    if (data.size() >= 16 && std::memcmp(data.data() + 12, "VP8X", 4) == 0) {
        if (demux == nullptr) {
            demux.reset(WebPDemux(&whole));
        }
        WebPChunkIterator chunk{};
        if (demux != nullptr &&
            (WebPDemuxGetI(demux.get(), WEBP_FF_FORMAT_FLAGS) & ICCP_FLAG) != 0 &&
            WebPDemuxGetChunk(demux.get(), "ICCP", 1, &chunk)) {
            profile = ColorProfile::FromIcc({chunk.chunk.bytes, chunk.chunk.size}, ColorModel::Rgb);
            WebPDemuxReleaseChunkIterator(&chunk);
        }
    }
    if (!IsAcceptableSize(features.width, features.height)) {
        reason = "the WebP claims " + std::to_string(features.width) + " x " +
                 std::to_string(features.height) + " pixels, more than the limit of " +
                 std::to_string(kMaxPixelCount);
        return nullptr;
    }
    {
        // The headers are read before the picture's memory is reserved: with an output of 4
        // bytes the decoder stops, asking for room, right after them, or fails on a file
        // whose headers are cut or broken. A header alone costs nothing however large the
        // picture it claims.
        std::uint8_t probe[4];
        WebPIDecoder* decoder = WebPINewRGB(MODE_BGRA, probe, sizeof probe, 4);
        const VP8StatusCode status = decoder != nullptr
                                         ? WebPIUpdate(decoder, still.data(), still.size())
                                         : VP8_STATUS_OUT_OF_MEMORY;
        WebPIDelete(decoder);
        if (status != VP8_STATUS_INVALID_PARAM) {
            reason = "damaged WebP";
            return nullptr;
        }
    }
    std::unique_ptr<Bitmap> bitmap =
        Bitmap::CreateUninitialised(features.width, features.height, PixelFormat::Argb32);
    if (bitmap == nullptr) {
        reason = "not enough memory for the picture";
        return nullptr;
    }
    // Blue, green, red, alpha with straight alpha: our own layout, decoded in place.
    const std::size_t bytes = static_cast<std::size_t>(bitmap->Stride()) * bitmap->Height();
    if (WebPDecodeBGRAInto(still.data(), still.size(), bitmap->Bits(), bytes, bitmap->Stride()) ==
        nullptr) {
        reason = "damaged WebP";
        return nullptr;
    }
    bitmap->SetProfile(std::move(profile));
    return bitmap;
}

int WebpMaxSide() {
    return WEBP_MAX_DIMENSION;
}

bool EncodeWebpRows(const RowSource& source, const EncodeOptions& options,
                    const ByteWriter& write) {
    const int width = source.Width();
    const int height = source.Height();
    // The format's own limit on each side, and ours on the pixels.
    if (!IsAcceptableSize(width, height) || width > WEBP_MAX_DIMENSION ||
        height > WEBP_MAX_DIMENSION) {
        return false;
    }
    WebPConfig config;
    if (!Configure(options, config)) {
        return false;
    }
    PictureGuard guard;
    WebPPicture& picture = guard.picture;
    picture.width = width;
    picture.height = height;
    const bool alpha = source.HasAlpha();
    EncodeMonitor* monitor = options.monitor;
    if (monitor != nullptr) {
        monitor->SetEncoderShare(kEncoderShare);
    }
    const bool read = options.lossless ? ReadArgb(source, picture, monitor)
                                       : ReadYuva(source, alpha, picture, monitor);
    if (!read || StopRequested(monitor)) {
        return false;
    }
    const std::shared_ptr<const ColorProfile> profile = source.Profile();
    const bool withProfile = profile != nullptr && !profile->Icc().empty();
    // Every row is in the picture: what the rows were made from can go while libwebp works.
    source.ReleaseBefore(height);
    // Without a profile the file is libwebp's output as it stands, handed on as it is made;
    // a profile's chunk goes in front of the bitstream, which is gathered first.
    StreamedOutput streamed{&write, true};
    if (withProfile) {
        picture.writer = WebPMemoryWrite;
        picture.custom_ptr = &guard.memory;
    } else {
        picture.writer = WriteStreamed;
        picture.custom_ptr = &streamed;
    }
    if (monitor != nullptr) {
        picture.progress_hook = OnWebpProgress;
        picture.user_data = monitor;
    }
    if (!WebPEncode(&config, &picture)) {
        return false;
    }
    if (monitor != nullptr) {
        monitor->EncoderProgressed(1.0); // libwebp's last report comes a little before its end
    }
    WebPPictureFree(&picture); // the pixels are no longer needed while the file is finished
    if (!withProfile) {
        return streamed.ok;
    }
    // The profile goes into an ICCP chunk, which makes the file an extended one (VP8X).
    const WebPData bitstream{guard.memory.mem, guard.memory.size};
    std::unique_ptr<WebPMux, MuxCloser> mux(WebPMuxCreate(&bitstream, 0));
    const WebPData icc{profile->Icc().data(), profile->Icc().size()};
    WebPData assembled{};
    if (mux == nullptr || WebPMuxSetChunk(mux.get(), "ICCP", &icc, 0) != WEBP_MUX_OK ||
        WebPMuxAssemble(mux.get(), &assembled) != WEBP_MUX_OK) {
        WebPDataClear(&assembled);
        return false;
    }
    const bool written = write({assembled.bytes, assembled.size});
    WebPDataClear(&assembled);
    return written;
}

} // namespace mistrand::imaging::detail
