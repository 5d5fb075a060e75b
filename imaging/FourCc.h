#pragma once

// Four-character codes, as ISO boxes and ICC profiles name their parts, and the big-endian
// numbers those formats are made of. Only the imaging layer's readers use this.

#include <cstdint>
#include <string>

namespace mistrand::imaging::detail {

constexpr std::uint32_t FourCc(const char (&name)[5]) {
    return std::uint32_t(std::uint8_t(name[0])) << 24 | std::uint32_t(std::uint8_t(name[1])) << 16 |
           std::uint32_t(std::uint8_t(name[2])) << 8 | std::uint32_t(std::uint8_t(name[3]));
}

// "ispe" for FourCc("ispe"), with unprintable bytes as '?'.
inline std::string FourCcText(std::uint32_t code) {
    std::string text;
    for (int shift = 24; shift >= 0; shift -= 8) {
        const char c = static_cast<char>(code >> shift & 0xFF);
        text += c >= 0x20 && c < 0x7F ? c : '?';
    }
    return text;
}

inline std::uint32_t ReadBe32(const std::uint8_t* p) {
    return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | p[3];
}

} // namespace mistrand::imaging::detail
