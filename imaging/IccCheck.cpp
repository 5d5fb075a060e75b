#include "imaging/IccCheck.h"

#include "imaging/FourCc.h"

#include <iterator>

namespace mistrand::imaging {

namespace {

constexpr std::uint32_t Signature(const char (&text)[5]) {
    return std::uint32_t{static_cast<std::uint8_t>(text[0])} << 24 |
           std::uint32_t{static_cast<std::uint8_t>(text[1])} << 16 |
           std::uint32_t{static_cast<std::uint8_t>(text[2])} << 8 |
           static_cast<std::uint8_t>(text[3]);
}

// The most channels a table or element may have: fifteen colorants, the most the ICC
// format (and little CMS's tables) know.
constexpr std::uint32_t kMaxChannels = 15;

// Part of a profile: a tag or a piece of one. Every read is of a field proved to lie inside.
class Piece {
public:
    explicit Piece(std::span<const std::uint8_t> bytes) : m_bytes(bytes) {}

    std::uint64_t Size() const { return m_bytes.size(); }
    // Whether `length` bytes from `offset` lie inside (computed in 64 bits: no field of
    // 32 bits can overflow it).
    bool Has(std::uint64_t offset, std::uint64_t length) const {
        return offset <= m_bytes.size() && length <= m_bytes.size() - offset;
    }
    Piece Sub(std::uint64_t offset, std::uint64_t length) const {
        return Piece(
            m_bytes.subspan(static_cast<std::size_t>(offset), static_cast<std::size_t>(length)));
    }
    std::uint32_t U8(std::uint64_t at) const { return m_bytes[static_cast<std::size_t>(at)]; }
    std::uint32_t U16(std::uint64_t at) const { return U8(at) << 8 | U8(at + 1); }
    std::uint32_t U32(std::uint64_t at) const { return U16(at) << 16 | U16(at + 2); }

private:
    std::span<const std::uint8_t> m_bytes;
};

// What failed; empty while everything holds.
using Failure = std::string;

bool ChannelsAreSane(std::uint32_t channels) {
    return channels >= 1 && channels <= kMaxChannels;
}

// The number of points of a table on `inputs` inputs, input i having size(i) points, or
// `limit` + 1 when it has more: a table of 255 points on each of fifteen inputs has more
// than 2^64.
template <class Size>
std::uint64_t GridPoints(std::uint32_t inputs, std::uint64_t limit, Size size) {
    std::uint64_t points = 1;
    for (std::uint32_t i = 0; i < inputs; ++i) {
        points *= size(i);
        if (points > limit) {
            return limit + 1;
        }
    }
    return points;
}

// The channels of a table or a chain: empty when both counts are sane.
Failure CheckChannels(std::uint32_t inputs, std::uint32_t outputs) {
    if (ChannelsAreSane(inputs) && ChannelsAreSane(outputs)) {
        return {};
    }
    return "it has " + std::to_string(inputs) + " inputs and " + std::to_string(outputs) +
           " outputs";
}

// The bytes a curve (curv or para) at `at` takes, padded to four as curves in a sequence
// are: 0 when its table or parameters do not lie inside, kNoCurve when it is no such curve.
constexpr std::uint64_t kNoCurve = ~std::uint64_t{0};

std::uint64_t CurveBytes(Piece piece, std::uint64_t at) {
    if (!piece.Has(at, 12)) {
        return piece.Has(at, 4) ? kNoCurve : 0;
    }
    std::uint64_t bytes = 0;
    const std::uint32_t type = piece.U32(at);
    if (type == Signature("curv")) {
        bytes = 12 + std::uint64_t{2} * piece.U32(at + 8);
    } else if (type == Signature("para")) {
        constexpr std::uint32_t kParameters[] = {1, 3, 4, 5, 7};
        const std::uint32_t function = piece.U16(at + 8);
        if (function >= std::size(kParameters)) {
            return kNoCurve;
        }
        bytes = 12 + 4 * kParameters[function];
    } else {
        return kNoCurve;
    }
    if (!piece.Has(at, bytes)) {
        return 0;
    }
    return (bytes + 3) & ~std::uint64_t{3};
}

// A sequence of curves. Only their extents matter here: little CMS refuses a set that
// holds something other than curves when it reads it, at no cost (some real profiles
// have such sets in tags they never need), and a curve's table is limited by little CMS
// to 65,530 entries.
Failure CheckCurves(Piece tag, std::uint64_t at, std::uint32_t count, const char* which) {
    for (std::uint32_t i = 0; i < count; ++i) {
        const std::uint64_t bytes = CurveBytes(tag, at);
        if (bytes == kNoCurve) {
            return {};
        }
        if (bytes == 0) {
            return std::string("its ") + which + " curve " + std::to_string(i) +
                   " does not lie inside it";
        }
        at += bytes;
    }
    return {};
}

// lut8 and lut16: a matrix, input tables, one table of grid^inputs points, output tables.
Failure CheckLut(Piece tag, bool sixteen) {
    const std::uint64_t header = sixteen ? 52 : 48;
    if (!tag.Has(0, header)) {
        return "it is shorter than its header";
    }
    const std::uint32_t inputs = tag.U8(8);
    const std::uint32_t outputs = tag.U8(9);
    if (Failure failure = CheckChannels(inputs, outputs); !failure.empty()) {
        return failure;
    }
    const std::uint64_t sample = sixteen ? 2 : 1;
    const std::uint64_t inputEntries = sixteen ? tag.U16(48) : 256;
    const std::uint64_t outputEntries = sixteen ? tag.U16(50) : 256;
    const std::uint32_t grid = tag.U8(10);
    const std::uint64_t points =
        GridPoints(inputs, tag.Size(), [grid](std::uint32_t) { return grid; });
    const std::uint64_t needed =
        header + sample * (inputs * inputEntries + points * outputs + outputs * outputEntries);
    if (needed > tag.Size()) {
        return "its tables of a grid of " + std::to_string(grid) + " points on " +
               std::to_string(inputs) + " inputs need more than its " + std::to_string(tag.Size()) +
               " bytes";
    }
    return {};
}

// lutAtoB and lutBtoA: up to three sets of curves, a matrix and a table, each found at an
// offset from the tag's start.
Failure CheckLutAB(Piece tag, bool aToB) {
    if (!tag.Has(0, 32)) {
        return "it is shorter than its header";
    }
    const std::uint32_t inputs = tag.U8(8);
    const std::uint32_t outputs = tag.U8(9);
    if (Failure failure = CheckChannels(inputs, outputs); !failure.empty()) {
        return failure;
    }
    const std::uint32_t bCurves = tag.U32(12);
    const std::uint32_t matrix = tag.U32(16);
    const std::uint32_t mCurves = tag.U32(20);
    const std::uint32_t clut = tag.U32(24);
    const std::uint32_t aCurves = tag.U32(28);
    // A to B: A curves on the inputs, the table, then M curves, matrix and B curves on the
    // outputs. B to A the other way round.
    const std::uint32_t inputSide = aToB ? inputs : outputs;
    const std::uint32_t outputSide = aToB ? outputs : inputs;
    const struct {
        std::uint32_t offset;
        std::uint32_t count;
        const char* name;
    } curves[] = {
        {aCurves, inputSide, "A"}, {mCurves, outputSide, "M"}, {bCurves, outputSide, "B"}};
    for (const auto& set : curves) {
        if (set.offset != 0) {
            if (Failure failure = CheckCurves(tag, set.offset, set.count, set.name);
                !failure.empty()) {
                return failure;
            }
        }
    }
    if (matrix != 0 && !tag.Has(matrix, 48)) {
        return "its matrix does not lie inside it";
    }
    if (clut != 0) {
        if (!tag.Has(clut, 20)) {
            return "its table's header does not lie inside it";
        }
        const std::uint32_t precision = tag.U8(clut + 16);
        if (precision != 1 && precision != 2) {
            return "its table has samples of " + std::to_string(precision) + " bytes";
        }
        const std::uint64_t points = GridPoints(
            inputs, tag.Size(), [&tag, clut](std::uint32_t i) { return tag.U8(clut + i); });
        if (!tag.Has(clut + 20, points * outputs * precision)) {
            return "its table's grid needs more than its " + std::to_string(tag.Size()) + " bytes";
        }
    }
    return {};
}

// A segmented curve (curf) of a curve-set element: break points, then each segment a
// formula (parf) or samples (samf). `work` grows by its segments.
Failure CheckSegmentedCurve(Piece curve, std::uint64_t& work) {
    if (!curve.Has(0, 12) || curve.U32(0) != Signature("curf")) {
        return "a curve of a curve set is no segmented curve";
    }
    const std::uint32_t segments = curve.U16(8);
    if (segments == 0 || segments > kMaxCurveSegments) {
        return "a curve has " + std::to_string(segments) + " segments";
    }
    std::uint64_t at = 12 + std::uint64_t{4} * (segments - 1); // after the break points
    for (std::uint32_t s = 0; s < segments; ++s) {
        if (!curve.Has(at, 12)) {
            return "a curve's segment does not lie inside it";
        }
        const std::uint32_t type = curve.U32(at);
        std::uint64_t bytes = 0;
        if (type == Signature("parf")) {
            constexpr std::uint32_t kParameters[] = {4, 5, 5};
            const std::uint32_t function = curve.U16(at + 8);
            if (function >= std::size(kParameters)) {
                return "a curve's segment has formula " + std::to_string(function);
            }
            bytes = 12 + 4 * kParameters[function];
        } else if (type == Signature("samf")) {
            bytes = 12 + std::uint64_t{4} * curve.U32(at + 8);
        } else {
            return "a curve's segment is of an unknown kind";
        }
        if (!curve.Has(at, bytes)) {
            return "a curve's segment does not lie inside it";
        }
        at += bytes;
    }
    work += segments;
    return {};
}

// One element of a multiProcessElements chain; `work` grows by what running it costs.
Failure CheckProcessElement(Piece element, std::uint32_t inputs, std::uint32_t outputs,
                            std::uint64_t& work) {
    const std::uint32_t type = element.U32(0);
    if (type == Signature("cvst")) {
        if (inputs != outputs || !element.Has(12, std::uint64_t{8} * inputs)) {
            return "a curve set does not lie inside its element";
        }
        for (std::uint32_t c = 0; c < inputs; ++c) {
            const std::uint32_t offset = element.U32(12 + 8 * c);
            const std::uint32_t size = element.U32(16 + 8 * c);
            if (!element.Has(offset, size)) {
                return "a curve of a curve set does not lie inside its element";
            }
            if (Failure failure = CheckSegmentedCurve(element.Sub(offset, size), work);
                !failure.empty()) {
                return failure;
            }
        }
        return {};
    }
    if (type == Signature("matf")) {
        const std::uint64_t entries = std::uint64_t{inputs} * outputs + outputs;
        if (!element.Has(12, 4 * entries)) {
            return "a matrix does not lie inside its element";
        }
        work += entries;
        return {};
    }
    if (type == Signature("clut")) {
        if (!element.Has(12, 16)) {
            return "a table's header does not lie inside its element";
        }
        const std::uint64_t points = GridPoints(
            inputs, element.Size(), [&element](std::uint32_t i) { return element.U8(12 + i); });
        if (!element.Has(28, points * outputs * 4)) {
            return "a table's grid needs more than its element's " +
                   std::to_string(element.Size()) + " bytes";
        }
        // Interpolation reads the corners around each colour: two per input.
        work += (std::uint64_t{1} << inputs) * outputs;
        return {};
    }
    return "an element of an unknown kind, " + detail::FourCcText(type);
}

Failure CheckProcessElements(Piece tag) {
    if (!tag.Has(0, 16)) {
        return "it is shorter than its header";
    }
    const std::uint32_t inputs = tag.U16(8);
    const std::uint32_t outputs = tag.U16(10);
    const std::uint32_t count = tag.U32(12);
    if (Failure failure = CheckChannels(inputs, outputs); !failure.empty()) {
        return failure;
    }
    if (count == 0 || count > kMaxProcessElements) {
        return "it chains " + std::to_string(count) + " elements";
    }
    const std::uint64_t tableEnd = 16 + std::uint64_t{8} * count;
    if (!tag.Has(0, tableEnd)) {
        return "its table of elements does not lie inside it";
    }
    std::uint32_t channels = inputs;
    std::uint64_t work = 0;
    std::uint64_t elementBytes = 0;
    for (std::uint32_t i = 0; i < count; ++i) {
        const std::uint32_t offset = tag.U32(16 + 8 * i);
        const std::uint32_t size = tag.U32(20 + 8 * i);
        if (offset < tableEnd || size < 12 || !tag.Has(offset, size)) {
            return "its element " + std::to_string(i) + " does not lie inside it";
        }
        // Little CMS reads an element once for every time the table lists it: elements
        // that share their bytes would multiply what a small tag costs. Real profiles
        // never share them.
        elementBytes += size;
        if (elementBytes > tag.Size() - tableEnd) {
            return "its elements share their bytes";
        }
        const Piece element = tag.Sub(offset, size);
        const std::uint32_t type = element.U32(0);
        ++work;
        // Little CMS skips the colour-appearance markers; they change no channel.
        if (type == Signature("bACS") || type == Signature("eACS")) {
            continue;
        }
        const std::uint32_t elementInputs = element.U16(8);
        const std::uint32_t elementOutputs = element.U16(10);
        if (elementInputs != channels || !ChannelsAreSane(elementOutputs)) {
            return "its element " + std::to_string(i) + " takes " + std::to_string(elementInputs) +
                   " channels where " + std::to_string(channels) + " come";
        }
        if (Failure failure = CheckProcessElement(element, elementInputs, elementOutputs, work);
            !failure.empty()) {
            return failure;
        }
        if (work > kMaxProcessWork) {
            return "running its elements costs more than " + std::to_string(kMaxProcessWork) +
                   " multiplications a colour";
        }
        channels = elementOutputs;
    }
    if (channels != outputs) {
        return "its elements end with " + std::to_string(channels) + " channels, not " +
               std::to_string(outputs);
    }
    return {};
}

Failure CheckTag(Piece tag) {
    if (!tag.Has(0, 4)) {
        return {}; // no type: little CMS refuses to read it, at no cost
    }
    const std::uint32_t type = tag.U32(0);
    if (type == Signature("mft1")) {
        return CheckLut(tag, false);
    }
    if (type == Signature("mft2")) {
        return CheckLut(tag, true);
    }
    if (type == Signature("mAB ")) {
        return CheckLutAB(tag, true);
    }
    if (type == Signature("mBA ")) {
        return CheckLutAB(tag, false);
    }
    if (type == Signature("mpet")) {
        return CheckProcessElements(tag);
    }
    if (type == Signature("curv") || type == Signature("para")) {
        return CurveBytes(tag, 0) == 0 ? "its curve does not lie inside it" : Failure{};
    }
    return {};
}

} // namespace

bool IccStructureHolds(std::span<const std::uint8_t> icc, std::string& reason) {
    const auto fail = [&reason](std::string why) {
        reason = std::move(why);
        return false;
    };
    constexpr std::uint64_t kHeader = 128;
    if (icc.size() < kHeader + 4) {
        return fail("shorter than a header and a tag count");
    }
    const std::uint64_t declared = Piece(icc).U32(0);
    if (declared < kHeader + 4 || declared > icc.size()) {
        return fail("its header says " + std::to_string(declared) + " bytes, of " +
                    std::to_string(icc.size()));
    }
    const Piece profile(icc.first(static_cast<std::size_t>(declared)));
    const std::uint32_t count = profile.U32(kHeader);
    if (count > kMaxIccTags || !profile.Has(kHeader + 4, std::uint64_t{12} * count)) {
        return fail("its table of " + std::to_string(count) + " tags");
    }
    for (std::uint32_t i = 0; i < count; ++i) {
        const std::uint64_t entry = kHeader + 4 + std::uint64_t{12} * i;
        const std::uint32_t signature = profile.U32(entry);
        const std::uint32_t offset = profile.U32(entry + 4);
        const std::uint32_t size = profile.U32(entry + 8);
        if (!profile.Has(offset, size)) {
            return fail("tag " + detail::FourCcText(signature) +
                        " does not lie inside the profile");
        }
        if (Failure failure = CheckTag(profile.Sub(offset, size)); !failure.empty()) {
            return fail("tag " + detail::FourCcText(signature) + ": " + failure);
        }
    }
    return true;
}

} // namespace mistrand::imaging
