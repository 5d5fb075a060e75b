/*
 * Builds HEIF and AVIF files in memory for tests, and takes such files apart to be changed and put
 * together again. MakeHeif and MakeAvif encode pixels with libheif and libavif. Read turns a
 * file's bytes into a HeifFile of items, properties and references, which can be edited in place
 * and then laid out as a new file by Write. The small functions at the end return bodies for
 * properties and derived images without a box header, since Write adds the header. Encoding errors
 * are reported through EXPECT_EQ, which does not stop the function.
 */
#include "imaging/HeifFiles.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <utility>

namespace mistrand::heiffiles {

namespace {

// Reads a big-endian number of 0 to 4 bytes; the bytes 01 02 give 258. A read past the end throws,
// so a cut-off field ends the parse instead of giving a wrong number.
std::uint32_t Be(const Bytes& bytes, std::size_t at, int size) {
    if (at + static_cast<std::size_t>(size) > bytes.size()) {
        throw std::out_of_range("HEIF field past the end");
    }
    std::uint32_t value = 0;
    for (int i = 0; i < size; ++i) {
        value = value << 8 | bytes[at + static_cast<std::size_t>(i)];
    }
    return value;
}

// Writes the low `size` bytes, highest first, and drops any bits above them: 0x1234 in two bytes
// gives 12 34.
void PutBe(Bytes& out, std::uint64_t value, int size) {
    for (int i = size - 1; i >= 0; --i) {
        out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
    }
}

// The type must have at least four characters; further ones are ignored.
void PutType(Bytes& out, const std::string& type) {
    out.insert(out.end(), type.begin(), type.begin() + 4);
}

// The size field counts its own four bytes and the type's four too, so a body of 10 bytes gives a
// box of 18.
Bytes Box(const std::string& type, const Bytes& body) {
    Bytes box;
    PutBe32(box, static_cast<std::uint32_t>(body.size() + 8));
    PutType(box, type);
    box.insert(box.end(), body.begin(), body.end());
    return box;
}

// A full box: version and flags, then the body.
Bytes FullBox(const std::string& type, int version, std::uint32_t flags, const Bytes& body) {
    Bytes content;
    // The version takes the top byte and the flags the lower 24 bits, so version 2 without flags
    // is 02 00 00 00.
    PutBe32(content, static_cast<std::uint32_t>(version) << 24 | flags);
    content.insert(content.end(), body.begin(), body.end());
    return Box(type, content);
}

// A box as found in the file; the body leaves out the 8-byte header but still holds a full box's
// version and flags.
struct RawBox {
    std::string type;
    Bytes body;
};

// Splits the range from `at` to `end` into boxes, one level deep; callers call it again on a body
// to go deeper.
std::vector<RawBox> Children(const Bytes& bytes, std::size_t at, std::size_t end) {
    std::vector<RawBox> boxes;
    while (at + 8 <= end) {
        const std::size_t size = Be(bytes, at, 4);
        // A size below 8 cannot even cover the header, and without this check a size of 0 would
        // loop forever. The special sizes 0 (to the end) and 1 (64-bit size) stop the walk here as
        // well; the boxes found so far are still returned.
        if (size < 8 || at + size > end) {
            break;
        }
        boxes.push_back({std::string(bytes.begin() + static_cast<std::ptrdiff_t>(at + 4),
                                     bytes.begin() + static_cast<std::ptrdiff_t>(at + 8)),
                         Bytes(bytes.begin() + static_cast<std::ptrdiff_t>(at + 8),
                               bytes.begin() + static_cast<std::ptrdiff_t>(at + size))});
        at += size;
    }
    return boxes;
}

std::vector<RawBox> Children(const Bytes& bytes, std::size_t at = 0) {
    return Children(bytes, at, bytes.size());
}

// The write callback for libheif. `out` is the Bytes that MakeHeif hands to heif_context_write,
// and each call adds to its end.
heif_error Append(heif_context*, const void* data, size_t size, void* out) {
    auto* bytes = static_cast<Bytes*>(out);
    bytes->insert(bytes->end(), static_cast<const std::uint8_t*>(data),
                  static_cast<const std::uint8_t*>(data) + size);
    return {heif_error_Ok, heif_suberror_Unspecified, "Success"};
}

} // namespace

// A HEIF of the bitmap's pixels (straight ARGB; at more bits each sample is scaled up).
Bytes MakeHeif(const imaging::Bitmap& picture, const HeifLayout& layout) {
    heif_context* context = heif_context_alloc();
    heif_encoder* encoder = nullptr;
    EXPECT_EQ(heif_context_get_encoder_for_format(context, layout.format, &encoder).code,
              heif_error_Ok);
    heif_encoder_set_lossy_quality(encoder, 90);
    // Subsampled chroma would lose colour detail whatever the quality, so lossless also asks for
    // 4:4:4, and for matrix 0 in the colour profile below.
    if (layout.lossless) {
        heif_encoder_set_lossless(encoder, 1);
        heif_encoder_set_parameter_string(encoder, "chroma", "444");
    }
    const bool deep = layout.bits > 8;
    heif_image* image = nullptr;
    heif_image_create(picture.Width(), picture.Height(), heif_colorspace_RGB,
                      deep ? heif_chroma_interleaved_RRGGBBAA_LE : heif_chroma_interleaved_RGBA,
                      &image);
    heif_image_add_plane(image, heif_channel_interleaved, picture.Width(), picture.Height(),
                         layout.bits);
    int stride = 0;
    std::uint8_t* plane = heif_image_get_plane(image, heif_channel_interleaved, &stride);
    // The largest sample value, such as 1023 at 10 bits.
    const int max = (1 << layout.bits) - 1;
    for (int y = 0; y < picture.Height(); ++y) {
        for (int x = 0; x < picture.Width(); ++x) {
            const std::uint32_t p = *picture.GetPixel(x, y);
            const int alpha = static_cast<int>(p >> 24);
            const int rgba[4] = {int(p >> 16 & 0xFF), int(p >> 8 & 0xFF), int(p & 0xFF), alpha};
            for (int c = 0; c < 4; ++c) {
                // Scales 0..255 to 0..max with rounding. At 10 bits 128 becomes (128 * 1023 + 127)
                // / 255 = 514; at 8 bits the value is unchanged.
                int v = (rgba[c] * max + 127) / 255;
                if (layout.premultiplied && c < 3) {
                    // Alpha is still in 0..255 here whatever the bit depth, so 255 is the right
                    // divisor: 514 at alpha 128 becomes 258. The alpha sample itself is not
                    // multiplied.
                    v = (v * alpha + 127) / 255;
                }
                if (deep) {
                    // Deep pixels take 8 bytes, two for each sample with the low byte first, as
                    // the RRGGBBAA_LE layout asks: 258 is stored as 02 01.
                    plane[y * stride + 8 * x + 2 * c] = static_cast<std::uint8_t>(v);
                    plane[y * stride + 8 * x + 2 * c + 1] = static_cast<std::uint8_t>(v >> 8);
                } else {
                    plane[y * stride + 4 * x + c] = static_cast<std::uint8_t>(v);
                }
            }
        }
    }
    // This only marks the image; the colours were already multiplied in the loop above.
    heif_image_set_premultiplied_alpha(image, layout.premultiplied);
    // A lossless image needs the profile even if no primaries are given, because the matrix is set
    // through it. A primaries or transfer value of 0 means unset and is replaced by a default.
    if (layout.primaries != 0 || layout.lossless) {
        heif_color_profile_nclx* nclx = heif_nclx_color_profile_alloc();
        heif_nclx_color_profile_set_color_primaries(
            nclx, static_cast<std::uint16_t>(layout.primaries != 0 ? layout.primaries : 1));
        heif_nclx_color_profile_set_transfer_characteristics(
            nclx, static_cast<std::uint16_t>(layout.transfer != 0 ? layout.transfer : 13));
        // Matrix 0 is the identity: the RGB samples are stored as they are, without the rounding
        // of a conversion to YCbCr.
        heif_nclx_color_profile_set_matrix_coefficients(nclx, layout.lossless ? 0 : 6);
        nclx->full_range_flag = 1;
        heif_image_set_nclx_color_profile(image, nclx);
        heif_nclx_color_profile_free(nclx);
    }
    if (!layout.icc.empty()) {
        heif_image_set_raw_color_profile(image, "prof", layout.icc.data(), layout.icc.size());
    }
    heif_encoding_options* options = heif_encoding_options_alloc();
    options->image_orientation = layout.orientation;
    options->macOS_compatibility_workaround = layout.gridForOddSizes;
    // libheif leaves the nclx box out by default (for macOS); its colours then are only in
    // the HEVC stream, where libheif 1.15 does not read them.
    options->macOS_compatibility_workaround_no_nclx_profile = 0;
    heif_image_handle* handle = nullptr;
    const heif_error encoded = heif_context_encode_image(context, image, encoder, options, &handle);
    EXPECT_EQ(encoded.code, heif_error_Ok) << encoded.message;
    Bytes file;
    // The 1 is the version of the heif_writer struct; Append receives the address of `file` as its
    // last argument.
    heif_writer writer{1, Append};
    heif_context_write(context, &writer, &file);
    heif_image_handle_release(handle);
    heif_encoding_options_free(options);
    heif_image_release(image);
    heif_encoder_release(encoder);
    heif_context_free(context);
    return file;
}

// `sample` gives the value at x, y for channel c, in the order R, G, B, A. Unlike in MakeHeif the
// values are not scaled: they must already be in the range of layout.depth, and already multiplied
// by alpha if layout.premultiplied is set.
Bytes MakeAvif(int width, int height, const std::function<int(int, int, int)>& sample,
               const AvifLayout& layout) {
    // Frames after the first have their colours inverted.
    const auto makeImage = [&](int x0, int w, int frame = 0) {
        // Makes one image `w` wide whose left edge lies at `x0` of the whole picture. The caller
        // owns the result and must destroy it.
        avifImage* image =
            avifImageCreate(static_cast<std::uint32_t>(w), static_cast<std::uint32_t>(height),
                            static_cast<std::uint32_t>(layout.depth), layout.format);
        image->yuvRange = AVIF_RANGE_FULL;
        // AV1 allows the identity matrix only with 4:4:4, so the subsampled formats use BT.601
        // instead.
        image->matrixCoefficients = layout.format == AVIF_PIXEL_FORMAT_YUV444
                                        ? AVIF_MATRIX_COEFFICIENTS_IDENTITY
                                        : AVIF_MATRIX_COEFFICIENTS_BT601;
        image->colorPrimaries = layout.primaries;
        image->transferCharacteristics = layout.transfer;
        if (!layout.icc.empty()) {
            avifImageSetProfileICC(image, layout.icc.data(), layout.icc.size());
        }
        avifRGBImage rgb;
        avifRGBImageSetDefaults(&rgb, image);
        rgb.depth = static_cast<std::uint32_t>(layout.depth);
        rgb.format = AVIF_RGB_FORMAT_RGBA;
        // The same flag is set on the RGB buffer here and on the image below, so libavif neither
        // multiplies nor divides the samples when converting.
        rgb.alphaPremultiplied = layout.premultiplied;
        avifRGBImageAllocatePixels(&rgb);
        for (int y = 0; y < height; ++y) {
            for (int x = 0; x < w; ++x) {
                for (int c = 0; c < 4; ++c) {
                    int v = sample(x0 + x, y, c);
                    if (frame > 0 && c < 3) {
                        // Makes later frames easy to tell from the first: at 10 bits 100 becomes
                        // 1023 - 100 = 923. Alpha stays the same.
                        v = (1 << layout.depth) - 1 - v;
                    }
                    if (layout.depth > 8) {
                        // rowBytes counts bytes, so the row is found before the cast, and the
                        // index after it counts 16-bit samples.
                        reinterpret_cast<std::uint16_t*>(rgb.pixels + y * rgb.rowBytes)[4 * x + c] =
                            static_cast<std::uint16_t>(v);
                    } else {
                        rgb.pixels[y * rgb.rowBytes + 4 * x + c] = static_cast<std::uint8_t>(v);
                    }
                }
            }
        }
        image->alphaPremultiplied = layout.premultiplied;
        EXPECT_EQ(avifImageRGBToYUV(image, &rgb), AVIF_RESULT_OK);
        avifRGBImageFreePixels(&rgb);
        return image;
    };
    avifEncoder* encoder = avifEncoderCreate();
    encoder->codecChoice = AVIF_CODEC_CHOICE_AOM;
    encoder->speed = 9;
    // Lossless quantizers for both colour and alpha keep the coding itself from changing samples;
    // a conversion to BT.601 can still round them.
    encoder->minQuantizer = encoder->maxQuantizer = AVIF_QUANTIZER_LOSSLESS;
    encoder->minQuantizerAlpha = encoder->maxQuantizerAlpha = AVIF_QUANTIZER_LOSSLESS;
    avifRWData output = AVIF_DATA_EMPTY;
    // The grid takes precedence over the frame count. Its two cells lie side by side, so a width
    // of 128 gives cells starting at 0 and 64, each 64 wide.
    if (layout.grid) {
        avifImage* cells[2] = {makeImage(0, width / 2), makeImage(width / 2, width / 2)};
        EXPECT_EQ(avifEncoderAddImageGrid(encoder, 2, 1, cells, AVIF_ADD_IMAGE_FLAG_SINGLE),
                  AVIF_RESULT_OK);
        EXPECT_EQ(avifEncoderFinish(encoder, &output), AVIF_RESULT_OK);
        avifImageDestroy(cells[0]);
        avifImageDestroy(cells[1]);
    } else if (layout.frames > 1) {
        for (int frame = 0; frame < layout.frames; ++frame) {
            avifImage* image = makeImage(0, width, frame);
            EXPECT_EQ(avifEncoderAddImage(encoder, image, 1, AVIF_ADD_IMAGE_FLAG_NONE),
                      AVIF_RESULT_OK);
            avifImageDestroy(image);
        }
        // Added frames only reach `output` with this call; the single image below uses
        // avifEncoderWrite, which adds and finishes in one step.
        EXPECT_EQ(avifEncoderFinish(encoder, &output), AVIF_RESULT_OK);
    } else {
        avifImage* image = makeImage(0, width);
        EXPECT_EQ(avifEncoderWrite(encoder, image, &output), AVIF_RESULT_OK);
        avifImageDestroy(image);
    }
    // The bytes are copied out first, because avifRWDataFree releases the buffer they are in.
    Bytes file(output.data, output.data + output.size);
    avifRWDataFree(&output);
    avifEncoderDestroy(encoder);
    return file;
}

void PutBe32(Bytes& out, std::uint32_t value) {
    PutBe(out, value, 4);
}

// Returns the first property of the type, or null if there is none. The pointer goes into
// `properties`, so adding or removing entries can invalidate it.
const Property* Item::Find(const std::string& propertyType) const {
    for (const Property& property : properties) {
        if (property.type == propertyType) {
            return &property;
        }
    }
    return nullptr;
}

Property* Item::Find(const std::string& propertyType) {
    // Runs the const search and casts the result back; the object is not const here, so the cast
    // only restores access the caller already has.
    return const_cast<Property*>(std::as_const(*this).Find(propertyType));
}

// Joins the extents in order, since an item's data may be split into several pieces.
Bytes Item::Data() const {
    Bytes data;
    for (const Bytes& extent : extents) {
        data.insert(data.end(), extent.begin(), extent.end());
    }
    return data;
}

// Returns the first item with this id or null; the pointer goes into `items` and can be
// invalidated when that changes.
const Item* HeifFile::Find(std::uint32_t id) const {
    for (const Item& item : items) {
        if (item.id == id) {
            return &item;
        }
    }
    return nullptr;
}

Item* HeifFile::Find(std::uint32_t id) {
    return const_cast<Item*>(std::as_const(*this).Find(id));
}

// Finds the item that points to the primary one, and to nothing else, with an auxl reference. The
// reference runs from the auxiliary image to its master, hence `from`. The kind of auxiliary image
// is not checked: the first match counts, and null means none.
Item* HeifFile::Alpha() {
    for (const Reference& reference : references) {
        if (reference.type == "auxl" && reference.to.size() == 1 && reference.to[0] == primary) {
            return Find(reference.from);
        }
    }
    return nullptr;
}

// Works in two steps: it first collects the boxes, then gives each item its data and properties by
// id. The boxes inside meta can thus come in any order. Boxes of other types are left out, so they
// are missing after a Write.
HeifFile Read(const Bytes& file) {
    HeifFile heif;
    // Drops any brands a new HeifFile starts with, so that only those in the file remain.
    heif.brands.clear();
    Bytes idat;
    struct Location {
        std::uint32_t id;
        int method;
        std::vector<std::pair<std::uint64_t, std::uint64_t>> extents;
    };
    std::vector<Location> locations;
    std::vector<RawBox> ipco;
    std::vector<std::pair<std::uint32_t, std::vector<std::pair<int, bool>>>> associations;
    for (const RawBox& top : Children(file)) {
        if (top.type == "ftyp") {
            heif.majorBrand.assign(top.body.begin(), top.body.begin() + 4);
            // The compatible brands start after the major brand and the minor version, four bytes
            // each. The minor version is not kept.
            for (std::size_t at = 8; at + 4 <= top.body.size(); at += 4) {
                heif.brands.emplace_back(top.body.begin() + static_cast<std::ptrdiff_t>(at),
                                         top.body.begin() + static_cast<std::ptrdiff_t>(at + 4));
            }
        }
        if (top.type != "meta") {
            continue;
        }
        // The meta box is a full box, so its children start after four bytes of version and flags.
        for (const RawBox& box : Children(top.body, 4)) {
            const Bytes& b = box.body;
            // Only full boxes start with a version. For idat and iprp this byte is ordinary
            // content, and their branches do not use it.
            const int version = b[0];
            if (box.type == "pitm") {
                heif.primary = Be(b, 4, version == 0 ? 2 : 4);
            } else if (box.type == "idat") {
                idat = b;
            } else if (box.type == "iinf") {
                // Skips version, flags and the entry count, which has 2 or 4 bytes; the entries
                // are then read up to the end of the box.
                for (const RawBox& infe : Children(b, version == 0 ? 6 : 8)) {
                    const int v = infe.body[0];
                    const int idSize = v == 2 ? 2 : 4;
                    Item item;
                    item.id = Be(infe.body, 4, idSize);
                    // Two bytes of protection index lie between the id and the type, so in version
                    // 2 the type is at bytes 8 to 11.
                    item.type.assign(infe.body.begin() + 4 + idSize + 2,
                                     infe.body.begin() + 4 + idSize + 6);
                    heif.items.push_back(item);
                }
            } else if (box.type == "iref") {
                const int idSize = version == 0 ? 2 : 4;
                for (const RawBox& ref : Children(b, 4)) {
                    Reference reference;
                    reference.type = ref.type;
                    reference.from = Be(ref.body, 0, idSize);
                    const std::uint32_t count = Be(ref.body, idSize, 2);
                    for (std::uint32_t i = 0; i < count; ++i) {
                        // The list follows the source id and a two-byte count; all ids in the box
                        // have the same width.
                        reference.to.push_back(Be(ref.body, idSize + 2 + i * idSize, idSize));
                    }
                    heif.references.push_back(reference);
                }
            } else if (box.type == "iprp") {
                for (const RawBox& part : Children(b)) {
                    if (part.type == "ipco") {
                        // The order must be kept, because the associations name properties by
                        // their position in this list.
                        ipco = Children(part.body);
                        continue;
                    }
                    const Bytes& m = part.body;
                    // The lowest flag bit says whether each association takes two bytes or one.
                    const bool wide = (m[3] & 1) != 0;
                    const int idSize = m[0] < 1 ? 2 : 4;
                    std::size_t at = 8;
                    for (std::uint32_t e = 0, n = Be(m, 4, 4); e < n; ++e) {
                        const std::uint32_t id = Be(m, at, idSize);
                        at += static_cast<std::size_t>(idSize);
                        const int count = m[at++];
                        std::vector<std::pair<int, bool>> indices;
                        for (int a = 0; a < count; ++a) {
                            const std::uint32_t v = Be(m, at, wide ? 2 : 1);
                            at += wide ? 2 : 1;
                            // The top bit marks the property as essential and the rest is its
                            // index: 0x8003 in two bytes and 0x83 in one both mean property 3,
                            // essential.
                            const std::uint32_t high = wide ? 0x8000 : 0x80;
                            indices.emplace_back(static_cast<int>(v & (high - 1)), (v & high) != 0);
                        }
                        associations.emplace_back(id, indices);
                    }
                }
            } else if (box.type == "iloc") {
                // The widths of the fields below are packed into half bytes: 0x44 means 4-byte
                // offsets and 4-byte lengths. A width of 0 means the field is absent and counts as
                // 0.
                const int offsetSize = b[4] >> 4;
                const int lengthSize = b[4] & 15;
                const int baseSize = b[5] >> 4;
                const int indexSize = version >= 1 ? (b[5] & 15) : 0;
                std::size_t at = 6;
                const std::uint32_t count = Be(b, at, version < 2 ? 2 : 4);
                at += version < 2 ? 2 : 4;
                for (std::uint32_t i = 0; i < count; ++i) {
                    Location location;
                    location.id = Be(b, at, version < 2 ? 2 : 4);
                    at += version < 2 ? 2 : 4;
                    location.method = version >= 1 ? static_cast<int>(Be(b, at, 2) & 15) : 0;
                    // Skips the two-byte data reference index, and from version 1 on also the two
                    // bytes with the construction method just read.
                    at += version >= 1 ? 4 : 2;
                    const std::uint64_t base = baseSize != 0 ? Be(b, at, baseSize) : 0;
                    at += static_cast<std::size_t>(baseSize);
                    const std::uint32_t extents = Be(b, at, 2);
                    at += 2;
                    for (std::uint32_t e = 0; e < extents; ++e) {
                        at += static_cast<std::size_t>(indexSize);
                        const std::uint64_t offset = offsetSize != 0 ? Be(b, at, offsetSize) : 0;
                        at += static_cast<std::size_t>(offsetSize);
                        const std::uint64_t length = lengthSize != 0 ? Be(b, at, lengthSize) : 0;
                        at += static_cast<std::size_t>(lengthSize);
                        location.extents.emplace_back(base + offset, length);
                    }
                    locations.push_back(location);
                }
            }
        }
    }
    for (Item& item : heif.items) {
        for (const Location& location : locations) {
            if (location.id != item.id) {
                continue;
            }
            // With method 1 the offsets count from the start of the idat body, otherwise from the
            // start of the file.
            item.inIdat = location.method == 1;
            const Bytes& source = item.inIdat ? idat : file;
            Bytes data;
            for (const auto& [offset, length] : location.extents) {
                data.insert(data.end(), source.begin() + static_cast<std::ptrdiff_t>(offset),
                            source.begin() + static_cast<std::ptrdiff_t>(offset + length));
            }
            // The pieces are joined into a single extent, so Write stores the item in one piece
            // unless the caller splits it again.
            item.extents = {data};
        }
        for (const auto& [id, indices] : associations) {
            if (id != item.id) {
                continue;
            }
            for (const auto& [index, essential] : indices) {
                // Indices count from 1, and 0 stands for no property. Indices past the end of the
                // list are skipped.
                if (index >= 1 && static_cast<std::size_t>(index) <= ipco.size()) {
                    const RawBox& property = ipco[static_cast<std::size_t>(index - 1)];
                    // Each item gets its own copy, so changing a property that several items share
                    // in the file affects only this item.
                    item.properties.push_back({property.type, property.body, essential});
                }
            }
        }
    }
    return heif;
}

// Lays out ftyp, meta and mdat in that order. Ids and counts are written in two bytes or fewer, so
// item ids must stay below 65536 and an item can have at most 255 properties.
Bytes HeifFile::Write() const {
    Bytes ftypBody;
    PutType(ftypBody, majorBrand);
    PutBe32(ftypBody, 0);
    for (const std::string& brand : brands) {
        PutType(ftypBody, brand);
    }
    const Bytes ftyp = Box("ftyp", ftypBody);

    Bytes idat;
    Bytes mdatBody;
    // Builds the meta box for an mdat body that starts at `mdatStart`, and fills `idat` and
    // `mdatBody` on the way. Both are cleared first because the function runs twice.
    const auto meta = [&](std::uint64_t mdatStart) {
        idat.clear();
        mdatBody.clear();
        Bytes hdlr(4, 0);
        PutType(hdlr, "pict");
        // Twelve reserved bytes and the terminator of an empty name.
        hdlr.resize(hdlr.size() + 13, 0);
        Bytes pitm;
        PutBe(pitm, primary, 2);
        Bytes iinf;
        PutBe(iinf, items.size(), 2);
        Bytes ipco;
        Bytes ipma;
        PutBe32(ipma, static_cast<std::uint32_t>(items.size()));
        // Four bytes each for offset and length, and no base offset or index: the layout that the
        // entries below must follow.
        Bytes iloc = {0x44, 0x00};
        PutBe(iloc, items.size(), 2);
        int index = 0;
        for (const Item& item : items) {
            Bytes infe;
            PutBe(infe, item.id, 2);
            PutBe(infe, 0, 2);
            PutType(infe, item.type);
            infe.push_back(0);
            const Bytes entry = FullBox("infe", 2, 0, infe);
            iinf.insert(iinf.end(), entry.begin(), entry.end());
            PutBe(ipma, item.id, 2);
            ipma.push_back(static_cast<std::uint8_t>(item.properties.size()));
            for (const Property& property : item.properties) {
                const Bytes box = Box(property.type, property.body);
                ipco.insert(ipco.end(), box.begin(), box.end());
                // Properties are not shared between items. The index runs on from item to item, so
                // after an item with two properties the next one starts at 3, written as 0x8003 if
                // essential.
                PutBe(ipma, (property.essential ? 0x8000u : 0u) | static_cast<unsigned>(++index),
                      2);
            }
            PutBe(iloc, item.id, 2);
            PutBe(iloc, item.inIdat ? 1 : 0, 2);
            PutBe(iloc, 0, 2);
            PutBe(iloc, item.extents.size(), 2);
            for (const Bytes& extent : item.extents) {
                Bytes& into = item.inIdat ? idat : mdatBody;
                PutBe32(iloc,
                        static_cast<std::uint32_t>((item.inIdat ? 0 : mdatStart) + into.size()));
                PutBe32(iloc, static_cast<std::uint32_t>(extent.size()));
                into.insert(into.end(), extent.begin(), extent.end());
            }
        }
        Bytes iref;
        for (const Reference& reference : references) {
            Bytes body;
            PutBe(body, reference.from, 2);
            PutBe(body, reference.to.size(), 2);
            for (const std::uint32_t to : reference.to) {
                PutBe(body, to, 2);
            }
            const Bytes box = Box(reference.type, body);
            iref.insert(iref.end(), box.begin(), box.end());
        }
        Bytes iprp = Box("ipco", ipco);
        // Flag 1 announces the two-byte associations written above, and version 0 the two-byte
        // ids.
        const Bytes ipmaBox = FullBox("ipma", 0, 1, ipma);
        iprp.insert(iprp.end(), ipmaBox.begin(), ipmaBox.end());
        Bytes body;
        // The iref and idat boxes are left out when they would be empty; an empty Bytes adds
        // nothing to the body.
        for (const Bytes& box :
             {FullBox("hdlr", 0, 0, hdlr), FullBox("pitm", 0, 0, pitm), FullBox("iinf", 0, 0, iinf),
              references.empty() ? Bytes() : FullBox("iref", 0, 0, iref), Box("iprp", iprp),
              FullBox("iloc", 1, 0, iloc), idat.empty() ? Bytes() : Box("idat", idat)}) {
            body.insert(body.end(), box.begin(), box.end());
        }
        return FullBox("meta", 0, 0, body);
    };
    // The data's offsets depend on the meta box's size, which does not depend on them.
    const std::size_t metaSize = meta(0).size();
    // The 8 is the header of the mdat box: with 24 bytes of ftyp and 400 of meta, its data starts
    // at 432.
    const Bytes metaBox = meta(ftyp.size() + metaSize + 8);
    Bytes file = ftyp;
    file.insert(file.end(), metaBox.begin(), metaBox.end());
    const Bytes mdat = Box("mdat", mdatBody);
    file.insert(file.end(), mdat.begin(), mdat.end());
    return file;
}

// The four leading zeros are the version and flags, which belong to a property's body here just as
// Read leaves them there.
Bytes Ispe(std::uint32_t width, std::uint32_t height) {
    Bytes body(4, 0);
    PutBe32(body, width);
    PutBe32(body, height);
    return body;
}

Bytes Irot(int anticlockwiseQuarters) {
    // Keeps the turns in 0..3, so 5 becomes 1 and -1 becomes 3.
    return {static_cast<std::uint8_t>(anticlockwiseQuarters & 3)};
}

Bytes Imir(int axis) {
    return {static_cast<std::uint8_t>(axis & 1)};
}

// Writes four fractions with a common denominator: width, height, then the horizontal and vertical
// offset. A negative offset is stored in two's complement, so -3 becomes FF FF FF FD.
Bytes Clap(std::int32_t width, std::int32_t height, std::int32_t dx, std::int32_t dy,
           std::uint32_t denominator) {
    Bytes body;
    for (const std::int32_t numerator : {width, height, dx, dy}) {
        PutBe32(body, static_cast<std::uint32_t>(numerator));
        PutBe32(body, denominator);
    }
    return body;
}

Bytes GridDescription(int rows, int columns, std::uint32_t width, std::uint32_t height, bool wide) {
    // Rows and columns are stored less one, so one row of two columns gives 0 and 1, and each must
    // be in 1..256. The flag in the second byte selects 4-byte sizes; without it width and height
    // must fit in 16 bits.
    Bytes body = {0, static_cast<std::uint8_t>(wide ? 1 : 0), static_cast<std::uint8_t>(rows - 1),
                  static_cast<std::uint8_t>(columns - 1)};
    PutBe(body, width, wide ? 4 : 2);
    PutBe(body, height, wide ? 4 : 2);
    return body;
}

Bytes OverlayDescription(std::uint32_t width, std::uint32_t height,
                         const std::vector<std::pair<std::int32_t, std::int32_t>>& offsets) {
    // Version 0, then a flag that makes the sizes and offsets below 32 bits wide.
    Bytes body = {0, 1};
    body.resize(body.size() + 8, 0); // a transparent black background
    PutBe32(body, width);
    PutBe32(body, height);
    // One pair for each input image, in the order of the overlay's references. The number of pairs
    // is not stored, so it has to match those references.
    for (const auto& [x, y] : offsets) {
        PutBe32(body, static_cast<std::uint32_t>(x));
        PutBe32(body, static_cast<std::uint32_t>(y));
    }
    return body;
}

} // namespace mistrand::heiffiles
