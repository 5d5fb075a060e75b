/*
 * Builds small TIFF blocks byte by byte, wraps them in JPEG, PNG or WebP bytes and checks which
 * orientation the readers return, or that they return nothing. A test describes a block as a Tiff
 * with its entries, Build turns that into bytes, and Wrap or one of the container helpers puts a
 * file around them before ReadFile sees it. The directory layout tests skip the container and hand
 * the block straight to ReadTiff. Byte order is passed along by hand, so an entry's data has to be
 * encoded in the same Order as the block that holds it. The builders write overridden offsets,
 * counts and sizes unchecked, which is how the malformed cases are made.
 */
#include "imaging/ExifOrientation.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

using namespace mistrand;

namespace {

using namespace std::string_view_literals;

using Bytes = std::vector<std::uint8_t>;
using Orientation = std::optional<std::int16_t>;

// The three tags are in ascending order, the order a TIFF directory requires, and the cases that
// combine them list their entries the same way.
constexpr std::uint16_t kMakeTag = 0x010F;
constexpr std::uint16_t kOrientationTag = 0x0112;
constexpr std::uint16_t kExifIfdTag = 0x8769;
// TIFF field types. One value takes 1 byte as ASCII, 2 as SHORT and 4 as LONG, and that size times
// the count decides whether the values fit in the four-byte field.
constexpr std::uint16_t kAscii = 2;
constexpr std::uint16_t kShort = 3;
constexpr std::uint16_t kLong = 4;

// The readers get an exactly sized heap copy, so AddressSanitizer flags any byte read past
// the end (a vector grown by push_back usually has spare capacity that hides over-reads).
Orientation ReadFile(const Bytes& file) {
    const Bytes exact(file);
    return imaging::ReadExifOrientation(exact);
}

// Takes a bare TIFF block, with no container detection in between, so a failure here points at the
// directory parsing.
Orientation ReadTiff(const Bytes& tiff) {
    const Bytes exact(tiff);
    return imaging::ReadTiffOrientation(exact);
}

// ---- Byte writing ----------------------------------------------------------------------------

enum class Order { Little, Big };

// Copies the view's full length, embedded zero bytes included. A literal with a zero inside needs
// the sv suffix, because conversion from a plain literal stops at the first zero.
void Append(Bytes& out, std::string_view text) {
    out.insert(out.end(), text.begin(), text.end());
}

void Append(Bytes& out, const Bytes& more) {
    out.insert(out.end(), more.begin(), more.end());
}

// 0x0112 becomes 12 01 in little-endian order and 01 12 in big-endian order.
void Put16(Bytes& out, std::uint16_t v, Order order) {
    const auto hi = static_cast<std::uint8_t>(v >> 8);
    const auto lo = static_cast<std::uint8_t>(v & 0xFF);
    if (order == Order::Little) {
        out.insert(out.end(), {lo, hi});
    } else {
        out.insert(out.end(), {hi, lo});
    }
}

// Orders the two halves here and leaves the bytes within each half to Put16. 0x00008769 gives 69
// 87 00 00 in little-endian order and 00 00 87 69 in big-endian order.
void Put32(Bytes& out, std::uint32_t v, Order order) {
    const auto hi = static_cast<std::uint16_t>(v >> 16);
    const auto lo = static_cast<std::uint16_t>(v & 0xFFFF);
    Put16(out, order == Order::Little ? lo : hi, order);
    Put16(out, order == Order::Little ? hi : lo, order);
}

Bytes Concat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& part : parts) {
        Append(out, part);
    }
    return out;
}

Bytes Text(std::string_view text) {
    return Bytes(text.begin(), text.end());
}

// ---- TIFF block builder ----------------------------------------------------------------------

// One IFD0 entry. `data` holds the values already encoded in the block's byte order: up to four
// bytes go into the value field, longer data is placed after the directory and the field gets
// its offset. `rawField`, when set, is written to the value field as is (to plant bad offsets).
struct Entry {
    std::uint16_t tag;
    std::uint16_t type;
    // Number of values, not of bytes. It is written as given and not compared with data, so a case
    // can claim more or fewer values than it stores.
    std::uint32_t count;
    Bytes data;
    // Takes precedence over data, which is then not written at all.
    std::optional<std::uint32_t> rawField = std::nullopt;
};

// The cases fill this by position, so reordering or inserting members changes what their braces
// mean.
struct Tiff {
    Order order = Order::Little;
    std::vector<Entry> entries;
    // Changes the offset stored in the header and nothing else; the directory itself stays at byte
    // 8.
    std::optional<std::uint32_t> ifdOffset = std::nullopt;  // default: right after the header
    std::optional<std::uint16_t> entryCount = std::nullopt; // default: entries.size()
};

// Lays out an 8-byte header, a 2-byte entry count, 12 bytes per entry, a 4-byte next-directory
// offset and then the values that did not fit inline. With one inline entry that makes 8 + 2 + 12
// + 4 = 26 bytes.
Bytes Build(const Tiff& tiff) {
    const Order order = tiff.order;
    Bytes out;
    // The sv suffix keeps the zero byte; without it "MM\0*" would shrink to two bytes and shift
    // everything after it.
    Append(out, order == Order::Little ? "II*\0"sv : "MM\0*"sv);
    Put32(out, tiff.ifdOffset.value_or(8), order);
    Put16(out, tiff.entryCount.value_or(static_cast<std::uint16_t>(tiff.entries.size())), order);

    // Must be computed before the loop makes out grow. At this point out holds 10 bytes, so three
    // entries give 10 + 36 + 4 = 50. It uses the real number of entries, so a false entryCount
    // does not move the data.
    const std::size_t dataStart = out.size() + 12 * tiff.entries.size() + 4;
    Bytes dataArea;
    for (const Entry& e : tiff.entries) {
        Put16(out, e.tag, order);
        Put16(out, e.type, order);
        Put32(out, e.count, order);
        if (e.rawField) {
            Put32(out, *e.rawField, order);
        } else if (e.data.size() <= 4) {
            Append(out, e.data);
            // Short values sit at the start of the field in both byte orders, with zeros behind
            // them. A big-endian SHORT 6 is stored as 00 06 00 00, not 00 00 00 06.
            out.resize(out.size() + 4 - e.data.size());
        } else {
            // Offsets count from the start of the TIFF block, so they stay right when the block is
            // wrapped in a container. dataArea's size is read before this entry's bytes are added.
            // With two entries the area starts at 38, so six bytes of text go to 38 and the next
            // long value to 44.
            Put32(out, static_cast<std::uint32_t>(dataStart + dataArea.size()), order);
            Append(dataArea, e.data);
        }
    }
    Put32(out, 0, order); // no next IFD
    Append(out, dataArea);
    return out;
}

Bytes Shorts(Order order, std::initializer_list<std::uint16_t> values) {
    Bytes out;
    for (std::uint16_t v : values) {
        Put16(out, v, order);
    }
    return out;
}

Bytes Long(Order order, std::uint32_t value) {
    Bytes out;
    Put32(out, value, order);
    return out;
}

Entry OrientationEntry(Order order, std::uint16_t value) {
    return {kOrientationTag, kShort, 1, Shorts(order, {value})};
}

// Six bytes with the terminating zero, too long for the value field, so this entry also puts
// something in the data area ahead of later values.
Entry MakeEntry() {
    return {kMakeTag, kAscii, 6, Text("Maker\0"sv)};
}

// The offset 0x100 lies beyond the end of the small blocks built here, so no sub-directory exists
// there. Finding the orientation in IFD0 must not depend on following it.
Entry ExifIfdEntry(Order order) {
    return {kExifIfdTag, kLong, 1, Long(order, 0x100)};
}

// A little-endian block with orientation 6, for tests about the containers.
Bytes SampleTiff() {
    return Build({Order::Little, {OrientationEntry(Order::Little, 6)}});
}

// ---- Container wrappers ----------------------------------------------------------------------

Bytes JpegSegment(std::uint8_t marker, const Bytes& payload) {
    Bytes out{0xFF, marker};
    // The length counts its own two bytes but not the marker. It has 16 bits, so a payload may
    // have at most 65533 bytes.
    Put16(out, static_cast<std::uint16_t>(payload.size() + 2), Order::Big);
    Append(out, payload);
    return out;
}

// The six-byte prefix belongs to the segment, not to the TIFF block, whose offsets start counting
// after it.
Bytes ExifApp1(const Bytes& tiff) {
    return JpegSegment(0xE1, Concat({Text("Exif\0\0"sv), tiff}));
}

Bytes SosSegment() {
    return JpegSegment(0xDA, {0x01, 0x01, 0x00, 0x00, 0x3F, 0x00});
}

// SOI, the given parts verbatim, then a scan and EOI.
Bytes Jpeg(std::initializer_list<Bytes> parts) {
    Bytes out{0xFF, 0xD8};
    for (const Bytes& part : parts) {
        Append(out, part);
    }
    Append(out, SosSegment());
    // Scan data in which FF 00 is an escaped FF data byte rather than a marker; FF D9 at the end
    // is EOI.
    Append(out, Bytes{0x12, 0x34, 0xFF, 0x00, 0x56, 0xFF, 0xD9});
    return out;
}

Bytes PngChunk(std::string_view type, const Bytes& data) {
    Bytes out;
    // The length covers the data alone, not the type or the CRC.
    Put32(out, static_cast<std::uint32_t>(data.size()), Order::Big);
    Append(out, type);
    Append(out, data);
    Put32(out, 0, Order::Big); // CRC, not checked by the reader
    return out;
}

// Signature and IHDR, then the given chunks verbatim.
Bytes Png(std::initializer_list<Bytes> chunks) {
    Bytes out = Text("\x89PNG\r\n\x1A\n"sv);
    // A 1 x 1 picture with 8 bits per channel in RGB, in the 13 bytes IHDR requires.
    Append(out, PngChunk("IHDR", {0, 0, 0, 1, 0, 0, 0, 1, 8, 2, 0, 0, 0}));
    for (const Bytes& chunk : chunks) {
        Append(out, chunk);
    }
    return out;
}

// The size field leaves out the padding byte. Five data bytes are stored with size 5 but take 8 +
// 5 + 1 = 14 bytes, and a walker has to step over all 14.
Bytes RiffChunk(std::string_view fourcc, const Bytes& data) {
    Bytes out = Text(fourcc);
    Put32(out, static_cast<std::uint32_t>(data.size()), Order::Little);
    Append(out, data);
    if (data.size() % 2 != 0) {
        out.push_back(0);
    }
    return out;
}

// The default RIFF size covers "WEBP" and the chunks, but not the 8 bytes of "RIFF" and the size
// itself. Passing riffSize changes that number while the chunks stay in the file.
Bytes Webp(std::initializer_list<Bytes> chunks, std::optional<std::uint32_t> riffSize = {}) {
    Bytes body = Text("WEBP");
    for (const Bytes& chunk : chunks) {
        Append(body, chunk);
    }
    Bytes out = Text("RIFF");
    Put32(out, riffSize.value_or(static_cast<std::uint32_t>(body.size())), Order::Little);
    Append(out, body);
    return out;
}

// The 0x08 flag announces Exif metadata. The case without an EXIF chunk keeps the flag set, so the
// flag alone must not produce an answer.
const Bytes kVp8x = RiffChunk("VP8X", {0x08, 0, 0, 0, 0, 0, 0, 0, 0, 0});
// Odd-sized, so the EXIF chunk after it is only found when the padding byte is honoured.
const Bytes kImageChunk = RiffChunk("VP8L", {0x2F, 0, 0, 0, 0});

// The ExifPrefix variants put "Exif\0\0" in front of the TIFF block inside the chunk; the reader
// has to accept the chunk with and without it.
enum class Container { Tiff, Jpeg, Png, PngExifPrefix, Webp, WebpExifPrefix };

// These become parts of test names, which must be unique and made of letters, digits and
// underscores. A new container therefore needs its own case here.
std::string ContainerName(Container c) {
    switch (c) {
    case Container::Tiff:
        return "Tiff";
    case Container::Jpeg:
        return "Jpeg";
    case Container::Png:
        return "Png";
    case Container::PngExifPrefix:
        return "PngExifPrefix";
    case Container::Webp:
        return "Webp";
    case Container::WebpExifPrefix:
        return "WebpExifPrefix";
    }
    return "?";
}

std::string OrderName(Order order) {
    return order == Order::Little ? "II" : "MM";
}

// Keeps the TIFF block contiguous and unchanged in every container, which the truncation test
// relies on to find it again. JPEG gets its Exif prefix from ExifApp1, so it is passed the plain
// block.
Bytes Wrap(Container c, const Bytes& tiff) {
    const Bytes prefixed = Concat({Text("Exif\0\0"sv), tiff});
    switch (c) {
    case Container::Tiff:
        return tiff;
    case Container::Jpeg:
        return Jpeg({JpegSegment(0xE0, Text("JFIF\0\1\1\0\0\1\0\1\0\0"sv)), ExifApp1(tiff)});
    case Container::Png:
    case Container::PngExifPrefix:
        return Png({PngChunk("eXIf", c == Container::Png ? tiff : prefixed),
                    PngChunk("IDAT", {0x78, 0x9C, 0x63, 0x00, 0x00}), PngChunk("IEND", {})});
    case Container::Webp:
    case Container::WebpExifPrefix:
        return Webp(
            {kVp8x, kImageChunk, RiffChunk("EXIF", c == Container::Webp ? tiff : prefixed)});
    }
    return {};
}

// Shared by the value and truncation suites, so a container added here is run through both.
const auto kAllContainers =
    testing::Values(Container::Tiff, Container::Jpeg, Container::Png, Container::PngExifPrefix,
                    Container::Webp, Container::WebpExifPrefix);
const auto kBothOrders = testing::Values(Order::Little, Order::Big);

// ---- Values 1 to 8 in every container and byte order -----------------------------------------

using ValueParam = std::tuple<Container, Order, int>;
class OrientationValueTest : public testing::TestWithParam<ValueParam> {};

TEST_P(OrientationValueTest, ReadsInlineValue) {
    const auto [container, order, value] = GetParam();
    const Bytes tiff = Build({order, {OrientationEntry(order, static_cast<std::uint16_t>(value))}});
    EXPECT_EQ(ReadFile(Wrap(container, tiff)), Orientation(static_cast<std::int16_t>(value)));
}

// Range excludes its upper bound, so this gives the values 1 to 8: 6 containers x 2 orders x 8
// values = 96 tests.
INSTANTIATE_TEST_SUITE_P(AllContainers, OrientationValueTest,
                         testing::Combine(kAllContainers, kBothOrders, testing::Range(1, 9)),
                         [](const testing::TestParamInfo<ValueParam>& info) {
                             // Gives names such as Jpeg_MM_6.
                             return ContainerName(std::get<0>(info.param)) + "_" +
                                    OrderName(std::get<1>(info.param)) + "_" +
                                    std::to_string(std::get<2>(info.param));
                         });

// ---- IFD0 layouts, in both byte orders -------------------------------------------------------

struct LayoutCase {
    const char* name;
    // A function of the byte order rather than a finished block, because each case runs in both
    // orders and its data must be encoded to match.
    Tiff (*make)(Order);
    Orientation expected;
};

Tiff WithOrientation(Order o, std::uint16_t value) {
    return {o, {OrientationEntry(o, value)}};
}

// Leaves data empty and plants field directly. With a count of 3 the values need 6 bytes, so the
// reader has to take the field as an offset.
Tiff WithValueField(Order o, std::uint32_t count, std::uint32_t field) {
    return {o, {{kOrientationTag, kShort, count, {}, field}}};
}

// Except for the cases with no orientation entry, the rejected blocks do contain one, so nullopt
// has to come from the type, count or offset check and not from a missing tag.
const LayoutCase kLayoutCases[] = {
    {"OtherTagsAroundIt",
     [](Order o) {
         return Tiff{o, {MakeEntry(), OrientationEntry(o, 6), ExifIfdEntry(o)}};
     },
     6},
    {"TagAbsent",
     [](Order o) {
         return Tiff{o, {MakeEntry(), ExifIfdEntry(o)}};
     },
     std::nullopt},
    {"EmptyDirectory",
     [](Order o) {
         return Tiff{o, {}};
     },
     std::nullopt},
    // A LONG holding 6 must not be taken for a SHORT.
    {"LongType",
     [](Order o) {
         return Tiff{o, {{kOrientationTag, kLong, 1, Long(o, 6)}}};
     },
     std::nullopt},
    // The value field still holds 6; only the count says there is no value.
    {"CountZero",
     [](Order o) {
         return Tiff{o, {{kOrientationTag, kShort, 0, Shorts(o, {6})}}};
     },
     std::nullopt},
    {"CountTwoStillInline",
     [](Order o) {
         // Two SHORTs fill the four-byte field exactly, the largest inline case. The first value
         // is the answer.
         return Tiff{o, {{kOrientationTag, kShort, 2, Shorts(o, {3, 8})}}};
     },
     3},
    {"ValuesAtOffset",
     [](Order o) {
         // Three SHORTs need 6 bytes and go to offset 44, behind the six bytes of the Make text at
         // 38. Reading the field itself as the value would give 44 or 0 instead of 8.
         return Tiff{o, {MakeEntry(), {kOrientationTag, kShort, 3, Shorts(o, {8, 1, 1})}}};
     },
     8},
    {"ZeroPassedThrough", [](Order o) { return WithOrientation(o, 0); }, 0},
    {"NinePassedThrough", [](Order o) { return WithOrientation(o, 9); }, 9},
    {"AllOnesIsMinusOne", [](Order o) { return WithOrientation(o, 0xFFFF); }, -1},
    {"HighBitIsNegative", [](Order o) { return WithOrientation(o, 0x8000); }, -32768},
    {"IfdOffsetPastEnd",
     [](Order o) {
         // Byte 4096 of a 26-byte block.
         return Tiff{o, {OrientationEntry(o, 6)}, 0x1000};
     },
     std::nullopt},
    {"IfdOffsetNearMax",
     [](Order o) {
         // Adding the 2 bytes of the entry count wraps to 0 in 32 bits, so a bounds check that
         // adds before comparing would let this offset through.
         return Tiff{o, {OrientationEntry(o, 6)}, 0xFFFFFFFE};
     },
     std::nullopt},
    {"IfdOffsetMax",
     [](Order o) {
         return Tiff{o, {OrientationEntry(o, 6)}, 0xFFFFFFFF};
     },
     std::nullopt},
    // The entry we want is intact, but the directory claims far more entries than exist.
    {"EntryCountPastEndAfterTag",
     [](Order o) {
         return Tiff{o, {OrientationEntry(o, 6)}, std::nullopt, 0xFFFF};
     },
     std::nullopt},
    {"EntryCountPastEndNoTag",
     [](Order o) {
         // 40 entries would need 480 bytes, while the whole block has 32. Running out of entries
         // must end in nullopt, not in a read past the end.
         return Tiff{o, {MakeEntry()}, std::nullopt, 40};
     },
     std::nullopt},
    {"ValueOffsetPastEnd", [](Order o) { return WithValueField(o, 3, 0x1000); }, std::nullopt},
    {"ValueOffsetNearMax", [](Order o) { return WithValueField(o, 3, 0xFFFFFFFE); }, std::nullopt},
    {"ValueOffsetMax", [](Order o) { return WithValueField(o, 3, 0xFFFFFFFF); }, std::nullopt},
    // count * 2 wraps to 0 in 32 bits, which would wrongly make the value look inline.
    {"HugeCountWrapsToInline",
     [](Order o) {
         return Tiff{o, {{kOrientationTag, kShort, 0x80000000, Shorts(o, {6})}}};
     },
     std::nullopt},
    {"MaxCount",
     [](Order o) {
         // In 32 bits count * 2 wraps to 0xFFFFFFFE, which does not look inline, so the field is
         // taken as an offset. In little-endian order that offset is 6, inside the block, and 6 +
         // 0xFFFFFFFE wraps again to 4. The sum has to be checked without overflow.
         return Tiff{o, {{kOrientationTag, kShort, 0xFFFFFFFF, Shorts(o, {6})}}};
     },
     std::nullopt},
    // Three values are stored, but the count asks for far more than the block holds.
    {"CountLargerThanStoredValues",
     [](Order o) {
         // The offset 26 is valid, but 0x100 values need 512 bytes and the block ends at 32. Being
         // able to read the first value is not enough.
         return Tiff{o, {{kOrientationTag, kShort, 0x100, Shorts(o, {6, 1, 1})}}};
     },
     std::nullopt},
};

using LayoutParam = std::tuple<LayoutCase, Order>;
class TiffLayoutTest : public testing::TestWithParam<LayoutParam> {};

TEST_P(TiffLayoutTest, ReadsOrRejects) {
    const auto& [layout, order] = GetParam();
    EXPECT_EQ(ReadTiff(Build(layout.make(order))), layout.expected);
}

INSTANTIATE_TEST_SUITE_P(Ifd0, TiffLayoutTest,
                         testing::Combine(testing::ValuesIn(kLayoutCases), kBothOrders),
                         [](const testing::TestParamInfo<LayoutParam>& info) {
                             return std::string(std::get<0>(info.param).name) + "_" +
                                    OrderName(std::get<1>(info.param));
                         });

TEST(TiffHeaderTest, RejectsUnknownHeaders) {
    // Wrong magic numbers, magic numbers in the opposite byte order to the mark, and a mark that
    // mixes both orders.
    for (std::string_view header : {"II+\0"sv, "MM\0+"sv, "II\0*"sv, "MM*\0"sv, "IM*\0"sv}) {
        Bytes tiff = SampleTiff();
        // Overwrites just the first four bytes of a good block, leaving its length and directory
        // as they were.
        std::copy(header.begin(), header.end(), tiff.begin());
        EXPECT_EQ(ReadTiff(tiff), std::nullopt) << "header " << testing::PrintToString(header);
    }
}

// ---- Container walking -----------------------------------------------------------------------

struct FileCase {
    const char* name;
    std::function<Bytes()> build;
    Orientation expected;
};

const Bytes kPngTail = Concat({PngChunk("IDAT", {0x78, 0x9C}), PngChunk("IEND", {})});

const FileCase kFileCases[] = {
    {"JpegAfterOtherAppSegments",
     [] {
         // The second segment is also an APP1 but holds other metadata. The marker alone does not
         // identify Exif, so the walker must check the prefix and move on.
         return Jpeg({JpegSegment(0xE0, Text("JFIF\0\1\1\0\0\1\0\1\0\0"sv)),
                      JpegSegment(0xE1, Text("http://example.com/meta\0<x/>"sv)),
                      JpegSegment(0xE2, Bytes(40, 0xAB)), ExifApp1(SampleTiff())});
     },
     6},
    {"JpegFillBytes",
     [] {
         // Extra FF bytes before a marker are padding; together with the segment's own FF, four of
         // them precede E1.
         return Jpeg({Bytes{0xFF, 0xFF, 0xFF}, ExifApp1(SampleTiff())});
     },
     6},
    {"JpegStandaloneMarkers",
     [] {
         // D0, 01 and D7 are markers without a length. Reading one after D0 would take FF 01 as a
         // length of 65281 and jump past the end.
         return Jpeg({Bytes{0xFF, 0xD0, 0xFF, 0x01, 0xFF, 0xD7}, ExifApp1(SampleTiff())});
     },
     6},
    {"JpegSosBeforeApp1",
     [] {
         // Scan data follows SOS, so the header search ends there and the Exif segment behind it
         // is not looked for.
         return Jpeg({SosSegment(), ExifApp1(SampleTiff())});
     },
     std::nullopt},
    {"JpegEoiBeforeApp1",
     [] {
         return Jpeg({Bytes{0xFF, 0xD9}, ExifApp1(SampleTiff())});
     },
     std::nullopt},
    {"JpegSegmentLengthBelowTwo",
     [] {
         // A length of 1 cannot even cover the length field. Subtracting 2 from it unsigned would
         // wrap to a huge payload size.
         return Jpeg({Bytes{0xFF, 0xE0, 0x00, 0x01}, ExifApp1(SampleTiff())});
     },
     std::nullopt},
    {"JpegSegmentLengthPastEnd",
     [] { return Bytes{0xFF, 0xD8, 0xFF, 0xE0, 0xFF, 0xF0, 0x00, 0x00}; }, std::nullopt},
    {"JpegGarbageWhereMarkerExpected",
     [] {
         // A stray zero where FF must stand ends the walk; the reader must not hunt forward for
         // the next marker.
         return Jpeg({Bytes{0x00}, ExifApp1(SampleTiff())});
     },
     std::nullopt},
    // Only the first Exif segment counts, even when a later one would be readable.
    {"JpegBrokenExifStopsSearch",
     [] {
         // The first block has a good header but a directory offset of 0xFFFF, far past its 8
         // bytes.
         return Jpeg({ExifApp1(Text("II*\0\xFF\xFF\0\0"sv)), ExifApp1(SampleTiff())});
     },
     std::nullopt},
    {"JpegWithoutExif", [] { return Jpeg({JpegSegment(0xE0, Text("JFIF\0"sv))}); }, std::nullopt},
    {"PngExifAfterIend",
     [] {
         // IEND closes the picture, so a chunk after it does not count even though it is well
         // formed.
         return Png({kPngTail, PngChunk("eXIf", SampleTiff())});
     },
     std::nullopt},
    {"PngChunkLengthPastEnd",
     [] {
         Bytes bad;
         // The bad chunk starts at byte 33. In 32-bit arithmetic 33 + 12 + 0xFFFFFFF0 wraps to 29,
         // which would send the walker backwards instead of past the end.
         Put32(bad, 0xFFFFFFF0, Order::Big);
         Append(bad, "tEXt"sv);
         return Png({bad, PngChunk("eXIf", SampleTiff())});
     },
     std::nullopt},
    {"PngWithoutExif", [] { return Png({kPngTail}); }, std::nullopt},
    {"WebpExifBeyondRiffSize",
     [] {
         // 4 + 18 + 14 = 36, which ends the RIFF data right before the EXIF chunk. The chunk is
         // intact and present in the file but lies outside the declared size.
         const std::uint32_t imageOnly =
             static_cast<std::uint32_t>(4 + kVp8x.size() + kImageChunk.size());
         return Webp({kVp8x, kImageChunk, RiffChunk("EXIF", SampleTiff())}, imageOnly);
     },
     std::nullopt},
    {"WebpChunkSizePastEnd",
     [] {
         Bytes bad = Text("ICCP");
         // The chunk data starts at byte 38, and adding this size in 32 bits wraps to 22, back
         // inside the VP8X chunk.
         Put32(bad, 0xFFFFFFF0, Order::Little);
         return Webp({kVp8x, bad, RiffChunk("EXIF", SampleTiff())});
     },
     std::nullopt},
    {"WebpWithoutExif",
     [] {
         return Webp({kVp8x, kImageChunk});
     },
     std::nullopt},
    {"RiffButNotWebp",
     [] {
         Bytes file = Webp({RiffChunk("EXIF", SampleTiff())});
         // Bytes 8 to 11 hold the form type, after "RIFF" and the size. The chunks stay valid, so
         // this field alone must cause the refusal.
         std::copy_n("WAVE", 4, file.begin() + 8);
         return file;
     },
     std::nullopt},
    {"EmptyFile", [] { return Bytes{}; }, std::nullopt},
    {"PlainText", [] { return Text("orientation=6\n"sv); }, std::nullopt},
    {"OtherPictureFormat",
     [] {
         // A readable TIFF block sits at byte 6, so searching the file for one would wrongly find
         // an answer.
         return Concat({Text("GIF89a"sv), SampleTiff()});
     },
     std::nullopt},
    {"BareExifBlock",
     [] {
         // The prefix is accepted inside a container but does not by itself make a file type.
         return Concat({Text("Exif\0\0"sv), SampleTiff()});
     },
     std::nullopt},
};

class FileTest : public testing::TestWithParam<FileCase> {};

TEST_P(FileTest, ReadsOrRejects) {
    EXPECT_EQ(ReadFile(GetParam().build()), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Containers, FileTest, testing::ValuesIn(kFileCases),
                         [](const testing::TestParamInfo<FileCase>& info) {
                             return std::string(info.param.name);
                         });

// ---- Truncation ------------------------------------------------------------------------------

using TruncationParam = std::tuple<Container, Order>;
class TruncationTest : public testing::TestWithParam<TruncationParam> {};

// The orientation values are stored after the directory, as the last bytes of the block, and in
// every container the block ends exactly where its segment or chunk data ends. So any cut before
// the end of the block loses orientation data and must give nullopt; any later cut keeps it.
TEST_P(TruncationTest, EveryCutIsSafeAndOnlyCompleteBlocksAnswer) {
    const auto [container, order] = GetParam();
    // 62 bytes in all: the Make text takes bytes 50 to 55 and the three orientation values 56 to
    // 61. The Exif pointer is stored inline, so it adds nothing after them.
    const Bytes tiff = Build({order,
                              {MakeEntry(),
                               {kOrientationTag, kShort, 3, Shorts(order, {6, 1, 1})},
                               ExifIfdEntry(order)}});
    const Bytes file = Wrap(container, tiff);
    const auto at = std::search(file.begin(), file.end(), tiff.begin(), tiff.end());
    ASSERT_NE(at, file.end());
    // One past the block's last byte, and so also the shortest cut length that still holds the
    // complete block.
    const auto tiffEnd = static_cast<std::size_t>(at - file.begin()) + tiff.size();

    // Runs from the empty file to the whole one, both included.
    for (std::size_t n = 0; n <= file.size(); ++n) {
        const Bytes cut(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(n));
        // What follows the block, such as a PNG chunk's CRC or the JPEG scan, may be missing
        // without losing the answer. In the TIFF and WebP files the block ends the file, so just
        // the full length gives 6.
        const Orientation expected = n >= tiffEnd ? Orientation(6) : std::nullopt;
        // ASSERT stops at the first wrong cut, so one mistake does not report a failure for each
        // remaining length.
        ASSERT_EQ(ReadFile(cut), expected) << "cut at " << n << " of " << file.size();
    }
}

INSTANTIATE_TEST_SUITE_P(AllContainers, TruncationTest,
                         testing::Combine(kAllContainers, kBothOrders),
                         [](const testing::TestParamInfo<TruncationParam>& info) {
                             return ContainerName(std::get<0>(info.param)) + "_" +
                                    OrderName(std::get<1>(info.param));
                         });

} // namespace
