#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace mistrand {

// A path split into everything before its extension and the extension with its dot. The
// extension starts at the last "." after the last folder separator ("/", and "\" or ":"
// as in names from other systems), so a dot in a folder name never starts one.
struct PathParts {
    std::string base;
    std::string extension;
};

PathParts SplitPath(const std::string& path);

// "png", "jpeg", "bmp", "webp" or "avif" for ".png", ".jpg"/".jpeg", ".bmp", ".webp",
// ".avif" in any case; else nothing. The encoder's MIME type is "image/" and the word.
std::optional<std::string> FormatWordOfExtension(std::string_view extension);

// The text with A to Z made lower case (extensions are compared so; other bytes, such as
// those of UTF-8, stay as they are).
std::string LowerAscii(std::string_view text);

} // namespace mistrand
