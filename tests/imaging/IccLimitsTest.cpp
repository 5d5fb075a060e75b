// Colour profiles cost bounded time and memory: a profile whose tables claim more than its
// bytes hold, or whose chain of processing elements is longer or costlier than any real
// profile's, is dropped before little CMS reads it (the picture still opens), and every
// real profile is still kept.

#include "imaging/Codec.h"
#include "imaging/ColorProfile.h"
#include "imaging/IccCheck.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <map>
#include <thread>

using namespace mistrand;

namespace {

namespace fs = std::filesystem;
using imaging::ColorModel;
using imaging::ColorProfile;
using Bytes = std::vector<std::uint8_t>;

// ---- Profiles made field by field ---------------------------------------------------------

void Put16(Bytes& out, std::uint32_t v) {
    // The high byte goes first, as ICC profiles store their numbers big-endian. Anything above 16
    // bits is dropped without a check: 0x12345 is written as 23 45.
    out.push_back(static_cast<std::uint8_t>(v >> 8));
    out.push_back(static_cast<std::uint8_t>(v));
}

void Put32(Bytes& out, std::uint32_t v) {
    Put16(out, v >> 16);
    Put16(out, v & 0xFFFF);
}

void PutText(Bytes& out, const char* four) {
    // Exactly four bytes are copied and no terminator, so a shorter signature must be filled with
    // spaces by the caller, as "mAB " is.
    out.insert(out.end(), four, four + 4);
}

void PutFloat(Bytes& out, float v) {
    // The float's bits are copied rather than its value converted: 1.0f is written as 3F 80 00 00.
    std::uint32_t bits = 0;
    std::memcpy(&bits, &v, 4);
    Put32(out, bits);
}

void PutS15Fixed16(Bytes& out, double v) {
    // Sixteen bits of fraction: 1.0 becomes 65536, written 00 01 00 00. The step through a signed
    // type lets negative values wrap to two's complement, so -0.5 becomes FF FF 80 00.
    Put32(out, static_cast<std::uint32_t>(static_cast<std::int32_t>(std::lround(v * 65536))));
}

std::uint32_t Get32(const Bytes& bytes, std::size_t at) {
    // Each byte is widened before it is shifted, since a byte of 0x80 or more shifted by 24 would
    // not fit a signed int. There is no bounds check: four bytes must remain from `at`.
    return std::uint32_t{bytes[at]} << 24 | std::uint32_t{bytes[at + 1]} << 16 |
           std::uint32_t{bytes[at + 2]} << 8 | bytes[at + 3];
}

struct Tag {
    // Four characters: WithTags writes just the first four into the tag table.
    std::string signature;
    Bytes body;
};

// Reads the tag table behind the 128-byte header: a count, then twelve bytes for each tag
// (signature, offset, size). Offsets and sizes are used unchecked, so this is for well-formed base
// profiles and not for the crafted ones. Tags that share their bytes come out as separate copies,
// which WithTags joins again.
std::vector<Tag> TagsOf(const Bytes& icc) {
    std::vector<Tag> tags;
    const std::uint32_t count = Get32(icc, 128);
    for (std::uint32_t i = 0; i < count; ++i) {
        const std::size_t entry = 132 + 12 * std::size_t{i};
        const std::uint32_t offset = Get32(icc, entry + 4);
        const std::uint32_t size = Get32(icc, entry + 8);
        tags.push_back({std::string(icc.begin() + static_cast<long>(entry),
                                    icc.begin() + static_cast<long>(entry + 4)),
                        Bytes(icc.begin() + offset, icc.begin() + offset + size)});
    }
    return tags;
}

// The base profile's header with its tags, those of `extra` added or put in place of the
// ones of the same signature. Tags of the same bytes share them, as real profiles' A2B0,
// A2B1 and A2B2 often do.
Bytes WithTags(const Bytes& base, const std::vector<Tag>& extra) {
    std::vector<Tag> tags;
    for (const Tag& tag : TagsOf(base)) {
        // A base tag gives way to an extra one of its signature, so the new table does not list
        // both and leave the reader to choose between them.
        if (std::none_of(extra.begin(), extra.end(),
                         [&tag](const Tag& e) { return e.signature == tag.signature; })) {
            tags.push_back(tag);
        }
    }
    tags.insert(tags.end(), extra.begin(), extra.end());
    Bytes header(base.begin(), base.begin() + 128);
    std::fill(header.begin() + 84, header.begin() + 100, 0); // no profile ID to match
    Bytes table;
    Bytes data;
    // Offset and size of every body already written, found by the body's bytes themselves; a
    // second tag with an equal body gets the same pair and adds no data.
    std::map<Bytes, std::pair<std::uint32_t, std::uint32_t>> placed;
    // Offsets count from the start of the profile, so the header, the count and the whole table
    // come before the first body: with 10 tags the data starts at 132 + 120 = 252. The list of
    // tags must be final by here.
    const std::size_t dataStart = 132 + 12 * tags.size();
    for (const Tag& tag : tags) {
        auto found = placed.find(tag.body);
        if (found == placed.end()) {
            const auto offset = static_cast<std::uint32_t>(dataStart + data.size());
            found = placed.emplace(tag.body, std::make_pair(offset, tag.body.size())).first;
            data.insert(data.end(), tag.body.begin(), tag.body.end());
            // Pads to a multiple of four so that the next body starts aligned; a body of 5 bytes
            // takes up 8. The table still gives the unpadded size, which was taken before this.
            data.resize((data.size() + 3) & ~std::size_t{3});
        }
        PutText(table, tag.signature.c_str());
        Put32(table, found->second.first);
        Put32(table, found->second.second);
    }
    Bytes icc = header;
    Put32(icc, static_cast<std::uint32_t>(tags.size()));
    icc.insert(icc.end(), table.begin(), table.end());
    icc.insert(icc.end(), data.begin(), data.end());
    const Bytes size = [&icc] {
        Bytes b;
        Put32(b, static_cast<std::uint32_t>(icc.size()));
        return b;
    }();
    // The profile's own size stands in its first four bytes and is known only now, so it replaces
    // the one copied from the base.
    std::copy(size.begin(), size.end(), icc.begin());
    return icc;
}

// The same tag under the three intents' names: little CMS reads the one of the intent it
// converts with.
std::vector<Tag> ForEveryIntent(const char* prefix, const Bytes& body) {
    // "A2B" gives A2B0, A2B1 and A2B2. As the bodies are equal, WithTags stores them once, which
    // keeps even the profiles with large tables to one copy.
    std::vector<Tag> tags;
    for (const char intent : {'0', '1', '2'}) {
        tags.push_back({std::string(prefix) + intent, body});
    }
    return tags;
}

const Bytes& AdobeRgb() {
    // Read once and kept for the whole run; callers that alter the profile copy it first.
    static const Bytes bytes = testsupport::SystemProfile("colord/AdobeRGB1998.icc");
    return bytes;
}

const Bytes& DefaultCmyk() {
    static const Bytes bytes = testsupport::SystemProfile("ghostscript/default_cmyk.icc");
    return bytes;
}

// Whole-number power, exact where a floating-point one might round. Overflow is not checked; the
// largest use here is 33 to the 4th, 1,185,921. An exponent of 0 gives 1, which ForEachNode needs
// as the divisor of its last input.
std::uint64_t Power(std::uint64_t base, int exponent) {
    std::uint64_t result = 1;
    for (int i = 0; i < exponent; ++i) {
        result *= base;
    }
    return result;
}

// The samples of a table that gives back its inputs on its first outputs (the others
// 0.5), node by node, the first input varying slowest: `sample` takes each in order.
template <class F> void ForEachNode(int grid, int inputs, int outputs, F sample) {
    const std::uint64_t nodes = Power(static_cast<std::uint64_t>(grid), inputs);
    for (std::uint64_t node = 0; node < nodes; ++node) {
        for (int c = 0; c < outputs; ++c) {
            // Outputs without an input of their own. In the opposite case, four inputs to three
            // outputs, the last input still multiplies the nodes but shows in no sample.
            if (c >= inputs) {
                sample(0.5);
                continue;
            }
            // The node's number read as digits in base `grid`, one digit for each input. With grid
            // 3 and 3 inputs, node 5 is 0, 1, 2, which gives the samples 0, 0.5 and 1.
            const std::uint64_t position = node /
                                           Power(static_cast<std::uint64_t>(grid), inputs - 1 - c) %
                                           static_cast<std::uint64_t>(grid);
            // Dividing by grid - 1 puts the last point at exactly 1.0; the grid must therefore
            // have at least 2 points.
            sample(static_cast<double>(position) / (grid - 1));
        }
    }
}

// lut16 (mft2) or lut8 (mft1): identity matrix and curves, a table of `grid` points on
// each input; `whole` false: the table cut after a few samples.
Bytes Lut(bool sixteen, int grid, int inputs, int outputs, bool whole) {
    // Writes the parts in the order the format fixes: channel counts, matrix, input curves, table,
    // output curves. The parts carry no offsets, so a reader works out where each begins from the
    // counts, and a false grid size moves everything after it.
    Bytes tag;
    PutText(tag, sixteen ? "mft2" : "mft1");
    Put32(tag, 0);
    // Each of these is a single byte, so 255 is the largest grid that can be claimed. The last one
    // is padding.
    for (const int v : {inputs, outputs, grid, 0}) {
        tag.push_back(static_cast<std::uint8_t>(v));
    }
    // Entries 0, 4 and 8 are the diagonal of the 3 x 3 matrix.
    for (int i = 0; i < 9; ++i) {
        PutS15Fixed16(tag, i % 4 == 0 ? 1.0 : 0.0);
    }
    // lut8 curves have 256 entries by definition, while lut16 states its number; two are enough
    // for a straight line from 0 to 65535.
    const int entries = sixteen ? 2 : 256;
    const auto curve = [&] {
        for (int e = 0; e < entries; ++e) {
            if (sixteen) {
                Put16(tag, static_cast<std::uint32_t>(e * 65535 / (entries - 1)));
            } else {
                tag.push_back(static_cast<std::uint8_t>(e));
            }
        }
    };
    // Only lut16 has these two counts, for the input and the output curves; in a lut8 the curves
    // follow the matrix directly.
    if (sixteen) {
        Put16(tag, static_cast<std::uint32_t>(entries));
        Put16(tag, static_cast<std::uint32_t>(entries));
    }
    for (int c = 0; c < inputs; ++c) {
        curve();
    }
    if (!whole) {
        // Just 64 bytes of table and no output curves. With a grid of 255 and 3 channels each way
        // the tag claims 255 x 255 x 255 x 3 = 49,744,125 samples, about 99 MB at 16 bits.
        tag.resize(tag.size() + 64, 0x80);
        return tag;
    }
    ForEachNode(grid, inputs, outputs, [&](double v) {
        if (sixteen) {
            Put16(tag, static_cast<std::uint32_t>(std::lround(v * 65535)));
        } else {
            tag.push_back(static_cast<std::uint8_t>(std::lround(v * 255)));
        }
    });
    for (int c = 0; c < outputs; ++c) {
        curve();
    }
    return tag;
}

// Function type 0 has one parameter, the gamma, and a gamma of 1 gives back the input. The curve
// is 16 bytes long, so several can follow one another without padding.
Bytes IdentityParametricCurve() {
    Bytes curve;
    PutText(curve, "para");
    Put32(curve, 0);
    Put16(curve, 0);
    Put16(curve, 0);
    PutS15Fixed16(curve, 1.0);
    return curve;
}

// lutAtoB (mAB): identity A and B curves around a table of 16-bit samples.
Bytes LutAtoB(int grid, int inputs, int outputs, bool whole) {
    // The B curves are on the output side and the A curves on the input side, as colours go
    // through A, the table and then B. So there is one B curve for each output and one A curve for
    // each input.
    Bytes bCurves;
    for (int c = 0; c < outputs; ++c) {
        const Bytes curve = IdentityParametricCurve();
        bCurves.insert(bCurves.end(), curve.begin(), curve.end());
    }
    Bytes aCurves;
    for (int c = 0; c < inputs; ++c) {
        const Bytes curve = IdentityParametricCurve();
        aCurves.insert(aCurves.end(), curve.begin(), curve.end());
    }
    // Sixteen bytes for the grid whatever the number of inputs; those beyond `inputs` stay 0.
    Bytes clut(16, 0);
    std::fill(clut.begin(), clut.begin() + inputs, static_cast<std::uint8_t>(grid));
    // Two bytes for each sample, then three bytes of padding.
    for (const int v : {2, 0, 0, 0}) {
        clut.push_back(static_cast<std::uint8_t>(v));
    }
    if (whole) {
        ForEachNode(grid, inputs, outputs, [&](double v) {
            Put16(clut, static_cast<std::uint32_t>(std::lround(v * 65535)));
        });
    } else {
        clut.resize(clut.size() + 64, 0x80);
    }
    // The A curves that follow must start on a multiple of four. A 33-point table with 3 channels
    // each way needs it: 20 + 215,622 bytes end at 215,642 and are padded to 215,644.
    clut.resize((clut.size() + 3) & ~std::size_t{3});
    Bytes tag;
    PutText(tag, "mAB ");
    Put32(tag, 0);
    for (const int v : {inputs, outputs, 0, 0}) {
        tag.push_back(static_cast<std::uint8_t>(v));
    }
    // The fixed part of the tag: 12 bytes of signature, reserved bytes and channel counts, then
    // five offsets of 4 bytes. All offsets count from the tag's start, so with 3 outputs the table
    // is at 32 + 48 = 80.
    const std::uint32_t bAt = 32;
    const auto clutAt = static_cast<std::uint32_t>(bAt + bCurves.size());
    const auto aAt = static_cast<std::uint32_t>(clutAt + clut.size());
    // In the format's order: B curves, matrix, M curves, table, A curves. A zero says that the
    // part is absent.
    for (const std::uint32_t offset : {bAt, 0u, 0u, clutAt, aAt}) {
        Put32(tag, offset);
    }
    // Has to be the order in which the offsets above were added up.
    for (const Bytes* part : {&bCurves, &clut, &aCurves}) {
        tag.insert(tag.end(), part->begin(), part->end());
    }
    return tag;
}

// Elements of a multiProcessElements tag.
Bytes MatrixElement(int inputs, int outputs) {
    // One row of factors for each output, then one constant for each output. Where there are more
    // outputs than inputs, as in 3 to 15, the rows past the inputs are all zero and so are their
    // outputs.
    Bytes element;
    PutText(element, "matf");
    Put32(element, 0);
    Put16(element, static_cast<std::uint32_t>(inputs));
    Put16(element, static_cast<std::uint32_t>(outputs));
    for (int r = 0; r < outputs; ++r) {
        for (int c = 0; c < inputs; ++c) {
            PutFloat(element, r == c ? 1.0f : 0.0f);
        }
    }
    for (int r = 0; r < outputs; ++r) {
        PutFloat(element, 0.0f);
    }
    return element;
}

Bytes TableElement(int grid, int inputs, int outputs, bool whole) {
    // Like the table of LutAtoB, with 16 grid bytes, but its samples are 32-bit floats and no
    // sample size is stated.
    Bytes element;
    PutText(element, "clut");
    Put32(element, 0);
    Put16(element, static_cast<std::uint32_t>(inputs));
    Put16(element, static_cast<std::uint32_t>(outputs));
    for (int i = 0; i < 16; ++i) {
        element.push_back(static_cast<std::uint8_t>(i < inputs ? grid : 0));
    }
    if (whole) {
        ForEachNode(grid, inputs, outputs,
                    [&](double v) { PutFloat(element, static_cast<float>(v)); });
    } else {
        // Room for 16 floats, whatever number the grid claims.
        element.resize(element.size() + 64, 0);
    }
    return element;
}

// A segmented curve of one formula segment (Y = X) on each channel.
Bytes CurveSetElement(int channels) {
    // With a single segment there are no break points to write between the segment count and the
    // segment itself. The whole curve takes 40 bytes.
    Bytes curve;
    PutText(curve, "curf");
    Put32(curve, 0);
    Put16(curve, 1);
    Put16(curve, 0);
    PutText(curve, "parf");
    Put32(curve, 0);
    Put16(curve, 0);
    Put16(curve, 0);
    for (const float v : {1.0f, 1.0f, 0.0f, 0.0f}) { // gamma, a, b, c
        PutFloat(curve, v);
    }
    Bytes element;
    PutText(element, "cvst");
    Put32(element, 0);
    Put16(element, static_cast<std::uint32_t>(channels));
    Put16(element, static_cast<std::uint32_t>(channels));
    // Positions count from the element's start, behind 12 fixed bytes and 8 for each channel's
    // position and size. With 3 channels the curves are at 36, 76 and 116.
    const auto first = static_cast<std::uint32_t>(12 + 8 * channels);
    for (int c = 0; c < channels; ++c) {
        Put32(element,
              first + static_cast<std::uint32_t>(c) * static_cast<std::uint32_t>(curve.size()));
        Put32(element, static_cast<std::uint32_t>(curve.size()));
    }
    for (int c = 0; c < channels; ++c) {
        element.insert(element.end(), curve.begin(), curve.end());
    }
    return element;
}

// multiProcessElements (mpet) of these elements, one after the other; or, with `listed`
// above their number, the table lists the first element `listed` times.
Bytes ProcessElements(int inputs, int outputs, const std::vector<Bytes>& elements,
                      std::uint32_t listed = 0) {
    const bool repeated = listed != 0;
    const auto count = repeated ? listed : static_cast<std::uint32_t>(elements.size());
    Bytes tag;
    PutText(tag, "mpet");
    Put32(tag, 0);
    Put16(tag, static_cast<std::uint32_t>(inputs));
    Put16(tag, static_cast<std::uint32_t>(outputs));
    Put32(tag, count);
    // The first element comes right after 16 fixed bytes and the table of positions, 8 bytes an
    // entry. The elements made above are all multiples of four bytes long, so none needs padding.
    std::uint32_t at = 16 + 8 * count;
    for (std::uint32_t i = 0; i < count; ++i) {
        const Bytes& element = elements[repeated ? 0 : i];
        Put32(tag, at);
        Put32(tag, static_cast<std::uint32_t>(element.size()));
        // When repeated, the position stays put and every entry names the same bytes. 30,000
        // entries and one 60-byte matrix make a tag of 240,076 bytes whose entries all lie inside
        // it.
        if (!repeated) {
            at += static_cast<std::uint32_t>(element.size());
        }
    }
    for (std::size_t i = 0; i < (repeated ? 1 : elements.size()); ++i) {
        tag.insert(tag.end(), elements[i].begin(), elements[i].end());
    }
    return tag;
}

// ---- Carriers -----------------------------------------------------------------------------

const imaging::Bitmap& Picture() {
    // The factors keep each channel within its byte (at most 15 x 15 = 225 and 11 x 20 = 220), and
    // every pixel is opaque, so the decoded pixels can be compared exactly.
    static const auto picture = testsupport::MakeArgb(16, 12, [](int x, int y) {
        return 0xFF000000u | static_cast<std::uint32_t>(x * 15) << 16 |
               static_cast<std::uint32_t>(y * 20) << 8 | 0x40;
    });
    return *picture;
}

Bytes PngCarrying(const Bytes& icc) {
    std::vector<testsupport::PngChunk> chunks =
        testsupport::PngChunks(imaging::EncodeToMemory(Picture(), "image/png").value());
    if (!icc.empty()) {
        // Right behind the first chunk, IHDR, as PNG wants iCCP before the palette and the image
        // data. An empty profile leaves the picture plain, which serves as the baseline of the
        // cost test.
        chunks.insert(chunks.begin() + 1, testsupport::IccpChunk(icc));
    }
    return testsupport::JoinPng(chunks);
}

// ---- Cases --------------------------------------------------------------------------------

struct Crafted {
    // Names the case in failure messages.
    const char* what;
    Bytes icc;
};

std::vector<Crafted> CraftedBeyondTheirBytes() {
    // The first tag's size made to run one byte past the profile's end.
    Bytes outside = AdobeRgb();
    // The first table entry starts at 132, so its offset is at 136 and its size at 140. If the
    // profile had 560 bytes and the tag began at 500, the size would become 61 and the tag would
    // end at 561.
    const std::uint32_t past = static_cast<std::uint32_t>(outside.size()) - Get32(outside, 136) + 1;
    for (std::size_t i = 0; i < 4; ++i) {
        outside[140 + i] = static_cast<std::uint8_t>(past >> (24 - 8 * i));
    }
    Bytes manyTags = AdobeRgb();
    // Only the count's highest byte is changed: 0x10000000 is 268,435,456.
    manyTags[128] = 0x10; // 268 million tags
    Bytes huge = AdobeRgb();
    std::fill(huge.begin(), huge.begin() + 4, 0xFF); // a header that says 4 GB
    // Not all of these lack bytes. The repeated matrices lie within their tag, and the table of 15
    // inputs is complete with 32,768 nodes of 3 floats, 393,216 bytes; those must be refused for
    // the length or the cost of their chain.
    return {
        {"mpet of 30,000 elements that all point at one matrix",
         WithTags(AdobeRgb(),
                  ForEveryIntent("D2B", ProcessElements(3, 3, {MatrixElement(3, 3)}, 30000)))},
        {"mpet of 64 elements that all point at one matrix",
         WithTags(AdobeRgb(),
                  ForEveryIntent("D2B", ProcessElements(3, 3, {MatrixElement(3, 3)}, 64)))},
        {"mpet whose table declares a grid of 255 points it does not hold",
         WithTags(AdobeRgb(),
                  ForEveryIntent("D2B", ProcessElements(3, 3, {TableElement(255, 3, 3, false)})))},
        {"mpet through a table of 15 inputs, costly for every colour",
         WithTags(AdobeRgb(),
                  ForEveryIntent("D2B",
                                 ProcessElements(
                                     3, 3, {MatrixElement(3, 15), TableElement(2, 15, 3, true)})))},
        {"mft2 of a 255-point grid, cut",
         WithTags(AdobeRgb(), ForEveryIntent("A2B", Lut(true, 255, 3, 3, false)))},
        {"mft2 of a 255-point grid to 15 outputs, cut",
         WithTags(AdobeRgb(), ForEveryIntent("A2B", Lut(true, 255, 3, 15, false)))},
        {"mft1 of a 255-point grid, cut",
         WithTags(AdobeRgb(), ForEveryIntent("A2B", Lut(false, 255, 3, 3, false)))},
        {"mAB of a 255-point grid, cut",
         WithTags(AdobeRgb(), ForEveryIntent("A2B", LutAtoB(255, 3, 3, false)))},
        {"CMYK mft2 of a 255-point grid, cut",
         WithTags(DefaultCmyk(), ForEveryIntent("A2B", Lut(true, 255, 4, 3, false)))},
        {"a tag that runs past the profile's end", outside},
        {"a tag table of 268 million tags", manyTags},
        {"a header that says 4 GB", huge},
    };
}

TEST(IccLimits, TablesBeyondTheirBytesAreDroppedAtOnceAndThePictureOpens) {
    // Opening the picture and the profile as a picture of each model would bring it.
    const auto costOf = [](const Bytes& icc) {
        // The PNG is made while the closure is built, before the measuring starts, so encoding it
        // does not count towards the cost.
        return testsupport::CostOf([png = PngCarrying(icc), &icc] {
            const auto opened = testsupport::Decode(png);
            bool dropped = opened != nullptr && opened->Profile() == nullptr;
            for (const ColorModel model : {ColorModel::Rgb, ColorModel::Gray, ColorModel::Cmyk}) {
                dropped = dropped && ColorProfile::FromIcc(icc, model) == nullptr;
            }
            return dropped;
        });
    };
    for (const Crafted& c : CraftedBeyondTheirBytes()) {
        std::string reason;
        EXPECT_FALSE(imaging::IccStructureHolds(c.icc, reason)) << c.what;
        // Emptied so that the message further down shows the decoder's reason and not the one just
        // given for the profile.
        reason.clear();
        for (const ColorModel model : {ColorModel::Rgb, ColorModel::Gray, ColorModel::Cmyk}) {
            EXPECT_EQ(ColorProfile::FromIcc(c.icc, model), nullptr) << c.what;
        }
        const Bytes png = PngCarrying(c.icc);
        const auto decoded = imaging::DecodeMemory(png, reason);
        // Fatal, unlike the checks around it, because the next lines read through the pointer.
        ASSERT_NE(decoded, nullptr) << c.what << ": " << reason;
        EXPECT_EQ(decoded->Profile(), nullptr) << c.what;
        EXPECT_EQ(testsupport::Pixels(*decoded), testsupport::Pixels(Picture())) << c.what;
        // "refused" here: the picture opened, the profile dropped. The baseline is taken
        // each time: the test process, which the child starts as a copy of, grows.
        const testsupport::DecodeCost baseline = costOf({});
        const testsupport::DecodeCost cost = costOf(c.icc);
        EXPECT_TRUE(cost.refused) << c.what;
        // Only the difference from the plain picture counts. The limits, 0.1 s and 16 MB, are far
        // below what filling a 255-point table of 99 MB would take.
        EXPECT_LT(cost.cpuSeconds - baseline.cpuSeconds, 0.1) << c.what;
        EXPECT_LT(cost.peakKb - baseline.peakKb, 16 * 1024) << c.what;
    }
}

TEST(IccLimits, EveryRealProfileHoldsAndLargeTablesThatFitAreKept) {
    std::vector<fs::path> real;
    const auto isProfile = [](const fs::directory_entry& entry) {
        std::string extension = entry.path().extension().string();
        // Lower case first, so that .ICC and .ICM files count too. The character is taken as
        // unsigned because std::tolower is undefined for negative values.
        std::transform(extension.begin(), extension.end(), extension.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        return entry.is_regular_file() && (extension == ".icc" || extension == ".icm");
    };
    for (const auto& entry : fs::recursive_directory_iterator("/usr/share/color/icc")) {
        if (isProfile(entry)) {
            real.push_back(entry.path());
        }
    }
    // Counted before the repository's own profiles are added: without the system's profiles the
    // loop below would pass while checking next to nothing.
    ASSERT_GE(real.size(), 50u)
        << "scripts/test installs colord-data, libgs-common and icc-profiles-free";
    for (const char* folder : {"tests/data", "fuzz/seeds/icc"}) {
        for (const auto& entry : fs::directory_iterator(fs::path(MISTRAND_SOURCE_DIR) / folder)) {
            // The seeds of cut and over-long tables are not real profiles.
            if (isProfile(entry) && entry.path().filename().string().rfind("crafted-", 0) != 0) {
                real.push_back(entry.path());
            }
        }
    }
    for (const fs::path& path : real) {
        std::string reason;
        EXPECT_TRUE(imaging::IccStructureHolds(testsupport::ReadFileBytes(path), reason))
            << path << ": " << reason;
    }

    struct Case {
        const char* what;
        Bytes icc;
        // Must be the model of the base profile the tags were put into: Rgb for AdobeRgb, Cmyk for
        // DefaultCmyk.
        ColorModel model;
    };
    // Every table here is written whole, so its claim and its bytes agree. They show that size
    // alone is no ground for refusal.
    const Case large[] = {
        {"mft2 of a 33-point grid",
         WithTags(AdobeRgb(), ForEveryIntent("A2B", Lut(true, 33, 3, 3, true))), ColorModel::Rgb},
        {"mft1 of a 17-point grid",
         WithTags(AdobeRgb(), ForEveryIntent("A2B", Lut(false, 17, 3, 3, true))), ColorModel::Rgb},
        {"mAB of a 33-point grid",
         WithTags(AdobeRgb(), ForEveryIntent("A2B", LutAtoB(33, 3, 3, true))), ColorModel::Rgb},
        {"mpet of curves, a matrix and a 17-point table",
         WithTags(AdobeRgb(),
                  ForEveryIntent(
                      "D2B", ProcessElements(3, 3,
                                             {CurveSetElement(3), MatrixElement(3, 3),
                                              TableElement(17, 3, 3, true), CurveSetElement(3)}))),
         ColorModel::Rgb},
        // 7 MB of table, as large printer profiles have.
        {"CMYK mft2 of a 33-point grid",
         WithTags(DefaultCmyk(), ForEveryIntent("A2B", Lut(true, 33, 4, 3, true))),
         ColorModel::Cmyk},
    };
    for (const Case& c : large) {
        std::string reason;
        EXPECT_TRUE(imaging::IccStructureHolds(c.icc, reason)) << c.what << ": " << reason;
        const auto profile = ColorProfile::FromIcc(c.icc, c.model);
        ASSERT_NE(profile, nullptr) << c.what;
        // The profile has to come back byte for byte, not rewritten or shortened.
        EXPECT_EQ(profile->Icc(), c.icc) << c.what;
        // Making a transform goes further than the structure check: little CMS has to accept the
        // tables as well. CMYK has a transform class of its own.
        if (c.model == ColorModel::Cmyk) {
            EXPECT_NE(imaging::CmykTransform::ToSrgb(*profile, false), nullptr) << c.what;
        } else {
            EXPECT_NE(imaging::DisplayTransform::ToSrgb(*profile), nullptr) << c.what;
        }
    }
}

// The transform of a table profile is little CMS's own, made in the context the profile was
// opened in: it must keep working after the profile is gone, and on several threads at once
// while other profiles are opened.
TEST(IccLimits, TransformsOutliveTheirProfileAndWorkOnManyThreads) {
    const Bytes tableRgb = WithTags(AdobeRgb(), ForEveryIntent("A2B", Lut(true, 17, 3, 3, true)));
    std::vector<std::uint32_t> pixels(4096);
    // The pixels are a 64 x 64 square of noise, numbered row by row.
    for (std::size_t i = 0; i < pixels.size(); ++i) {
        pixels[i] = testsupport::Noise(static_cast<int>(i % 64), static_cast<int>(i / 64));
    }
    std::vector<std::uint32_t> expected(pixels.size());
    std::vector<std::uint8_t> expectedCmyk(4 * 256);
    const std::vector<std::uint8_t> inks = [] {
        std::vector<std::uint8_t> v(4 * 256);
        for (std::size_t i = 0; i < v.size(); ++i) {
            // Steps of 37 modulo 256 reach every byte value, as 37 is odd: the first pixel's inks
            // are 0, 37, 74 and 111, the second's 148, 185, 222 and 3.
            v[i] = static_cast<std::uint8_t>(i * 37);
        }
        return v;
    }();
    // Declared outside the block below so that they live on when the profiles are released at its
    // end.
    std::unique_ptr<imaging::DisplayTransform> display;
    std::unique_ptr<imaging::CmykTransform> cmyk;
    {
        const auto profile = ColorProfile::FromIcc(tableRgb, ColorModel::Rgb);
        const auto cmykProfile = ColorProfile::FromIcc(DefaultCmyk(), ColorModel::Cmyk);
        ASSERT_NE(profile, nullptr);
        ASSERT_NE(cmykProfile, nullptr);
        display = imaging::DisplayTransform::ToSrgb(*profile);
        cmyk = imaging::CmykTransform::ToSrgb(*cmykProfile, false);
        ASSERT_NE(display, nullptr);
        ASSERT_NE(cmyk, nullptr);
        // The reference results are made while the profiles are still open and on one thread;
        // everything later has to equal them exactly.
        display->Convert(pixels.data(), expected.data(), pixels.size(), false);
        cmyk->Convert(inks.data(), expectedCmyk.data(), 256);
    }
    std::vector<std::thread> threads;
    // One counter for each thread, so no lock is needed; they are read only after all threads are
    // joined.
    std::vector<int> failures(4, 0);
    for (int t = 0; t < 4; ++t) {
        // `t` is captured by value because the loop goes on changing it while the threads run. The
        // rest is shared by reference and must outlive the threads, which the joins below see to.
        threads.emplace_back([&, t] {
            for (int round = 0; round < 10; ++round) {
                std::vector<std::uint32_t> out(pixels.size());
                display->Convert(pixels.data(), out.data(), pixels.size(), false);
                std::vector<std::uint8_t> outCmyk(expectedCmyk.size());
                cmyk->Convert(inks.data(), outCmyk.data(), 256);
                // Opens the same profile again while the other threads convert, so that opening
                // and converting overlap.
                const auto again = ColorProfile::FromIcc(tableRgb, ColorModel::Rgb);
                const auto mine =
                    again != nullptr ? imaging::DisplayTransform::ToSrgb(*again) : nullptr;
                std::vector<std::uint32_t> fresh(pixels.size());
                // A profile or transform that could not be made leaves `fresh` all zeros, which
                // differs from the expected pixels and so is counted below. No assertion is needed
                // inside the thread.
                if (mine != nullptr) {
                    mine->Convert(pixels.data(), fresh.data(), pixels.size(), false);
                }
                // Each comparison adds 1 when it differs, so a thread can count up to 30 failures
                // over its ten rounds.
                failures[static_cast<std::size_t>(t)] +=
                    (out != expected) + (outCmyk != expectedCmyk) + (fresh != expected);
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(failures, std::vector<int>(4, 0));
}

} // namespace
