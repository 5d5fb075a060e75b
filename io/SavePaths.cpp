/*
 * Byte-wise string work on file names that never looks at the disk: a path is cut at its
 * extension, and an extension, lower-cased first, is matched to the word for its picture format.
 */
#include "io/SavePaths.h"

namespace mistrand {

std::string LowerAscii(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return out;
}

PathParts SplitPath(const std::string& path) {
    const std::size_t separator = path.find_last_of("/\\:");
    const std::size_t dot = path.find_last_of('.');
    // In "/a.b/c" the last dot is at 2 and the last separator at 4, so the whole path is the base.
    if (dot == std::string::npos || (separator != std::string::npos && dot < separator)) {
        return {path, {}};
    }
    return {path.substr(0, dot), path.substr(dot)};
}

std::optional<std::string> FormatWordOfExtension(std::string_view extension) {
    const std::string lower = LowerAscii(extension);
    if (lower == ".png") {
        return "png";
    }
    if (lower == ".jpg" || lower == ".jpeg") {
        return "jpeg";
    }
    if (lower == ".bmp") {
        return "bmp";
    }
    if (lower == ".webp") {
        return "webp";
    }
    if (lower == ".avif") {
        return "avif";
    }
    return std::nullopt;
}

} // namespace mistrand
