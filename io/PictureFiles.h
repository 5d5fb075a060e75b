#pragma once

// Picture files as the program meets them: the extensions it offers and accepts, decoding
// a file upright, and finding an encoder.

#include "imaging/Bitmap.h"

#include <memory>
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
std::unique_ptr<imaging::Bitmap> DecodeUpright(const std::string& path, std::string& error);

// Index of the encoder for `mimeType` (matched exactly) in the encoder list, or -1.
int FindEncoderByMimeType(const std::string& mimeType);

} // namespace mistrand
