#include "view/CheckerPatterns.h"

namespace mistrand {

namespace {

std::shared_ptr<CheckerColors> MakePattern(const char* utf8Name, std::uint32_t color1,
                                           std::uint32_t color2) {
    return std::make_shared<CheckerColors>(
        CheckerColors{QString::fromUtf8(utf8Name), color1, color2});
}

} // namespace

void InitCheckerPatterns(std::vector<std::shared_ptr<CheckerColors>>& patterns) {
    // The second shade of each pair is only slightly darker than the first: enough to see
    // the board, not enough to compete with the picture in front of it.
    patterns.push_back(MakePattern("明", 0xF5F5F5, 0xEBEBEB));
    patterns.push_back(MakePattern("中", 0x808080, 0x767676));
    patterns.push_back(MakePattern("暗", 0x404040, 0x363636));
    patterns.push_back(MakePattern("赤", 0x5E62B7, 0x595DB2));
    patterns.push_back(MakePattern("緑", 0x529B42, 0x4D963D));
    patterns.push_back(MakePattern("青", 0xB98C5B, 0xB48756));
}

// Swaps red and blue and sets full alpha: 0x5E62B7 becomes 0xFFB7625E.
std::uint32_t ColorRefToArgb(std::uint32_t colorRef) {
    const std::uint32_t red = colorRef & 0xFFu;
    const std::uint32_t green = (colorRef >> 8) & 0xFFu;
    const std::uint32_t blue = (colorRef >> 16) & 0xFFu;
    return 0xFF000000u | red << 16 | green << 8 | blue;
}

QImage MakeCheckerTile(const CheckerColors& pattern) {
    QImage tile(kCheckerTile, kCheckerTile, QImage::Format_RGB32);
    const std::uint32_t even = ColorRefToArgb(pattern.color1);
    const std::uint32_t odd = ColorRefToArgb(pattern.color2);
    for (int y = 0; y < kCheckerTile; ++y) {
        auto* row = reinterpret_cast<std::uint32_t*>(tile.scanLine(y));
        for (int x = 0; x < kCheckerTile; ++x) {
            row[x] = ((x / kCheckerCell + y / kCheckerCell) & 1) != 0 ? odd : even;
        }
    }
    return tile;
}

} // namespace mistrand
