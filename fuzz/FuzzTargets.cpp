#include "fuzz/FuzzTargets.h"

#include "imaging/CodecBackends.h"
#include "imaging/ExifOrientation.h"
#include "imaging/PackedDib.h"

#include <string>

namespace fuzzing {

namespace {

// A decoded picture is walked whole, so a decoder that hands back a bitmap with rows it
// never wrote shows up under the memory sanitizers.
void Touch(const imaging::Bitmap* bitmap) {
    if (bitmap == nullptr) {
        return;
    }
    volatile std::uint8_t sum = 0;
    for (int y = 0; y < bitmap->Height(); ++y) {
        const std::uint8_t* row = bitmap->Row(y);
        for (int x = 0; x < bitmap->Stride(); x += 64) {
            sum = static_cast<std::uint8_t>(sum + row[x]);
        }
    }
}

template <auto Decode> void WithReason(std::span<const std::uint8_t> data) {
    std::string reason;
    Touch(Decode(data, reason).get());
}

} // namespace

const std::vector<NamedTarget>& Targets() {
    static const std::vector<NamedTarget> targets = {
        {"png", WithReason<imaging::detail::DecodePng>},
        {"jpeg", WithReason<imaging::detail::DecodeJpeg>},
        {"gif", WithReason<imaging::detail::DecodeGif>},
        {"tiff", WithReason<imaging::detail::DecodeTiff>},
        {"webp", WithReason<imaging::detail::DecodeWebp>},
        {"bmp", WithReason<imaging::detail::DecodeBmp>},
        {"dib",
         [](std::span<const std::uint8_t> data) { Touch(imaging::DecodePackedDib(data).get()); }},
        {"exif",
         [](std::span<const std::uint8_t> data) { (void)imaging::ReadExifOrientation(data); }},
    };
    return targets;
}

} // namespace fuzzing
