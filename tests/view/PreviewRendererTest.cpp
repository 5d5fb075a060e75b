#include "view/PreviewRenderer.h"
#include "imaging/Bitmap.h"
#include "imaging/RowSource.h"
#include "view/CheckerPattern.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>
#include <QRgb>
#include <QTransform>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

using namespace mistrand;

namespace {

using imaging::Bitmap;
using imaging::PixelFormat;

// Fills a target before painting, so a pixel that still holds it was not written. It is opaque,
// which makes its premultiplied and straight forms the same.
constexpr std::uint32_t kUntouched = 0xFF123456u;

// Calls pixel(x, y) once per pixel and stores the result as a whole 0xAARRGGBB word. The bitmap
// comes back mutable, so a test can attach a profile or repaint it afterwards.
template <class F> std::shared_ptr<Bitmap> MakePicture(int width, int height, F pixel) {
    std::shared_ptr<Bitmap> bitmap = Bitmap::Create(width, height, PixelFormat::Argb32);
    for (int y = 0; y < height; ++y) {
        auto* row = reinterpret_cast<std::uint32_t*>(bitmap->Row(y));
        for (int x = 0; x < width; ++x) {
            row[x] = pixel(x, y);
        }
    }
    return bitmap;
}

std::shared_ptr<Bitmap> Uniform(int width, int height, std::uint32_t argb) {
    return MakePicture(width, height, [argb](int, int) { return argb; });
}

// Opaque colours that differ from pixel to pixel in every channel.
std::uint32_t Noise(int x, int y) {
    // Unsigned products wrap, and the shifts and the second multiplication spread x and y over all
    // the bits. Forcing alpha to 255 at the end lets an exact copy be compared without any
    // premultiplying.
    std::uint32_t h =
        static_cast<std::uint32_t>(x) * 0x9E3779B1u ^ static_cast<std::uint32_t>(y) * 0x85EBCA77u;
    h ^= h >> 15;
    h *= 0x2C1B3C6Du;
    h ^= h >> 12;
    return 0xFF000000u | h;
}

const CheckerPattern& Pattern(const char* utf8Name) {
    static const std::vector<std::shared_ptr<CheckerPattern>> patterns = [] {
        std::vector<std::shared_ptr<CheckerPattern>> list;
        InitCheckerPatterns(list);
        return list;
    }();
    for (const auto& pattern : patterns) {
        if (pattern->name == QString::fromUtf8(utf8Name)) {
            return *pattern;
        }
    }
    ADD_FAILURE() << "no background " << utf8Name;
    return *patterns.front();
}

std::uint32_t Board(const CheckerPattern& pattern, int x, int y) {
    return ((x / 16 + y / 16) & 1) != 0 ? pattern.color2 : pattern.color1;
}

QImage Target(int width, int height, QImage::Format format = QImage::Format_ARGB32_Premultiplied) {
    QImage image(width, height, format);
    // This overload of fill takes a raw pixel value, so the word lands in memory as it stands.
    image.fill(kUntouched);
    return image;
}

std::uint32_t At(const QImage& image, int x, int y) {
    // Reads the stored word itself, while QImage::pixel would undo the premultiplying. The image
    // therefore has to be in a 32-bit format, and an RGB32 target has its top byte compared as
    // well.
    return reinterpret_cast<const std::uint32_t*>(image.constScanLine(y))[x];
}

int Channel(std::uint32_t argb, int shift) {
    // Returned as int so that callers can subtract two channels and get a negative difference.
    return static_cast<int>((argb >> shift) & 0xFFu);
}

// Largest difference of the four channels.
int Distance(std::uint32_t a, std::uint32_t b) {
    int worst = 0;
    // Takes the maximum, not the sum: FF102030 against FF112833 differs by 1, 8 and 3, which gives
    // 8.
    for (int shift = 0; shift < 32; shift += 8) {
        worst = std::max(worst, std::abs(Channel(a, shift) - Channel(b, shift)));
    }
    return worst;
}

// Tests compare these strings rather than numbers so that a failure prints both colours in
// readable form.
std::string Hex(std::uint32_t value) {
    char text[16];
    std::snprintf(text, sizeof text, "%08X", value);
    return text;
}

// Where the renderer puts the picture's top-left corner for a given centre point.
float Corner(float origin, int size, float zoom) {
    // Half of size - 1, not of size, lies between the corner and the centre point. A 400-pixel
    // side at 100 % around 400.5 starts at 400.5 - 199.5 = 201, a whole pixel; around 400 it would
    // start halfway through one.
    return origin - static_cast<float>(size - 1) * 0.5f * (zoom / 100.0f);
}

TEST(CheckerPatterns, SixBackgroundsInMenuOrder) {
    std::vector<std::shared_ptr<CheckerPattern>> patterns;
    InitCheckerPatterns(patterns);
    struct Expected {
        const char* name;
        std::uint32_t argb1;
        std::uint32_t argb2;
    };
    const Expected expected[] = {
        {"明", 0xFFF5F5F5, 0xFFEBEBEB}, {"中", 0xFF808080, 0xFF767676},
        {"暗", 0xFF404040, 0xFF363636}, {"赤", 0xFFB7625E, 0xFFB25D59},
        {"緑", 0xFF429B52, 0xFF3D964D}, {"青", 0xFF5B8CB9, 0xFF5687B4},
    };
    ASSERT_EQ(patterns.size(), std::size(expected));
    for (std::size_t i = 0; i < patterns.size(); ++i) {
        EXPECT_EQ(patterns[i]->name, QString::fromUtf8(expected[i].name)) << i;
        EXPECT_EQ(Hex(patterns[i]->color1), Hex(expected[i].argb1)) << i;
        EXPECT_EQ(Hex(patterns[i]->color2), Hex(expected[i].argb2)) << i;
    }
    // Appends rather than replaces.
    InitCheckerPatterns(patterns);
    EXPECT_EQ(patterns.size(), 12u);
}

TEST(CheckerPatterns, TileHoldsOnePeriod) {
    const CheckerPattern& red = Pattern("赤");
    const QImage tile = MakeCheckerTile(red);
    ASSERT_EQ(tile.size(), QSize(32, 32));
    for (int y = 0; y < 32; ++y) {
        for (int x = 0; x < 32; ++x) {
            const bool odd = (x < 16) != (y < 16);
            ASSERT_EQ(Hex(tile.pixel(x, y)), Hex(odd ? 0xFFB25D59u : 0xFFB7625Eu)) << x << "," << y;
        }
    }
}

TEST(PreviewRenderer, BackgroundAloneFillsTheClientAndNothingElse) {
    struct Case {
        const char* name;
        std::uint32_t cell00;
        std::uint32_t cell10;
        QImage::Format format;
    };
    const Case cases[] = {
        {"暗", 0xFF404040, 0xFF363636, QImage::Format_ARGB32_Premultiplied},
        {"青", 0xFF5B8CB9, 0xFF5687B4, QImage::Format_RGB32},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const CheckerPattern& pattern = Pattern(c.name);
        PreviewRenderer renderer;
        QImage target = Target(130, 90, c.format);
        renderer.Paint(target, 101, 67, pattern, 100.0f, 50.0f, 30.0f);
        EXPECT_EQ(Hex(At(target, 0, 0)), Hex(c.cell00));
        EXPECT_EQ(Hex(At(target, 15, 15)), Hex(c.cell00));
        EXPECT_EQ(Hex(At(target, 16, 0)), Hex(c.cell10));
        EXPECT_EQ(Hex(At(target, 0, 16)), Hex(c.cell10));
        EXPECT_EQ(Hex(At(target, 16, 16)), Hex(c.cell00));
        for (int y = 0; y < target.height(); ++y) {
            for (int x = 0; x < target.width(); ++x) {
                const bool inside = x < 101 && y < 67;
                ASSERT_EQ(Hex(At(target, x, y)), Hex(inside ? Board(pattern, x, y) : kUntouched))
                    << x << "," << y;
            }
        }
    }
}

TEST(PreviewRenderer, ZoomOneHundredCopiesPixelsExactly) {
    const auto picture = MakePicture(400, 300, Noise);
    const CheckerPattern& pattern = Pattern("中");
    for (QImage::Format format : {QImage::Format_ARGB32_Premultiplied, QImage::Format_RGB32}) {
        PreviewRenderer renderer;
        renderer.SetPicture(picture);
        QImage target = Target(800, 600, format);
        renderer.Paint(target, 800, 600, pattern, 100.0f, 400.5f, 300.5f);
        EXPECT_EQ(Hex(At(target, 201, 151)), Hex(Noise(0, 0)));
        EXPECT_EQ(Hex(At(target, 600, 450)), Hex(Noise(399, 299)));
        for (int y = 0; y < 600; ++y) {
            for (int x = 0; x < 800; ++x) {
                const bool inside = x >= 201 && x <= 600 && y >= 151 && y <= 450;
                const std::uint32_t expected =
                    inside ? Noise(x - 201, y - 151) : Board(pattern, x, y);
                ASSERT_EQ(Hex(At(target, x, y)), Hex(expected)) << x << "," << y;
            }
        }
    }
}

TEST(PreviewRenderer, NothingOutsideTheClientIsTouched) {
    // The picture reaches past the client's right and bottom edges at every zoom here.
    const auto picture = MakePicture(300, 200, Noise);
    for (float zoom : {37.5f, 100.0f, 250.0f}) {
        SCOPED_TRACE(zoom);
        PreviewRenderer renderer;
        renderer.SetPicture(picture);
        QImage target = Target(160, 120);
        renderer.Paint(target, 100, 80, Pattern("明"), zoom, 90.3f, 70.6f);
        for (int y = 0; y < 120; ++y) {
            for (int x = 0; x < 160; ++x) {
                if (x >= 100 || y >= 80) {
                    ASSERT_EQ(Hex(At(target, x, y)), Hex(kUntouched)) << x << "," << y;
                }
            }
        }
        EXPECT_NE(At(target, 99, 79), Board(Pattern("明"), 99, 79));
    }
}

// An opaque one-colour picture must cover exactly the target pixels whose centres lie in
// [corner, corner + size * zoom / 100) and leave all others showing the board; inside, the
// colour is exact at any zoom since every level and every interpolation of one colour is
// that colour. Cases mix odd and even sizes, reduced levels, pictures larger than the
// client (cropping) and tiny ones.
TEST(PreviewRenderer, PictureCoversTheAreaItsGeometryGives) {
    struct Case {
        int width, height;
        float zoom, originX, originY;
    };
    const Case cases[] = {
        {1, 1, 1000.0f, 60.2f, 41.9f},
        {2, 3, 730.0f, 33.3f, 71.1f},
        {101, 67, 250.0f, 97.3f, 52.1f},
        {400, 300, 37.5f, 101.6f, 77.3f},
        {401, 299, 19.3f, 63.2f, 81.7f},
        {1000, 617, 5.0f, 80.2f, 40.7f},
        {999, 1001, 11.7f, 58.3f, 64.2f},
        {3000, 2000, 62.5f, 1000.3f, 300.2f},
        {3001, 1999, 160.0f, -2300.2f, -1500.8f},
        {2000, 1500, 9.7f, 123.4f, 88.8f},
    };
    const CheckerPattern& pattern = Pattern("暗");
    const std::uint32_t color = 0xFF20C070;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << " @" << c.zoom);
        PreviewRenderer renderer;
        renderer.SetPicture(Uniform(c.width, c.height, color));
        QImage target = Target(200, 150);
        renderer.Paint(target, 200, 150, pattern, c.zoom, c.originX, c.originY);
        const double scale = c.zoom / 100.0f;
        const double left = Corner(c.originX, c.width, c.zoom);
        const double top = Corner(c.originY, c.height, c.zoom);
        const double right = left + c.width * scale;
        const double bottom = top + c.height * scale;
        int covered = 0;
        for (int y = 0; y < 150; ++y) {
            for (int x = 0; x < 200; ++x) {
                const double px = x + 0.5;
                const double py = y + 0.5;
                // Centres this close to an edge may go either way.
                const double margin = 0.01;
                if (std::abs(px - left) < margin || std::abs(px - right) < margin ||
                    std::abs(py - top) < margin || std::abs(py - bottom) < margin) {
                    continue;
                }
                const bool inside = px > left && px < right && py > top && py < bottom;
                covered += inside ? 1 : 0;
                ASSERT_EQ(Hex(At(target, x, y)), Hex(inside ? color : Board(pattern, x, y)))
                    << x << "," << y;
            }
        }
        EXPECT_GT(covered, 0);
    }
}

// 200-pixel blocks, each with its own colour; a 4000 x 3000 picture drawn at a fit zoom
// comes from a reduced level, and the blocks must still land where the geometry says.
TEST(PreviewRenderer, BigPictureAtSmallZoomLandsWhereTheGeometrySays) {
    const auto blockColor = [](int bx, int by) {
        return 0xFF000000u | static_cast<std::uint32_t>(bx * 12) << 16 |
               static_cast<std::uint32_t>(by * 16) << 8 | static_cast<std::uint32_t>(255 - bx * 9);
    };
    const auto picture =
        MakePicture(4000, 3000, [&](int x, int y) { return blockColor(x / 200, y / 200); });
    PreviewRenderer renderer;
    renderer.SetPicture(picture);
    const float zoom = 19.33f;
    const float originX = 500.0f, originY = 350.0f;
    QImage target = Target(1000, 700);
    renderer.Paint(target, 1000, 700, Pattern("明"), zoom, originX, originY);
    const double scale = zoom / 100.0f;
    const double left = Corner(originX, 4000, zoom);
    const double top = Corner(originY, 3000, zoom);
    for (int by = 0; by < 15; by += 2) {
        for (int bx = 0; bx < 20; bx += 3) {
            // The centre and points 3 pixels inside each edge of the block.
            const double x0 = left + bx * 200 * scale, x1 = x0 + 200 * scale;
            const double y0 = top + by * 200 * scale, y1 = y0 + 200 * scale;
            const double cxm = (x0 + x1) / 2, cym = (y0 + y1) / 2;
            const double probes[][2] = {
                {cxm, cym}, {x0 + 3, cym}, {x1 - 3, cym}, {cxm, y0 + 3}, {cxm, y1 - 3}};
            for (const auto& probe : probes) {
                const int x = static_cast<int>(std::floor(probe[0]));
                const int y = static_cast<int>(std::floor(probe[1]));
                EXPECT_LE(Distance(At(target, x, y), blockColor(bx, by)), 2)
                    << "block " << bx << "," << by << " at " << x << "," << y << ": "
                    << Hex(At(target, x, y)) << " vs " << Hex(blockColor(bx, by));
            }
        }
    }
}

// A stand-in (here a quarter-size picture of the same blocks) covers the same area as the
// picture it stands for; clearing it shows the picture again without rebuilding anything.
TEST(PreviewRenderer, AStandInCoversThePicturesAreaUntilCleared) {
    const auto blockColor = [](int bx, int by) {
        return 0xFF000000u | static_cast<std::uint32_t>(bx * 40) << 16 |
               static_cast<std::uint32_t>(by * 50) << 8 | 0x80u;
    };
    const auto picture =
        MakePicture(800, 600, [&](int x, int y) { return blockColor(x / 100, y / 100); });
    const auto standIn =
        MakePicture(200, 150, [&](int x, int y) { return blockColor(x / 25, y / 25); });
    PreviewRenderer renderer;
    renderer.SetPicture(picture);
    const float zoom = 80.0f;
    QImage exact = Target(700, 500);
    renderer.Paint(exact, 700, 500, Pattern("明"), zoom, 350.0f, 250.0f);
    const int builds = renderer.RebuildCount();

    renderer.SetStandIn(standIn, 800, 600);
    ASSERT_TRUE(renderer.HasStandIn());
    QImage stood = Target(700, 500);
    renderer.Paint(stood, 700, 500, Pattern("明"), zoom, 350.0f, 250.0f);
    // Block centres agree; only the interpolation at block edges differs.
    for (int by = 0; by < 6; ++by) {
        for (int bx = 0; bx < 8; ++bx) {
            const int x = static_cast<int>(Corner(350.0f, 800, zoom) + (bx * 100 + 50) * 0.8f);
            const int y = static_cast<int>(Corner(250.0f, 600, zoom) + (by * 100 + 50) * 0.8f);
            EXPECT_LE(Distance(At(stood, x, y), At(exact, x, y)), 1) << bx << "," << by;
        }
    }
    // Outside the picture's area the board shows in both.
    EXPECT_EQ(At(stood, 5, 5), At(exact, 5, 5));
    EXPECT_EQ(At(stood, 5, 5), Board(Pattern("明"), 5, 5));

    renderer.ClearStandIn();
    EXPECT_FALSE(renderer.HasStandIn());
    QImage again = Target(700, 500);
    renderer.Paint(again, 700, 500, Pattern("明"), zoom, 350.0f, 250.0f);
    EXPECT_EQ(again, exact);
    EXPECT_EQ(renderer.RebuildCount(), builds);
}

TEST(PreviewRenderer, LevelForAZoomIsTheSmallestStillAsBigAsTheDrawnPicture) {
    EXPECT_EQ(PreviewRenderer::LevelFor(8660, 5774, 100.0f), 0);
    EXPECT_EQ(PreviewRenderer::LevelFor(8660, 5774, 50.0f), 1);
    EXPECT_EQ(PreviewRenderer::LevelFor(8660, 5774, 49.0f), 1);
    EXPECT_EQ(PreviewRenderer::LevelFor(8660, 5774, 11.31f), 3);
    EXPECT_EQ(PreviewRenderer::LevelFor(8660, 5774, 12.6f), 2);
    EXPECT_EQ(PreviewRenderer::LevelFor(5, 5, 40.0f), 1); // 5 -> 2 px covers 2 px drawn
    EXPECT_EQ(PreviewRenderer::LevelFor(1, 1, 5.0f), 0);
}

// The level is chosen for the device pixels the picture covers: a screen of ratio r shows a
// zoom z at z * r in device pixels. Sizes are powers of two, so every level is exactly half
// the one before: 2048 x 1024, 1024 x 512, 512 x 256 ...
TEST(PreviewRenderer, LevelForCountsDevicePixels) {
    struct Case {
        float zoom;
        int atOne, atOneAndAHalf, atTwo;
    };
    const Case cases[] = {
        {100.0f, 0, 0, 0}, // never a reduced level at 100 % or more in device pixels
        {50.0f, 1, 0, 0},  // 2048 x 1024 drawn; 75 % and 100 % in device pixels
        {25.0f, 2, 1, 1},  // 1024 x 512 drawn; 1536 and 2048 wide in device pixels
        {15.0f, 2, 2, 1},  // 614.4, 921.6 and 1228.8 wide
        {12.0f, 3, 2, 2},  // 491.52, 737.28 and 983.04 wide
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.zoom);
        EXPECT_EQ(PreviewRenderer::LevelFor(4096, 2048, c.zoom, 1.0), c.atOne);
        EXPECT_EQ(PreviewRenderer::LevelFor(4096, 2048, c.zoom), c.atOne);
        EXPECT_EQ(PreviewRenderer::LevelFor(4096, 2048, c.zoom, 1.5), c.atOneAndAHalf);
        EXPECT_EQ(PreviewRenderer::LevelFor(4096, 2048, c.zoom, 2.0), c.atTwo);
    }
}

// A target of device pixel ratio r has r device pixels per logical one: the board's cells
// are 16 logical pixels wide (rounded to whole device pixels) and the logical client covers
// the device pixels it touches, nothing beyond.
TEST(PreviewRenderer, BoardCellsKeepTheirLogicalSizeOnAScaledTarget) {
    struct Case {
        double ratio;
        int cell;
        QSize painted; // device pixels of the logical client 70 x 50
    };
    const Case cases[] = {{1.0, 16, {70, 50}},   {1.25, 20, {88, 63}},  {1.5, 24, {105, 75}},
                          {1.75, 28, {123, 88}}, {2.0, 32, {140, 100}}, {3.0, 48, {210, 150}}};
    const CheckerPattern& pattern = Pattern("緑");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ratio);
        EXPECT_EQ(CheckerCellFor(c.ratio), c.cell);
        PreviewRenderer renderer;
        QImage target = Target(220, 160);
        target.setDevicePixelRatio(c.ratio);
        renderer.Paint(target, 70, 50, pattern, 100.0f, 35.0f, 25.0f);
        for (int y = 0; y < target.height(); ++y) {
            for (int x = 0; x < target.width(); ++x) {
                const bool inside = x < c.painted.width() && y < c.painted.height();
                const bool odd = ((x / c.cell + y / c.cell) & 1) != 0;
                const std::uint32_t expected =
                    !inside ? kUntouched : (odd ? pattern.color2 : pattern.color1);
                ASSERT_EQ(Hex(At(target, x, y)), Hex(expected)) << x << "," << y;
            }
        }
    }
    EXPECT_EQ(CheckerCellFor(0.0), 16); // no ratio to speak of: the board as it is
}

// A photo-like picture at its fit zoom on a target of ratio 2: each device pixel shows the
// picture at device resolution, not one logical pixel spread over 2 x 2. 1200 x 900 in a
// logical client of 300 x 225 at 25 % (the whole client) is 50 % in device pixels, so the
// picture is drawn one to one from its first halving: every device pixel is the average of its own
// 2 x 2 source pixels. At ratio 1 the same zoom draws the second halving, 4 x 4 source pixels a
// pixel.
TEST(PreviewRenderer, AScaledTargetShowsThePictureInDevicePixels) {
    const auto picture = MakePicture(1200, 900, Noise);
    struct Case {
        double ratio;
        int n;             // source pixels per device pixel, each way
        std::size_t built; // levels made for it
    };
    for (const Case c : {Case{1.0, 4, 2}, Case{2.0, 2, 1}}) {
        SCOPED_TRACE(c.ratio);
        PreviewRenderer renderer;
        renderer.SetPicture(picture);
        QImage target = Target(610, 460);
        target.setDevicePixelRatio(c.ratio);
        // The corner lands on (0, 0): 149.875 - 1199 / 2 * 0.25 = 0, and twice that is 0.
        renderer.Paint(target, 300, 225, Pattern("中"), 25.0f, 149.875f, 112.375f);
        EXPECT_EQ(renderer.BuiltLevels(), c.built);
        const int deviceWidth = 1200 / c.n;
        const int deviceHeight = 900 / c.n;
        int blocks = 0;
        for (int y = 0; y < deviceHeight; ++y) {
            for (int x = 0; x < deviceWidth; ++x) {
                const std::uint32_t shown = At(target, x, y);
                for (int shift = 0; shift < 24; shift += 8) {
                    int sum = 0;
                    for (int v = c.n * y; v < c.n * (y + 1); ++v) {
                        for (int u = c.n * x; u < c.n * (x + 1); ++u) {
                            sum += Channel(Noise(u, v), shift);
                        }
                    }
                    // Each halving rounds once.
                    ASSERT_NEAR(Channel(shown, shift), sum / double(c.n * c.n), 1.0)
                        << x << "," << y;
                }
                if (x % 2 == 0 && y % 2 == 0 && shown == At(target, x + 1, y) &&
                    shown == At(target, x, y + 1) && shown == At(target, x + 1, y + 1)) {
                    ++blocks;
                }
            }
        }
        EXPECT_EQ(blocks, 0);
    }
}

// Below 100 % the picture is drawn from levels that average areas of premultiplied
// pixels: pairs for even sizes, and for an odd size 2m+1 boxes (2m+1)/m pixels wide, so
// the level still covers the whole picture. Each zoom here draws a level at exactly its
// own size, which shows the level's pixels as they are.
TEST(PreviewRenderer, ReducedLevelsAverageAreasOfPremultipliedPixels) {
    const auto pixel = [](int x, int y, bool opaque) {
        const int alpha = opaque ? 255 : 30 + 45 * ((x + 2 * y) % 5);
        return (Noise(x, y) & 0x00FFFFFFu) | static_cast<std::uint32_t>(alpha) << 24;
    };
    // Weight of source pixel s in level pixel i for one axis of length n.
    const auto weight = [](int n, int i, int s) -> double {
        if (n % 2 == 0) {
            return s / 2 == i ? 0.5 : 0.0;
        }
        const double box = static_cast<double>(n) / (n / 2);
        const double from = std::max(i * box, double(s)), to = std::min((i + 1) * box, s + 1.0);
        return std::max(0.0, to - from) / box;
    };
    struct Case {
        int size;
        float zoom;
        bool opaque;
    };
    const Case cases[] = {{4, 50.0f, true},
                          {6, 50.0f, false},
                          {5, 40.0f, false},
                          {7, 300.0f / 7.0f, false},
                          {9, 400.0f / 9.0f, true}};
    const CheckerPattern& pattern = Pattern("中");
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.size << (c.opaque ? " opaque" : ""));
        const int n = c.size, m = n / 2;
        PreviewRenderer renderer;
        renderer.SetPicture(MakePicture(n, n, [&](int x, int y) { return pixel(x, y, c.opaque); }));
        QImage target = Target(16, 16);
        const float origin = 4.0f + static_cast<float>(n - 1) * 0.5f * (c.zoom / 100.0f);
        renderer.Paint(target, 16, 16, pattern, c.zoom, origin, origin); // corner at (4, 4)
        for (int j = 0; j < m; ++j) {
            for (int i = 0; i < m; ++i) {
                double sum[4] = {};
                for (int y = 0; y < n; ++y) {
                    for (int x = 0; x < n; ++x) {
                        const double w = weight(n, i, x) * weight(n, j, y);
                        const std::uint32_t premultiplied = qPremultiply(pixel(x, y, c.opaque));
                        for (int k = 0; k < 4; ++k) {
                            sum[k] += w * Channel(premultiplied, 8 * k);
                        }
                    }
                }
                std::uint32_t expected = 0xFF000000u;
                for (int k = 0; k < 3; ++k) {
                    const double over = sum[k] + 0x80 * (255.0 - sum[3]) / 255.0;
                    expected |= static_cast<std::uint32_t>(std::lround(over)) << (8 * k);
                }
                // An opaque pair average is the rounded mean itself; blending costs up to a
                // level, and odd sizes weigh in steps of 1/256, which may cost one more.
                const int tolerance = n % 2 == 0 ? (c.opaque ? 0 : 1) : 2;
                const std::uint32_t actual = At(target, 4 + i, 4 + j);
                EXPECT_LE(Distance(actual, expected), tolerance)
                    << i << "," << j << ": " << Hex(actual) << " vs " << Hex(expected);
            }
        }
        // Nothing beyond the level's m x m pixels.
        EXPECT_EQ(Hex(At(target, 4 + m, 4)), Hex(0xFF808080u));
        EXPECT_EQ(Hex(At(target, 4, 4 + m)), Hex(0xFF808080u));
    }
}

// Cropping the visible part must neither move anything nor change the interpolation at
// the client's edges: the result matches drawing the whole picture with the same
// transform. Positions put the client's edges at various fractions of a source pixel.
TEST(PreviewRenderer, CroppedDrawingMatchesTheWholePicture) {
    const int width = 3000, height = 2000;
    const auto picture = MakePicture(width, height, [](int x, int y) {
        return (Noise(x, y) & 0x00FFFFFFu) | static_cast<std::uint32_t>(40 + (x * 7 + y) % 216)
                                                 << 24;
    });
    const QImage whole =
        QImage(picture->Bits(), width, height, picture->Stride(), QImage::Format_ARGB32)
            .convertToFormat(QImage::Format_ARGB32_Premultiplied);
    const CheckerPattern& pattern = Pattern("緑");
    PreviewRenderer renderer;
    renderer.SetPicture(picture);
    struct Case {
        float zoom, originX, originY;
    };
    const Case cases[] = {{62.5f, 700.2f, 410.9f},   {100.0f, 1100.0f, 700.0f},
                          {250.0f, 1250.3f, 910.1f}, {250.0f, -3000.6f, -2107.7f},
                          {1000.0f, 300.7f, 20.4f},  {1000.0f, 7700.05f, 4912.45f},
                          {160.0f, 2071.1f, 1507.9f}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.zoom << " " << c.originX << "," << c.originY);
        QImage actual = Target(320, 240);
        renderer.Paint(actual, 320, 240, pattern, c.zoom, c.originX, c.originY);
        QImage expected = Target(320, 240);
        for (int y = 0; y < 240; ++y) {
            for (int x = 0; x < 320; ++x) {
                reinterpret_cast<std::uint32_t*>(expected.scanLine(y))[x] = Board(pattern, x, y);
            }
        }
        {
            const double scale = c.zoom / 100.0f;
            QPainter painter(&expected);
            painter.setRenderHint(QPainter::SmoothPixmapTransform);
            painter.setTransform(QTransform(scale, 0, 0, scale, Corner(c.originX, width, c.zoom),
                                            Corner(c.originY, height, c.zoom)));
            painter.drawImage(QPointF(0, 0), whole);
        }
        int pictureSeen = 0;
        for (int y = 0; y < 240; ++y) {
            for (int x = 0; x < 320; ++x) {
                pictureSeen += At(expected, x, y) != Board(pattern, x, y) ? 1 : 0;
                ASSERT_LE(Distance(At(actual, x, y), At(expected, x, y)), 1)
                    << x << "," << y << ": " << Hex(At(actual, x, y)) << " vs "
                    << Hex(At(expected, x, y));
            }
        }
        EXPECT_GT(pictureSeen, 1000);
    }
}

TEST(PreviewRenderer, BoardStaysPutWhileThePictureMoves) {
    const auto picture = MakePicture(90, 70, Noise);
    const CheckerPattern& pattern = Pattern("赤");
    PreviewRenderer renderer;
    renderer.SetPicture(picture);
    QImage first = Target(240, 180), second = Target(240, 180);
    renderer.Paint(first, 240, 180, pattern, 150.0f, 80.0f, 60.0f);
    renderer.Paint(second, 240, 180, pattern, 150.0f, 167.3f, 121.9f);
    int compared = 0;
    for (int y = 0; y < 180; ++y) {
        for (int x = 0; x < 240; ++x) {
            const bool underFirst = x >= 10 && x < 150 && y >= 6 && y < 114;
            const bool underSecond = x >= 99 && x < 237 && y >= 69 && y < 177;
            if (!underFirst && !underSecond) {
                ++compared;
                ASSERT_EQ(Hex(At(first, x, y)), Hex(Board(pattern, x, y))) << x << "," << y;
                ASSERT_EQ(Hex(At(second, x, y)), Hex(Board(pattern, x, y))) << x << "," << y;
            }
        }
    }
    EXPECT_GT(compared, 10000);
}

TEST(PreviewRenderer, TransparentPixelsShowTheBoardAndPartialOnesBlend) {
    // Alpha 0 on a 5-pixel border, with colour bytes that must not show; inside, alpha
    // and colour vary.
    const auto pixel = [](int x, int y) -> std::uint32_t {
        if (x < 5 || y < 5 || x >= 59 || y >= 43) {
            return 0x00FF00FFu;
        }
        return static_cast<std::uint32_t>((x * 37 + y * 11) % 256) << 24 |
               (Noise(x, y) & 0x00FFFFFFu);
    };
    const auto picture = MakePicture(64, 48, pixel);
    const CheckerPattern& pattern = Pattern("青");
    PreviewRenderer renderer;
    renderer.SetPicture(picture);
    QImage target = Target(100, 80);
    renderer.Paint(target, 100, 80, pattern, 100.0f, 50.5f, 40.5f); // corner at (19, 17)
    for (int y = 0; y < 48; ++y) {
        for (int x = 0; x < 64; ++x) {
            const std::uint32_t source = pixel(x, y);
            const std::uint32_t under = Board(pattern, 19 + x, 17 + y);
            const int alpha = Channel(source, 24);
            std::uint32_t expected = 0xFF000000u;
            for (int shift = 0; shift < 24; shift += 8) {
                const int blended = static_cast<int>(std::lround(
                    (Channel(source, shift) * alpha + Channel(under, shift) * (255 - alpha)) /
                    255.0));
                expected |= static_cast<std::uint32_t>(blended) << shift;
            }
            const std::uint32_t actual = At(target, 19 + x, 17 + y);
            ASSERT_LE(Distance(actual, expected), alpha == 0 ? 0 : 1)
                << x << "," << y << ": " << Hex(actual) << " vs " << Hex(expected);
        }
    }
    // Scaled, the transparent border still shows the board exactly where no opaque
    // pixel is within interpolation reach.
    renderer.Paint(target, 100, 80, pattern, 150.0f, 50.0f, 40.0f);
    const float left = Corner(50.0f, 64, 150.0f), top = Corner(40.0f, 48, 150.0f);
    for (int y = static_cast<int>(top) + 1; y < top + 5; ++y) {
        for (int x = static_cast<int>(left) + 1; x < left + 64 * 1.5f - 1; ++x) {
            ASSERT_EQ(Hex(At(target, x, y)), Hex(Board(pattern, x, y))) << x << "," << y;
        }
    }
}

// White everywhere, alpha fading to 0 at the border, and black colour bytes where alpha
// is 0. Interpolating straight colours would pull black into the fade and draw a dark
// ring, the darker the steeper the fade; on premultiplied colours every pixel lies between
// the board and white.
TEST(PreviewRenderer, FadedBorderHasNoFringeAtAnyZoom) {
    const int width = 201, height = 161;
    const CheckerPattern& pattern = Pattern("明");
    for (int fade : {1, 5, 40}) {
        const auto picture = MakePicture(width, height, [&](int x, int y) -> std::uint32_t {
            const int edge = std::min({x, y, width - 1 - x, height - 1 - y});
            const int alpha = std::clamp((edge - 3) * 255 / fade, 0, 255);
            return alpha == 0 ? 0u : static_cast<std::uint32_t>(alpha) << 24 | 0x00FFFFFFu;
        });
        PreviewRenderer renderer;
        renderer.SetPicture(picture);
        for (float zoom : {37.5f, 19.0f, 250.0f, 100.0f, 71.3f}) {
            SCOPED_TRACE(testing::Message() << "fade " << fade << " zoom " << zoom);
            QImage target = Target(600, 440);
            renderer.Paint(target, 600, 440, pattern, zoom, 300.3f, 220.6f);
            EXPECT_EQ(Hex(At(target, 300, 220)), Hex(0xFFFFFFFFu));
            for (int y = 0; y < 440; ++y) {
                for (int x = 0; x < 600; ++x) {
                    const std::uint32_t actual = At(target, x, y);
                    const std::uint32_t under = Board(pattern, x, y);
                    for (int shift = 0; shift < 24; shift += 8) {
                        ASSERT_GE(Channel(actual, shift), Channel(under, shift) - 1)
                            << x << "," << y << ": " << Hex(actual);
                    }
                }
            }
        }
    }
}

TEST(PreviewRenderer, OpaqueSourceFormatsDrawAsOpaque) {
    // Rgb32's fourth byte is unused (left 0 here); Rgb24 packs blue, green, red.
    std::shared_ptr<Bitmap> rgb32 = Bitmap::Create(3, 2, PixelFormat::Rgb32);
    std::shared_ptr<Bitmap> rgb24 = Bitmap::Create(3, 2, PixelFormat::Rgb24);
    for (int y = 0; y < 2; ++y) {
        for (int x = 0; x < 3; ++x) {
            const std::uint32_t rgb = Noise(x, y) & 0x00FFFFFFu;
            std::memcpy(rgb32->Row(y) + 4 * x, &rgb, 4);
            std::memcpy(rgb24->Row(y) + 3 * x, &rgb, 3);
        }
    }
    for (const auto& picture : {rgb32, rgb24}) {
        PreviewRenderer renderer;
        renderer.SetPicture(picture);
        QImage target = Target(10, 10);
        renderer.Paint(target, 10, 10, Pattern("暗"), 100.0f, 5.0f, 4.5f); // corner (4, 4)
        for (int y = 0; y < 2; ++y) {
            for (int x = 0; x < 3; ++x) {
                ASSERT_EQ(Hex(At(target, 4 + x, 4 + y)), Hex(Noise(x, y))) << x << "," << y;
            }
        }
    }
}

TEST(PreviewRenderer, RebuildsOnlyForADifferentBitmap) {
    const auto red = Uniform(40, 30, 0xFFFF0000u);
    const auto blue = Uniform(40, 30, 0xFF0000FFu);
    PreviewRenderer renderer;
    EXPECT_EQ(renderer.RebuildCount(), 0);
    renderer.SetPicture(red);
    EXPECT_EQ(renderer.RebuildCount(), 1);
    renderer.SetPicture(red);
    EXPECT_EQ(renderer.RebuildCount(), 1);

    QImage target = Target(60, 50);
    renderer.Paint(target, 60, 50, Pattern("中"), 100.0f, 30.0f, 25.0f);
    EXPECT_EQ(Hex(At(target, 30, 25)), Hex(0xFFFF0000u));
    EXPECT_EQ(renderer.RebuildCount(), 1);

    renderer.SetPicture(blue);
    EXPECT_EQ(renderer.RebuildCount(), 2);
    renderer.Paint(target, 60, 50, Pattern("中"), 100.0f, 30.0f, 25.0f);
    EXPECT_EQ(Hex(At(target, 30, 25)), Hex(0xFF0000FFu));

    renderer.SetPicture(nullptr);
    renderer.Paint(target, 60, 50, Pattern("中"), 100.0f, 30.0f, 25.0f);
    EXPECT_EQ(Hex(At(target, 30, 25)), Hex(Board(Pattern("中"), 30, 25)));
    renderer.SetPicture(red);
    EXPECT_EQ(renderer.RebuildCount(), 3);
}

} // namespace

namespace {

TEST(PreviewRenderer, ReducedLevelsAreBuiltOnlyWhenAZoomNeedsThem) {
    const auto picture = MakePicture(400, 300, Noise);
    PreviewRenderer lazy;
    lazy.SetPicture(picture);
    EXPECT_EQ(lazy.BuiltLevels(), 0u);
    QImage full = Target(200, 150);
    lazy.Paint(full, 200, 150, Pattern("中"), 100.0f, 100.0f, 75.0f);
    EXPECT_EQ(lazy.BuiltLevels(), 1u); // the picture itself
    QImage small = Target(200, 150);
    lazy.Paint(small, 200, 150, Pattern("中"), 10.0f, 100.0f, 75.0f);
    EXPECT_EQ(lazy.BuiltLevels(), 4u); // 400 -> 200 -> 100 -> 50, which 10 % (40 px) needs

    // The same paint from a renderer that went straight to the small zoom.
    PreviewRenderer direct;
    direct.SetPicture(picture);
    QImage again = Target(200, 150);
    direct.Paint(again, 200, 150, Pattern("中"), 10.0f, 100.0f, 75.0f);
    EXPECT_EQ(direct.BuiltLevels(), 3u); // the full size is never needed there
    EXPECT_EQ(again, small);
}

TEST(PreviewRenderer, ARepaintedBitmapIsDrawnAfreshOnceLetGo) {
    // The document composes the next output in the memory of the last once the view lets
    // go of it: the same bitmap object comes back with other pixels.
    const auto picture = Uniform(64, 48, 0xFFFF0000u);
    PreviewRenderer renderer;
    renderer.SetPicture(picture);
    QImage target = Target(64, 48);
    renderer.Paint(target, 64, 48, Pattern("中"), 25.0f, 32.0f, 24.0f);
    EXPECT_EQ(Hex(At(target, 32, 24)), Hex(0xFFFF0000u));
    renderer.ReleasePicture();
    for (int y = 0; y < picture->Height(); ++y) {
        auto* row = reinterpret_cast<std::uint32_t*>(picture->Row(y));
        std::fill(row, row + picture->Width(), 0xFF0000FFu);
    }
    renderer.SetPicture(picture);
    renderer.Paint(target, 64, 48, Pattern("中"), 25.0f, 32.0f, 24.0f);
    EXPECT_EQ(Hex(At(target, 32, 24)), Hex(0xFF0000FFu));
    renderer.Paint(target, 64, 48, Pattern("中"), 100.0f, 32.0f, 24.0f);
    EXPECT_EQ(Hex(At(target, 32, 24)), Hex(0xFF0000FFu));
}

} // namespace

namespace {

TEST(PreviewRenderer, FromRowsTheWholePictureIsAskedForOnlyAtLargeZooms) {
    // Odd sides and alpha throughout, so that every reduction rounds and premultiplies.
    const auto picture = MakePicture(401, 299, [](int x, int y) {
        return static_cast<std::uint32_t>((x * 7 + y * 3) % 256) << 24 | (Noise(x, y) & 0xFFFFFFu);
    });
    int asked = 0;
    PreviewRenderer fromRows;
    fromRows.SetPicture(std::make_shared<imaging::SharedBitmapRows>(picture), [&] {
        ++asked;
        return picture;
    });
    // Made from the picture in memory: its first reduced level comes from the full size.
    PreviewRenderer fromMemory;
    fromMemory.SetPicture(picture);
    QImage scratch = Target(200, 150);
    fromMemory.Paint(scratch, 200, 150, Pattern("中"), 100.0f, 100.0f, 75.0f);

    // Zooms up to one half draw from reduced levels; the first zoom above asks for the
    // whole picture, once.
    for (auto [zoom, expectedAsks] :
         {std::pair{45.0f, 0}, {20.0f, 0}, {3.0f, 0}, {100.0f, 1}, {30.0f, 1}, {250.0f, 1}}) {
        QImage a = Target(200, 150);
        QImage b = Target(200, 150);
        fromRows.Paint(a, 200, 150, Pattern("中"), zoom, 100.0f, 75.0f);
        fromMemory.Paint(b, 200, 150, Pattern("中"), zoom, 100.0f, 75.0f);
        EXPECT_EQ(a, b) << zoom;
        EXPECT_EQ(asked, expectedAsks) << zoom;
    }
}

} // namespace

#include "imaging/ColorProfile.h"
#include "support/TestSupport.h"

#include <lcms2.h>

namespace {

std::shared_ptr<const imaging::ColorProfile> AdobeRgb() {
    return imaging::ColorProfile::FromIcc(testsupport::SystemProfile("colord/AdobeRGB1998.icc"),
                                          imaging::ColorModel::Rgb);
}

// What a colour-managed viewer shows of straight ARGB pixels in Adobe RGB: little CMS's own
// relative colorimetric transform to sRGB.
std::vector<std::uint32_t> AsViewersShowThem(const std::vector<std::uint32_t>& pixels) {
    // Kept in a variable of its own, as the profile object returned by AdobeRgb is gone at the end
    // of this statement.
    const std::vector<std::uint8_t> icc = AdobeRgb()->Icc();
    cmsHPROFILE adobe = cmsOpenProfileFromMem(icc.data(), static_cast<cmsUInt32Number>(icc.size()));
    cmsHPROFILE srgb = cmsCreate_sRGBProfile();
    // On a little-endian machine an ARGB word lies in memory as blue, green, red, alpha, hence
    // BGRA. The flag carries alpha over; without it the fourth byte of the output would stay at
    // its initial 0.
    cmsHTRANSFORM transform = cmsCreateTransform(adobe, TYPE_BGRA_8, srgb, TYPE_BGRA_8,
                                                 INTENT_RELATIVE_COLORIMETRIC, cmsFLAGS_COPY_ALPHA);
    std::vector<std::uint32_t> shown(pixels.size());
    // The last argument counts pixels, not bytes.
    cmsDoTransform(transform, pixels.data(), shown.data(),
                   static_cast<cmsUInt32Number>(pixels.size()));
    cmsDeleteTransform(transform);
    cmsCloseProfile(srgb);
    cmsCloseProfile(adobe);
    return shown;
}

TEST(ManagedPreview, TaggedPictureAtOneHundredShowsWhatColourManagedViewersShow) {
    auto picture = MakePicture(200, 150, Noise);
    picture->SetProfile(AdobeRgb());
    const std::vector<std::uint32_t> shown = AsViewersShowThem(testsupport::Pixels(*picture));
    const CheckerPattern& pattern = Pattern("中");
    for (const bool fromRows : {false, true}) {
        PreviewRenderer renderer;
        if (fromRows) {
            renderer.SetPicture(std::make_shared<imaging::SharedBitmapRows>(picture),
                                [&picture] { return picture; });
        } else {
            renderer.SetPicture(picture);
        }
        QImage target = Target(400, 300);
        for (int repaint = 0; repaint < 2; ++repaint) { // the second from the kept conversion
            renderer.Paint(target, 400, 300, pattern, 100.0f, 200.5f, 150.5f);
            int worst = 0;
            for (int y = 0; y < 300; ++y) {
                for (int x = 0; x < 400; ++x) {
                    const bool inside = x >= 101 && x <= 300 && y >= 76 && y <= 225;
                    if (!inside) {
                        ASSERT_EQ(Hex(At(target, x, y)), Hex(Board(pattern, x, y)));
                        continue;
                    }
                    const std::size_t i = static_cast<std::size_t>(y - 76) * 200 + (x - 101);
                    worst = std::max(worst, Distance(At(target, x, y), shown[i]));
                }
            }
            EXPECT_LE(worst, 1) << "rows " << fromRows << " repaint " << repaint;
        }
    }
}

TEST(ManagedPreview, EveryZoomShowsConvertedColoursTransparentOnesBlendedAfter) {
    const std::uint32_t colour = 0xFF3080C0u;
    const std::uint32_t shown = AsViewersShowThem({colour}).front();
    ASSERT_GT(Distance(shown, colour), 8); // far enough apart to tell
    const std::uint32_t halfShown = (shown & 0xFFFFFFu) | 0x80000000u;
    const CheckerPattern& pattern = Pattern("明");
    for (const float zoom : {3.0f, 12.5f, 33.0f, 50.0f, 70.0f, 100.0f, 300.0f}) {
        for (const std::uint32_t alpha : {0xFFu, 0x80u}) {
            auto picture = Uniform(301, 203, (colour & 0xFFFFFFu) | alpha << 24);
            picture->SetProfile(AdobeRgb());
            PreviewRenderer renderer;
            renderer.SetPicture(picture);
            QImage target = Target(64, 64);
            renderer.Paint(target, 64, 64, pattern, zoom, 32.0f, 32.0f);
            // The centre lies on the picture at every zoom; a half-transparent picture is
            // its converted colour blended over the board.
            QImage expected(1, 1, QImage::Format_ARGB32_Premultiplied);
            expected.fill(Board(pattern, 32, 32));
            QPainter painter(&expected);
            painter.fillRect(0, 0, 1, 1, QColor::fromRgba(alpha == 0xFF ? shown : halfShown));
            painter.end();
            EXPECT_LE(Distance(At(target, 32, 32), At(expected, 0, 0)), 2)
                << zoom << " alpha " << alpha << ": " << Hex(At(target, 32, 32)) << " for "
                << Hex(At(expected, 0, 0));
        }
    }
}

TEST(ManagedPreview, UntaggedAndSrgbPicturesShowTheirNumbersAsBefore) {
    const auto untagged = MakePicture(120, 90, [](int x, int y) {
        return static_cast<std::uint32_t>((x * 5 + y) % 256) << 24 | (Noise(x, y) & 0xFFFFFFu);
    });
    auto srgb = MakePicture(120, 90, [](int x, int y) {
        return static_cast<std::uint32_t>((x * 5 + y) % 256) << 24 | (Noise(x, y) & 0xFFFFFFu);
    });
    srgb->SetProfile(imaging::ColorProfile::FromIcc(testsupport::SystemProfile("colord/sRGB.icc"),
                                                    imaging::ColorModel::Rgb));
    ASSERT_TRUE(srgb->Profile()->IsSrgb());
    for (const float zoom : {100.0f, 40.0f, 10.0f}) {
        PreviewRenderer a;
        PreviewRenderer b;
        a.SetPicture(untagged);
        b.SetPicture(srgb);
        QImage first = Target(160, 120);
        QImage second = Target(160, 120);
        a.Paint(first, 160, 120, Pattern("中"), zoom, 80.0f, 60.0f);
        b.Paint(second, 160, 120, Pattern("中"), zoom, 80.0f, 60.0f);
        EXPECT_EQ(first, second) << zoom;
    }
}

} // namespace
