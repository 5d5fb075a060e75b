// What a HEIF-family file claims, checked before libheif or libavif parse it.
//
// Both libraries reserve memory and spend time on what the headers claim before the data
// proves it, and both trust some claims more than they should: libheif makes a grid's or an
// overlay's whole canvas at the size its description claims before it decodes a tile, sizes
// a decoded frame by its stream's parameter sets whatever the ispe says, and decodes a tile
// once for every reference to it; libavif 0.11 reads a decoded frame as far as its ispe
// says. So every claim they will act on is read here first, from the same bytes they will
// read (an item's data assembled from all its extents, in the file or in idat), and a file
// whose claims disagree is refused with what was wrong. Anything this does not understand
// is left to the libraries, which refuse it themselves.

#include "imaging/CodecBackends.h"
#include "imaging/CodedStream.h"
#include "imaging/HeifMeta.h"

#include <algorithm>
#include <set>
#include <string>
#include <vector>

namespace mistrand::imaging::detail {

namespace {

constexpr std::uint64_t kMaxSide = kMaxHeifSide;
// How many frames one picture's data may hold: a still picture is one, a layered one up
// to four. More would be decoded, each, for nothing.
constexpr std::uint64_t kMaxFramesPerPicture = 4;
// Derived pictures within derived pictures: an overlay of grids is as deep as files go.
constexpr int kMaxDepth = 2;

bool Fits(const FrameSize& size) {
    return size.width <= kMaxSide && size.height <= kMaxSide &&
           IsAcceptableSize(static_cast<std::int64_t>(size.width),
                            static_cast<std::int64_t>(size.height));
}

std::string Pixels(const FrameSize& size) {
    return std::to_string(size.width) + " x " + std::to_string(size.height);
}

// Why a claimed size is refused: no pixels at all, or beyond a limit.
std::string Refusal(const std::string& format, const FrameSize& size) {
    if (size.width == 0 || size.height == 0) {
        return "damaged " + format + ": it claims a picture of " + Pixels(size) + " pixels";
    }
    if (size.width > kMaxSide || size.height > kMaxSide) {
        return "the " + format + " claims " + Pixels(size) +
               " pixels, wider or taller than the limit of " + std::to_string(kMaxSide);
    }
    return "the " + format + " claims " + Pixels(size) + " pixels, more than the limit of " +
           std::to_string(kMaxPixelCount);
}

FrameSize Turned(const FrameSize& size) {
    return {size.height, size.width};
}

// Whether an HEVC frame is its picture padded by an encoder: libheif's x265 plugin codes
// small pictures at 64 x 64 at least, and libheif crops the decoded frame to the ispe. Up to
// the next multiple of 64 (HEVC's largest coding block) on each side: never more work than a
// row and a column of blocks.
bool Padded(const FrameSize& frame, const FrameSize& picture) {
    const auto fits = [](std::uint64_t coded, std::uint64_t shown) {
        constexpr std::uint64_t kBlock = 64;
        return coded >= shown && coded <= std::max(kBlock, (shown + kBlock - 1) / kBlock * kBlock);
    };
    return fits(frame.width, picture.width) && fits(frame.height, picture.height);
}

// A picture's size as its header claims it (its ispe, a canvas), and as the decoder will
// make it (a coded frame may be padded), which its clean aperture is taken from.
struct PictureSize {
    FrameSize claimed;
    FrameSize decoded;
};

// A grid's or an overlay's description: its canvas, its cells and its offsets.
struct Derivation {
    FrameSize canvas;
    std::uint64_t rows = 0;
    std::uint64_t columns = 0;
    std::uint64_t offsets = 0; // overlays: how many pictures it places
};

class Checker {
public:
    Checker(const HeifMeta& meta, std::string format, std::uint64_t fileSize, std::string& why)
        : m_meta(meta), m_format(std::move(format)), m_dataBudget(2 * fileSize), m_why(why) {}

    bool transposed = false;

    bool Damaged(const std::string& what) {
        m_why = "damaged " + m_format + ": " + what;
        return false;
    }
    bool Unsupported(const std::string& what) {
        m_why = "unsupported " + m_format + ": " + what;
        return false;
    }

    std::optional<FrameSize> Extent(std::uint32_t id) const {
        const std::optional<Property> ispe = m_meta.PropertyOf(id, FourCc("ispe"));
        if (!ispe) {
            return std::nullopt;
        }
        Fields f(ispe->body);
        f.Read(4); // version and flags
        FrameSize size;
        size.width = f.Read(4);
        size.height = f.Read(4);
        return f.ok ? std::optional<FrameSize>(size) : std::nullopt;
    }

    // Checks a picture the libraries will decode and everything it is made of; its size.
    bool CheckPicture(std::uint32_t id, int depth, PictureSize& size) {
        if (!m_checking.insert(id).second) {
            return Damaged("picture " + std::to_string(id) + " is made of itself");
        }
        const bool ok = CheckPictureOnce(id, depth, size);
        m_checking.erase(id);
        return ok;
    }

private:
    bool CheckPictureOnce(std::uint32_t id, int depth, PictureSize& size) {
        const std::optional<std::uint32_t> type = m_meta.TypeOf(id);
        if (!type) {
            return Damaged("it does not describe picture " + std::to_string(id));
        }
        const std::optional<FrameSize> extent = Extent(id);
        if (extent && !Fits(*extent)) {
            m_why = Refusal(m_format, *extent);
            return false;
        }
        if (*type == FourCc("hvc1") || *type == FourCc("av01")) {
            if (!extent) {
                return Damaged("picture " + std::to_string(id) + " gives no size");
            }
            size.claimed = *extent;
            return CheckCoded(id, *type == FourCc("hvc1"), *extent, size.decoded);
        }
        if (*type != FourCc("grid") && *type != FourCc("iovl") && *type != FourCc("iden")) {
            return Unsupported("a picture coded as '" + FourCcText(*type) + "'");
        }
        if (depth >= kMaxDepth) {
            return Unsupported("pictures derived from derived pictures, too deep");
        }
        const std::vector<std::uint32_t> parts = m_meta.References(id, FourCc("dimg"));
        if (std::set<std::uint32_t>(parts.begin(), parts.end()).size() != parts.size()) {
            // Each reference is decoded again: one tile named a thousand times is a thousand
            // decodes of it.
            return Damaged("a picture names one of its parts twice");
        }
        if (*type == FourCc("iden")) {
            if (parts.size() != 1) {
                return Damaged("a derived picture has " + std::to_string(parts.size()) +
                               " sources instead of one");
            }
            return CheckPicture(parts[0], depth + 1, size);
        }
        Derivation derivation;
        if (!ReadDerivation(id, *type, derivation)) {
            return false;
        }
        size.claimed = size.decoded = derivation.canvas;
        if (!Fits(derivation.canvas)) {
            m_why = Refusal(m_format, derivation.canvas);
            return false;
        }
        return *type == FourCc("grid") ? CheckGrid(derivation, parts, depth)
                                       : CheckOverlay(derivation, parts, depth);
    }

    bool Data(std::uint32_t id, ItemData& data) {
        switch (m_meta.DataOf(id, data)) {
        case HeifMeta::DataState::Missing:
            return Damaged("picture " + std::to_string(id) + " has no data");
        case HeifMeta::DataState::Elsewhere:
            return Unsupported("picture " + std::to_string(id) + " has its data elsewhere");
        case HeifMeta::DataState::OutsideFile:
            return Damaged("it ends before its picture's data");
        case HeifMeta::DataState::Found:
            break;
        }
        // Pictures whose data overlap cost more than the file; libheif copies each.
        if (data.Size() > m_dataBudget) {
            return Damaged("its pictures claim more data than the file holds");
        }
        m_dataBudget -= data.Size();
        return true;
    }

    bool CheckCoded(std::uint32_t id, bool hevc, const FrameSize& extent, FrameSize& decoded) {
        ItemData data;
        if (!Data(id, data)) {
            return false;
        }
        const std::optional<Property> config =
            m_meta.PropertyOf(id, hevc ? FourCc("hvcC") : FourCc("av1C"));
        const std::span<const std::uint8_t> configBytes =
            config ? config->body : std::span<const std::uint8_t>();
        CodedStream stream;
        std::string what;
        if (!(hevc ? ReadHevcStream(configBytes, data, stream, what)
                   : ReadAv1Stream(configBytes, data, stream, what))) {
            return Damaged(what);
        }
        if (stream.sizes.empty()) {
            return Damaged(hevc ? "a picture's data has no sequence parameter set"
                                : "a picture's data has no sequence header");
        }
        if (stream.frames > kMaxFramesPerPicture) {
            return Damaged("a picture's data holds " + std::to_string(stream.frames) + " frames");
        }
        decoded = stream.sizes.front();
        for (const FrameSize& frame : stream.sizes) {
            if (frame == extent || (hevc && Padded(frame, extent))) {
                continue;
            }
            // libheif 1.15 writes a turned picture's ispe turned as well: it reads its own
            // files by the frame's size; libavif cannot (see DecodeAvif).
            if (frame == Turned(extent)) {
                transposed = true;
                continue;
            }
            return Damaged("a picture of " + Pixels(extent) + " pixels holds a frame of " +
                           Pixels(frame));
        }
        return true;
    }

    bool ReadDerivation(std::uint32_t id, std::uint32_t type, Derivation& derivation) {
        ItemData data;
        if (!Data(id, data)) {
            return false;
        }
        // The description is small; its offsets are read only as far as they are needed.
        constexpr std::size_t kMaxDescription = 1 << 20;
        const std::vector<std::uint8_t> bytes = data.Copy(0, kMaxDescription);
        const bool grid = type == FourCc("grid");
        Fields f(bytes);
        const auto version = f.Read(1);
        const bool wide = (f.Read(1) & 1) != 0;
        if (grid) {
            derivation.rows = f.Read(1) + 1;
            derivation.columns = f.Read(1) + 1;
        } else {
            f.Read(8); // the background colour
        }
        derivation.canvas.width = f.Read(wide ? 4 : 2);
        derivation.canvas.height = f.Read(wide ? 4 : 2);
        if (!f.ok) {
            return Damaged(std::string("the description of its ") + (grid ? "grid" : "overlay") +
                           " is cut short");
        }
        if (version != 0) {
            return Unsupported(std::string("a ") + (grid ? "grid" : "overlay") +
                               " description of version " + std::to_string(version));
        }
        derivation.offsets = f.Left() / (wide ? 8 : 4);
        return true;
    }

    bool CheckGrid(const Derivation& grid, const std::vector<std::uint32_t>& tiles, int depth) {
        if (tiles.size() != grid.rows * grid.columns) {
            return Damaged("its grid of " + std::to_string(grid.columns) + " x " +
                           std::to_string(grid.rows) + " tiles names " +
                           std::to_string(tiles.size()));
        }
        std::optional<FrameSize> tileSize;
        for (const std::uint32_t tile : tiles) {
            const std::optional<std::uint32_t> type = m_meta.TypeOf(tile);
            if (type && *type != FourCc("hvc1") && *type != FourCc("av01")) {
                return Unsupported("a grid of derived pictures");
            }
            PictureSize size;
            if (!CheckPicture(tile, depth + 1, size)) {
                return false;
            }
            if (tileSize && size.claimed != *tileSize) {
                return Damaged("the tiles of its grid are not all of one size");
            }
            tileSize = size.claimed;
        }
        // The tiles cover the canvas, and none lies wholly outside it.
        const auto covers = [](std::uint64_t tile, std::uint64_t count, std::uint64_t canvas) {
            return tile * count >= canvas && tile * (count - 1) < canvas;
        };
        if (!covers(tileSize->width, grid.columns, grid.canvas.width) ||
            !covers(tileSize->height, grid.rows, grid.canvas.height)) {
            return Damaged("its grid of " + std::to_string(grid.columns) + " x " +
                           std::to_string(grid.rows) + " tiles of " + Pixels(*tileSize) +
                           " pixels does not fit its canvas of " + Pixels(grid.canvas));
        }
        return true;
    }

    bool CheckOverlay(const Derivation& overlay, const std::vector<std::uint32_t>& parts,
                      int depth) {
        if (parts.empty() || overlay.offsets < parts.size()) {
            return Damaged("its overlay places " + std::to_string(overlay.offsets) + " of " +
                           std::to_string(parts.size()) + " pictures");
        }
        std::uint64_t pixels = 0;
        for (const std::uint32_t part : parts) {
            PictureSize size;
            if (!CheckPicture(part, depth + 1, size)) {
                return false;
            }
            // Every part is decoded whole, wherever it lands.
            pixels += size.decoded.width * size.decoded.height;
            if (pixels > static_cast<std::uint64_t>(kMaxPixelCount)) {
                return Damaged("its overlay's pictures add up to more than " +
                               std::to_string(kMaxPixelCount) + " pixels");
            }
        }
        return true;
    }

    const HeifMeta& m_meta;
    std::string m_format;
    std::uint64_t m_dataBudget;
    std::string& m_why;
    std::set<std::uint32_t> m_checking;
};

bool IsAlpha(const HeifMeta& meta, std::uint32_t id) {
    const std::optional<Property> auxC = meta.PropertyOf(id, FourCc("auxC"));
    if (!auxC || auxC->body.size() < 4) {
        return false;
    }
    const std::string type(reinterpret_cast<const char*>(auxC->body.data()) + 4,
                           std::find(auxC->body.begin() + 4, auxC->body.end(), 0) -
                               (auxC->body.begin() + 4));
    return type == "urn:mpeg:mpegB:cicp:systems:auxiliary:alpha" ||
           type == "urn:mpeg:hevc:2015:auxid:1" || type == "urn:mpeg:avc:2015:auxid:1";
}

// Whether the clean aperture of `clap` lies within a picture of `size`: its left edge is
// the horizontal offset plus half of what it leaves out, in exact fractions.
bool ApertureFits(std::span<const std::uint8_t> clap, const FrameSize& size, bool& cut) {
    Fields f(clap);
    const auto read = [&f] { return static_cast<__int128>(f.Read(4)); };
    const auto readSigned = [&f] {
        return static_cast<__int128>(
            static_cast<std::int32_t>(static_cast<std::uint32_t>(f.Read(4))));
    };
    const __int128 widthN = read();
    const __int128 widthD = read();
    const __int128 heightN = read();
    const __int128 heightD = read();
    const __int128 horizontalN = readSigned();
    const __int128 horizontalD = read();
    const __int128 verticalN = readSigned();
    const __int128 verticalD = read();
    cut = !f.ok;
    if (cut || widthD == 0 || heightD == 0 || horizontalD == 0 || verticalD == 0 ||
        widthN < widthD || heightN < heightD) {
        return false;
    }
    // left = o + (W - c) / 2 >= 0 and left + c <= W, with o = a / b and c = n / d.
    const auto fits = [](__int128 a, __int128 b, __int128 n, __int128 d, __int128 whole) {
        const __int128 twiceLeft = 2 * a * d + b * (whole * d - n); // over b * d
        return twiceLeft >= 0 && twiceLeft + 2 * b * n <= 2 * b * d * whole;
    };
    return fits(horizontalN, horizontalD, widthN, widthD, static_cast<__int128>(size.width)) &&
           fits(verticalN, verticalD, heightN, heightD, static_cast<__int128>(size.height));
}

// The primary picture's clean aperture, turns and mirrors, in the order they apply; each
// read and the aperture checked against the picture as it is at that point.
bool ReadTransforms(const HeifMeta& meta, std::uint32_t primary, FrameSize size, Checker& checker,
                    std::vector<HeifTransform>& transforms) {
    for (const Property& property : meta.PropertiesOf(primary)) {
        HeifTransform transform;
        if (property.type == FourCc("clap")) {
            bool cut = false;
            if (!ApertureFits(property.body, size, cut)) {
                return checker.Damaged(cut ? "its clean aperture box is cut short"
                                           : "its clean aperture lies outside its picture");
            }
            transform.kind = HeifTransform::Kind::CleanAperture;
        } else if (property.type == FourCc("irot") || property.type == FourCc("imir")) {
            if (property.body.empty()) {
                return checker.Damaged("its '" + FourCcText(property.type) + "' box is cut short");
            }
            const bool rotation = property.type == FourCc("irot");
            transform.kind = rotation ? HeifTransform::Kind::Rotation : HeifTransform::Kind::Mirror;
            transform.value = property.body[0] & (rotation ? 3 : 1);
            if (rotation && transform.value % 2 != 0) {
                size = Turned(size);
            }
        } else {
            continue;
        }
        transforms.push_back(transform);
    }
    return true;
}

bool HasTopLevelBox(std::span<const std::uint8_t> file, std::uint32_t wanted) {
    Boxes top(file);
    std::uint32_t type = 0;
    std::span<const std::uint8_t> body;
    while (top.Next(type, body)) {
        if (type == wanted) {
            return true;
        }
    }
    return false;
}

} // namespace

bool CheckHeifFile(std::span<const std::uint8_t> file, const char* format, HeifFacts& facts,
                   std::string& why) {
    const HeifMeta meta(file);
    Checker checker(meta, format, file.size(), why);
    if (!meta.Found()) {
        // Only a sequence's tracks, which are not read: the libraries would play them.
        if (HasTopLevelBox(file, FourCc("moov"))) {
            return checker.Unsupported("a sequence of pictures without a still picture");
        }
        return checker.Damaged("it has no 'meta' box, or it is cut short");
    }
    if (!meta.Damage().empty()) {
        return checker.Damaged(meta.Damage());
    }
    const std::optional<std::uint32_t> primary = meta.Primary();
    if (!primary) {
        return checker.Damaged("it names no primary picture");
    }
    PictureSize size;
    if (!checker.CheckPicture(*primary, 0, size)) {
        return false;
    }
    for (const std::uint32_t alpha : meta.ReferencedBy(*primary, FourCc("auxl"))) {
        if (!IsAlpha(meta, alpha)) {
            continue;
        }
        PictureSize alphaSize;
        if (!checker.CheckPicture(alpha, 0, alphaSize)) {
            return false;
        }
        if (alphaSize.claimed != size.claimed && alphaSize.claimed != Turned(size.claimed)) {
            return checker.Unsupported("its alpha is " + Pixels(alphaSize.claimed) +
                                       " pixels, its picture " + Pixels(size.claimed));
        }
    }
    facts.transforms.clear();
    if (!ReadTransforms(meta, *primary, size.decoded, checker, facts.transforms)) {
        return false;
    }
    facts.transposed = checker.transposed;
    return true;
}

} // namespace mistrand::imaging::detail
