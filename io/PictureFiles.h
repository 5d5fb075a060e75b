#pragma once

// Picture files as the program meets them: the extensions it offers and accepts, decoding
// a file upright, and finding an encoder.

#include "imaging/Bitmap.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace mistrand {

// The picture file extensions offered when opening and accepted for drops, in order.
const std::vector<std::string>& PictureExtensions();

// Whether the name ends in "." and one of the picture extensions, in any case (".png"
// alone counts, "png" and "x.png.txt" do not).
bool HasPictureExtension(std::string_view name);

// Turns a decoded picture upright by the EXIF orientation it came with.
void FixExifOrientation(imaging::Bitmap* bitmap);

// Decodes a picture file, whatever its extension, and turns it upright; null with `error`
// saying why when it cannot.
std::unique_ptr<imaging::Bitmap> DecodeUprightMemory(std::span<const std::uint8_t> bytes,
                                                     std::string& error);

// A picture decoded at a reduced scale, upright, for a first look at a large photo.
struct ReducedPicture {
    std::unique_ptr<imaging::Bitmap> bitmap;
    std::int32_t fullWidth = 0; // the upright picture's size at full scale
    std::int32_t fullHeight = 0;
    int halvings = 0; // the scale as halvings: 1, 2 or 3 for 1/2, 1/4, 1/8
};
// A JPEG larger than coverWidth x coverHeight decoded at the smallest scale that still
// covers that size, and turned upright (unless `turnUpright` is false: a picture handed
// over as a picture is upright already); nothing for other pictures, smaller ones, or
// damaged ones (the full decode says why).
std::optional<ReducedPicture> DecodeReducedUpright(std::span<const std::uint8_t> bytes,
                                                   int coverWidth, int coverHeight,
                                                   bool turnUpright = true);

// Index of the encoder for `mimeType` (matched exactly) in the encoder list, or -1.
int FindEncoderByMimeType(const std::string& mimeType);

} // namespace mistrand
