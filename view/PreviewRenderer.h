#pragma once

#include "imaging/Bitmap.h"
#include "imaging/RowSource.h"
#include "view/CheckerPattern.h"

#include <QImage>

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace mistrand {

// Draws the preview: the checkerboard background, then the picture scaled and placed over
// it. The work per paint depends on the size of the client area, not on the picture: a
// chain of halved premultiplied copies is made once per picture for small zooms, and every
// paint draws only the visible part of the picture or the copy closest to the drawn size.
class PreviewRenderer {
public:
    PreviewRenderer();
    ~PreviewRenderer();
    PreviewRenderer(const PreviewRenderer&) = delete;
    PreviewRenderer& operator=(const PreviewRenderer&) = delete;

    // The picture to draw; null paints the background alone. A picture with a colour
    // profile (other than sRGB) is shown converted to sRGB: each reduced level once, when
    // it is first drawn, and at large zooms the visible part of the full size; the
    // conversion is made once per profile and kept for the pictures after. The reduced levels are
    // built when a paint first needs them (each from the one before it, so a zoom far below 100 %
    // builds every level down to the one it draws from), and again only when a different bitmap
    // object comes in: passing the pointer already held costs nothing. The bitmap must not change
    // while it is held here (a changed picture is a new bitmap).
    void SetPicture(std::shared_ptr<const imaging::Bitmap> picture);
    // The same for a picture given by its rows (composed as they are read), with the whole
    // picture made by `fullSize` only when a zoom above one half needs it. Every call takes
    // it as a new picture.
    void SetPicture(std::shared_ptr<const imaging::RowSource> rows,
                    std::function<std::shared_ptr<const imaging::Bitmap>()> fullSize);
    // Lets go of the picture but keeps the memory of its levels for the next one, so that
    // whoever made the picture can reuse its memory for the next (the document does, when
    // nobody else holds its output).
    void ReleasePicture();

    // Draws `standIn`, a reduced picture (straight ARGB) that stands for one of fullWidth x
    // fullHeight, in place of the picture, stretched over the area the full one covers: a
    // preview of a setting before its exact output exists, or of a photo still being
    // decoded. The picture and its levels stay, so clearing the stand-in shows them again at
    // no cost. The stand-in is held and drawn as it is, not copied: whoever made it lets the
    // renderer clear it before making the next in the same memory.
    void SetStandIn(std::shared_ptr<const imaging::Bitmap> standIn, int fullWidth, int fullHeight);
    void ClearStandIn();
    bool HasStandIn() const { return m_standIn.data != nullptr; }

    // Which level a zoom draws from for a picture of width x height on a screen of
    // `devicePixelRatio` device pixels per logical one: the number of halvings of the
    // smallest level still at least as big as the picture drawn in device pixels.
    static int LevelFor(int width, int height, float zoom, double devicePixelRatio = 1.0);
    // The zoom in device pixels: zoom 100 shows a picture pixel on a logical pixel, which is
    // devicePixelRatio device pixels wide.
    static float DeviceZoom(float zoom, double devicePixelRatio) {
        return zoom * static_cast<float>(devicePixelRatio);
    }

    // Paints (0,0)-(cx,cy) of `target` (Format_ARGB32_Premultiplied or Format_RGB32; it
    // may be larger, nothing outside cx x cy is touched). The board is anchored at the
    // target's (0,0), so it stays put while the picture scrolls. The picture is scaled by
    // zoom / 100 about its centre point ((w-1)/2, (h-1)/2), which lands on
    // (originX, originY), and blended source-over with smooth interpolation.
    // Sizes, positions and the zoom are logical: a target whose devicePixelRatio is r is
    // painted in its device pixels, the picture resampled to them and the board's cells
    // r times as wide, so that the screen shows them at their size. With r = 1 logical and
    // device pixels are one.
    void Paint(QImage& target, int cx, int cy, const CheckerPattern& background, float zoom,
               float originX, float originY);

    // How many times SetPicture has taken a new picture; for tests.
    int RebuildCount() const { return m_rebuildCount; }
    // How many levels exist now, the full size included; for tests.
    std::size_t BuiltLevels() const;

private:
    struct FreeBuffer {
        void operator()(std::uint32_t* pixels) const;
    };
    // One copy of the picture: 0xAARRGGBB words, rows `stride` words apart. The full-size
    // level is the picture itself when it is ARGB (straight alpha, which the painter and
    // the first reduction premultiply as they read); every other level is premultiplied
    // memory of its own.
    struct Level {
        int width = 0;
        int height = 0;
        std::int64_t stride = 0;
        bool straight = false;
        bool forDisplay = false; // colours converted from the picture's profile to sRGB
        const std::uint32_t* data = nullptr;
        std::unique_ptr<std::uint32_t[], FreeBuffer> pixels;
    };
    struct CachedTile {
        std::uint32_t color1;
        std::uint32_t color2;
        int cell;
        QImage tile;
    };

    // A level of this size, in `spare`'s memory when it has the same size.
    static Level MakeLevel(int width, int height, Level spare);
    static Level FullSize(const imaging::Bitmap& picture, Level spare);
    static Level Reduced(const Level& source, Level spare);
    static Level ReducedFromRows(const imaging::RowSource& rows, Level spare);
    Level TakeSpare(std::size_t index);

    const QImage& TileFor(const CheckerPattern& background, int cell);
    // Takes the picture's profile, keeping the conversion made for the last one when it is
    // the same.
    void TakeProfile(std::shared_ptr<const imaging::ColorProfile> profile);
    // Converts a level of the renderer's own memory to sRGB, once.
    void PrepareForDisplay(Level& level) const;
    // The part (x0, y0) - (x1, y1) of the full-size output converted to sRGB, from a buffer
    // kept while the same part of the same picture is drawn again.
    const std::uint32_t* DisplayCrop(const Level& level, int x0, int y0, int x1, int y1);
    // Builds level `index` (and the ones it is made from) unless it exists; false when
    // there is no memory for it.
    bool BuildLevel(std::size_t index);
    void DrawPicture(QImage& target, int cx, int cy, float zoom, float originX, float originY);
    // Draws `level` stretched over the area a width x height picture covers.
    void DrawLevel(QImage& target, int cx, int cy, const Level& level, int width, int height,
                   float zoom, float originX, float originY);

    std::shared_ptr<const imaging::RowSource> m_rows;
    std::function<std::shared_ptr<const imaging::Bitmap>()> m_fullSize;
    std::shared_ptr<const imaging::Bitmap> m_picture; // the full size, once it was needed
    // [0] full size, each next half the previous; a level not built yet has no data.
    std::vector<Level> m_levels;
    std::vector<std::pair<int, int>> m_levelSizes; // of every level the picture has
    std::vector<Level> m_spares;                   // memory of earlier pictures' levels, by level
    std::vector<CachedTile> m_tiles;
    std::shared_ptr<const imaging::Bitmap> m_standInPicture;
    Level m_standIn; // over m_standInPicture's pixels
    int m_standInWidth = 0;
    int m_standInHeight = 0;
    int m_rebuildCount = 0;

    std::shared_ptr<const imaging::ColorProfile> m_profile;
    std::unique_ptr<imaging::DisplayTransform> m_display; // null: the numbers are shown as sRGB
    struct Crop {
        const std::uint32_t* source = nullptr;
        int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
        std::vector<std::uint32_t> pixels;
    };
    Crop m_crop;
};

} // namespace mistrand
