#pragma once

#include "imaging/Bitmap.h"
#include "view/CheckerPatterns.h"

#include <QImage>

#include <cstdint>
#include <memory>
#include <vector>

// Draws the preview: the checkerboard background, then the picture scaled and placed over
// it. The work per paint depends on the size of the client area, not on the picture: the
// picture is converted to premultiplied ARGB once, with a chain of halved copies for small
// zooms, and every paint draws only the visible part of the copy closest to the drawn size.
class CPreviewRenderer {
public:
    CPreviewRenderer();
    ~CPreviewRenderer();
    CPreviewRenderer(const CPreviewRenderer&) = delete;
    CPreviewRenderer& operator=(const CPreviewRenderer&) = delete;

    // The picture to draw; null paints the background alone. The premultiplied copy and
    // its reduced levels are built here, and only when a different bitmap object comes
    // in: passing the pointer already held costs nothing. The bitmap must not change while
    // it is held here (a changed picture is a new bitmap).
    void SetPicture(std::shared_ptr<const imaging::Bitmap> picture);

    // Paints (0,0)-(cx,cy) of `target` (Format_ARGB32_Premultiplied or Format_RGB32; it
    // may be larger, nothing outside cx x cy is touched). The board is anchored at the
    // target's (0,0), so it stays put while the picture scrolls. The picture is scaled by
    // zoom / 100 about its centre point ((w-1)/2, (h-1)/2), which lands on
    // (originX, originY), and blended source-over with smooth interpolation.
    void Paint(QImage& target, int cx, int cy, const CCheckerPatternColors& background, float zoom,
               float originX, float originY);

    // How many times SetPicture has built the premultiplied copy and levels; for tests.
    int RebuildCount() const { return m_rebuildCount; }

private:
    struct FreeBuffer {
        void operator()(std::uint32_t* pixels) const;
    };
    // One copy of the picture: premultiplied 0xAARRGGBB words, rows without gaps.
    struct Level {
        int m_width = 0;
        int m_height = 0;
        std::unique_ptr<std::uint32_t[], FreeBuffer> m_pixels;
    };
    struct CachedTile {
        std::uint32_t m_color1;
        std::uint32_t m_color2;
        QImage m_tile;
    };

    // A level of this size, in `spare`'s memory when it has the same size.
    static Level MakeLevel(int width, int height, Level spare);
    static Level Premultiplied(const imaging::Bitmap& picture, Level spare);
    static Level Reduced(const Level& source, Level spare);

    const QImage& TileFor(const CCheckerPatternColors& background);
    void DrawPicture(QImage& target, int cx, int cy, float zoom, float originX,
                     float originY) const;

    std::shared_ptr<const imaging::Bitmap> m_picture;
    std::vector<Level> m_levels; // [0] full size, each next one half the previous
    std::vector<CachedTile> m_tiles;
    int m_rebuildCount = 0;
};
