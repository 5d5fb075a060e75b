// BMP files: our own reader and writer.

#include "imaging/CodecBackends.h"

namespace imaging::detail {

bool HasBmpSignature(std::span<const std::uint8_t> data) {
    return data.size() >= 2 && data[0] == 'B' && data[1] == 'M';
}

std::unique_ptr<Bitmap> DecodeBmp(std::span<const std::uint8_t> data, std::string& reason) {
    std::unique_ptr<Bitmap> bitmap = DecodeWithQt(data);
    if (bitmap == nullptr) {
        reason = "damaged or unsupported BMP";
    }
    return bitmap;
}

bool EncodeBmp(const Bitmap& bitmap, std::vector<std::uint8_t>& out) {
    return EncodeWithQt(bitmap, "bmp", out);
}

} // namespace imaging::detail
