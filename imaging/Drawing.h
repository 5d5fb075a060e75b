#pragma once

#include "imaging/Bitmap.h"

#include <cstdint>

namespace mistrand::imaging {

// Sets every pixel to `argb` exactly, alpha included; nothing is blended. Formats
// without alpha take the colour bytes only.
void Clear(Bitmap& target, std::uint32_t argb);

// Fills the pixels from (left, top) up to but not including (right, bottom), clipped to
// the target: with `argb` exactly, or, when `blend` is set, with `argb` laid over each pixel
// by BlendSourceOver.
void FillRectangle(Bitmap& target, int left, int top, int right, int bottom, std::uint32_t argb,
                   bool blend = false);

// Draws `source` unscaled with its top-left corner at (x, y) of `target`, blending
// source-over with straight alpha, clipped to the target. Sources without alpha are
// opaque. See BlendSourceOver for the arithmetic.
void DrawImage(Bitmap& target, const Bitmap& source, int x, int y);

// The same result as Clear(target, color) followed by DrawImage(target, source, x, y),
// in one pass: each target pixel is written once, which halves the memory traffic of
// composing a large picture on a coloured canvas.
// With `alphaScale` (one byte per source pixel, rows source.Width() bytes apart) the alpha
// of each pixel composed from the source is then multiplied by that byte, rounded to
// nearest: (alpha * scale + 127) / 255; its colour stays. The canvas outside the source
// keeps the colour as it is.
void ComposeOnColor(Bitmap& target, std::uint32_t color, const Bitmap& source, int x, int y,
                    const std::uint8_t* alphaScale = nullptr);

// Straight-alpha source-over of one pixel (0xAARRGGBB values):
//   a source alpha of 255 gives the source, 0 gives the target, and over a fully
//   transparent target the source comes through unchanged. Otherwise, with
//     A   = As*255 + Ad*(255 - As)                  (the result's alpha times 255)
//     out = round((Cs*As*255 + Cd*Ad*(255 - As)) / A)  for each colour channel
//     outA = round(A / 255)
//   which is the usual Ao = as + ad(1 - as), Co = (Cs as + Cd ad (1 - as)) / Ao in
//   exact integer arithmetic, rounded to nearest.
std::uint32_t BlendSourceOver(std::uint32_t source, std::uint32_t target);

// Straight ARGB of a premultiplied pixel: each colour times 255 / alpha, rounded and kept
// within 255; a pixel of alpha 0 has no colour (0), an opaque one is left as it is.
std::uint32_t UnpremultiplyArgb(std::uint32_t pixel);
// Premultiplied ARGB of a straight pixel: each colour times alpha / 255, rounded.
std::uint32_t PremultiplyArgb(std::uint32_t pixel);

// Orientation changes, numbered as cameras' orientation fixes are usually listed:
// the rotation is clockwise and the mirror (FlipX) is applied after it.
enum class RotateFlipType {
    RotateNoneFlipNone = 0,
    Rotate90FlipNone = 1,
    Rotate180FlipNone = 2,
    Rotate270FlipNone = 3,
    RotateNoneFlipX = 4,
    Rotate90FlipX = 5,
    Rotate180FlipX = 6,
    Rotate270FlipX = 7,
};

// The change that turns a picture upright for an EXIF orientation value: 2 mirrors left to
// right, 3 turns half round, 4 mirrors top to bottom, 5 and 7 are the two transposes,
// 6 turns a quarter clockwise and 8 a quarter counter-clockwise. Other values (1, 0,
// anything out of range) leave the picture as it is.
RotateFlipType UprightRotation(std::int16_t orientation);

// Turns and/or mirrors the picture in place; quarter turns swap width and height.
// False (and the bitmap unchanged) when the memory for a quarter turn cannot be had or a
// view's memory is too small for the turned layout.
bool RotateFlip(Bitmap& bitmap, RotateFlipType type);

// Writes the whole picture as straight 32-bit ARGB into `destination`, rows `stride`
// bytes apart (at least width * 4). Formats without alpha arrive opaque.
void ConvertToArgb(const Bitmap& source, std::uint8_t* destination, std::int64_t stride);

} // namespace mistrand::imaging
