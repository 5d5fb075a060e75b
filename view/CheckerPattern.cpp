#include "view/CheckerPattern.h"

#include <QCoreApplication>

#include <algorithm>
#include <cmath>

namespace mistrand {

namespace {

// The name in the user's language; the names are marked for translation where they are
// listed.
std::shared_ptr<CheckerPattern> MakePattern(const char* name, std::uint32_t color1,
                                            std::uint32_t color2) {
    return std::make_shared<CheckerPattern>(
        CheckerPattern{QCoreApplication::translate("Backgrounds", name), color1, color2});
}

} // namespace

void InitCheckerPatterns(std::vector<std::shared_ptr<CheckerPattern>>& patterns) {
    // The second shade of each pair is only slightly darker than the first: enough to see
    // the board, not enough to compete with the picture in front of it.
    patterns.push_back(MakePattern(QT_TRANSLATE_NOOP("Backgrounds", "明"), 0xFFF5F5F5, 0xFFEBEBEB));
    patterns.push_back(MakePattern(QT_TRANSLATE_NOOP("Backgrounds", "中"), 0xFF808080, 0xFF767676));
    patterns.push_back(MakePattern(QT_TRANSLATE_NOOP("Backgrounds", "暗"), 0xFF404040, 0xFF363636));
    patterns.push_back(MakePattern(QT_TRANSLATE_NOOP("Backgrounds", "赤"), 0xFFB7625E, 0xFFB25D59));
    patterns.push_back(MakePattern(QT_TRANSLATE_NOOP("Backgrounds", "緑"), 0xFF429B52, 0xFF3D964D));
    patterns.push_back(MakePattern(QT_TRANSLATE_NOOP("Backgrounds", "青"), 0xFF5B8CB9, 0xFF5687B4));
}

int CheckerCellFor(double devicePixelRatio) {
    if (!(devicePixelRatio > 0.0) || !std::isfinite(devicePixelRatio)) {
        return kCheckerCell;
    }
    // No screen scales by more than a few times; the bound keeps the tile's size an int.
    constexpr double kLargestCell = 1024.0;
    return static_cast<int>(
        std::clamp(std::round(kCheckerCell * devicePixelRatio), 1.0, kLargestCell));
}

QImage MakeCheckerTile(const CheckerPattern& pattern, int cell) {
    cell = std::max(cell, 1);
    const int side = 2 * cell;
    QImage tile(side, side, QImage::Format_RGB32);
    const std::uint32_t even = pattern.color1;
    const std::uint32_t odd = pattern.color2;
    for (int y = 0; y < side; ++y) {
        auto* row = reinterpret_cast<std::uint32_t*>(tile.scanLine(y));
        for (int x = 0; x < side; ++x) {
            row[x] = ((x / cell + y / cell) & 1) != 0 ? odd : even;
        }
    }
    return tile;
}

} // namespace mistrand
