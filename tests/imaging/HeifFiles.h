#pragma once

// HEIF and AVIF files for the tests: made with libheif's and libavif's encoders, and taken
// apart into items and put together again, so that a test can build any header around real
// coded pictures (split extents, grids, overlays, another alpha, lying sizes).

#include "imaging/Bitmap.h"

#include <avif/avif.h>
#include <libheif/heif.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace mistrand::heiffiles {

using Bytes = std::vector<std::uint8_t>;

struct HeifLayout {
    heif_compression_format format = heif_compression_HEVC;
    heif_orientation orientation = heif_orientation_normal;
    int bits = 8;
    bool lossless = false;
    bool premultiplied = false;
    // nclx colours, when set
    int primaries = 0;
    int transfer = 0;
    Bytes icc;
    // libheif puts an odd-sized picture into a one-tile grid that crops it.
    bool gridForOddSizes = false;
};

// A HEIF of the bitmap's pixels (straight ARGB; at more bits each sample is scaled up).
Bytes MakeHeif(const imaging::Bitmap& picture, const HeifLayout& layout);

struct AvifLayout {
    int depth = 8;
    bool premultiplied = false;
    Bytes icc;
    avifColorPrimaries primaries = AVIF_COLOR_PRIMARIES_BT709;
    avifTransferCharacteristics transfer = AVIF_TRANSFER_CHARACTERISTICS_SRGB;
    avifPixelFormat format = AVIF_PIXEL_FORMAT_YUV444;
    // A grid of two side by side halves.
    bool grid = false;
    // More frames after the first: an image sequence.
    int frames = 1;
};

// An AVIF whose sample c of pixel (x, y) is `sample(x, y, c)` (red, green, blue, alpha at
// `depth` bits), stored as given: premultiplied when the layout says so. Lossless (identity
// matrix, quantizer 0) at 4:4:4; other formats are lossy only in their chroma.
Bytes MakeAvif(int width, int height, const std::function<int(int, int, int)>& sample,
               const AvifLayout& layout);

// ---- Files taken apart and put together ---------------------------------------------------

struct Property {
    std::string type;
    Bytes body;
    // Transformative properties must be, and decoders want theirs to be.
    bool essential = true;
};

struct Item {
    std::uint32_t id = 0;
    std::string type; // hvc1, av01, grid, iovl, Exif, ...
    // The item's data as the pieces its extents name, in order.
    std::vector<Bytes> extents;
    bool inIdat = false;
    // In the order they apply.
    std::vector<Property> properties;

    const Property* Find(const std::string& propertyType) const;
    Property* Find(const std::string& propertyType);
    // All the extents as one.
    Bytes Data() const;
};

struct Reference {
    std::string type; // dimg, auxl, thmb, cdsc, prem
    std::uint32_t from = 0;
    std::vector<std::uint32_t> to;
};

struct HeifFile {
    std::string majorBrand = "heic";
    std::vector<std::string> brands = {"mif1", "heic"};
    std::uint32_t primary = 1;
    std::vector<Item> items;
    std::vector<Reference> references;
    Item* Find(std::uint32_t id);
    const Item* Find(std::uint32_t id) const;
    // The alpha item of the primary picture, or null.
    Item* Alpha();

    Bytes Write() const;
};

// A file made by libheif or libavif taken apart: every item with its data as one extent,
// its properties in order, its references. Boxes beside ftyp, meta and mdat are left out.
HeifFile Read(const Bytes& file);

// Property bodies.
Bytes Ispe(std::uint32_t width, std::uint32_t height);
Bytes Irot(int anticlockwiseQuarters);
Bytes Imir(int axis);
// A clean aperture of width x height, its centre offset from the picture's by (dx, dy),
// each a fraction over `denominator`.
Bytes Clap(std::int32_t width, std::int32_t height, std::int32_t dx, std::int32_t dy,
           std::uint32_t denominator = 1);
// A grid's description.
Bytes GridDescription(int rows, int columns, std::uint32_t width, std::uint32_t height,
                      bool wide = false);
// An overlay's description: a transparent background and an offset for each picture.
Bytes OverlayDescription(std::uint32_t width, std::uint32_t height,
                         const std::vector<std::pair<std::int32_t, std::int32_t>>& offsets);

// The big-endian four bytes of a value.
void PutBe32(Bytes& out, std::uint32_t value);

} // namespace mistrand::heiffiles
