// WebP through libwebp: still pictures, and the first frame of an animation.

#include "imaging/CodecBackends.h"

#include <webp/decode.h>
#include <webp/demux.h>

#include <cstring>
#include <string>

namespace mistrand::imaging::detail {

namespace {

struct DemuxCloser {
    void operator()(WebPDemuxer* demux) const { WebPDemuxDelete(demux); }
};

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

} // namespace mistrand::imaging::detail
