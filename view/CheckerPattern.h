#pragma once

#include <QImage>
#include <QString>

#include <cstdint>
#include <memory>
#include <vector>

namespace mistrand {

// One background the preview can show behind a picture's transparent parts: a checkerboard
// of 16 x 16 cells in two close shades. Created once at start-up and never changed, so a
// renderer may cache whatever it derives from one.
struct CheckerPattern {
    QString name;
    std::uint32_t color1; // opaque ARGB 0xFFRRGGBB: even cells; the area is cleared with it
    std::uint32_t color2; // opaque ARGB 0xFFRRGGBB: odd cells
};

// Appends the backgrounds offered in the preview, in menu order: light, mid, dark grey,
// then red, green and blue.
void InitCheckerPatterns(std::vector<std::shared_ptr<CheckerPattern>>& patterns);

// Side of one checkerboard cell and of the tile that repeats it (two cells each way).
inline constexpr int kCheckerCell = 16;
inline constexpr int kCheckerTile = 2 * kCheckerCell;

// The side of a cell in device pixels on a screen of `devicePixelRatio` device pixels per
// logical one: the board keeps its size on the screen. A fractional side is rounded to a
// whole pixel, as every cell must be as wide as every other.
int CheckerCellFor(double devicePixelRatio);

// One period of the board, 2 * cell square, Format_RGB32: color1 in the top-left and the
// bottom-right cell, color2 in the other two (with the default cell, 32 x 32 with color1 in
// (0,0)-(15,15) and (16,16)-(31,31)).
QImage MakeCheckerTile(const CheckerPattern& pattern, int cell = kCheckerCell);

} // namespace mistrand
