// What a HEIF-family file's meta box claims, read before libheif or libavif parse it.
//
// Both libraries reserve memory for what the headers claim before the data proves it, and
// both trust some claims more than they should: libheif makes a grid's or an overlay's whole
// canvas at the size its description claims, whatever size the picture's ispe says, before
// it decodes a tile; libavif 0.11 takes an AV1 picture to be as large as its ispe says and
// reads the decoded frame that far, however small the frame is. So the claims are read here
// first, from the meta box alone: the primary picture's ispe, the canvas of every grid and
// overlay, and for AVIF the size each AV1 picture's own sequence header gives. Anything this
// does not understand is left to the libraries, which refuse it themselves.

#include "imaging/CodecBackends.h"

#include <algorithm>
#include <map>
#include <string>
#include <vector>

namespace mistrand::imaging::detail {

namespace {

constexpr std::uint64_t kMaxSide = kMaxHeifSide;

std::uint32_t Be32(const std::uint8_t* p) {
    return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | p[3];
}

constexpr std::uint32_t FourCc(const char (&name)[5]) {
    return std::uint32_t(std::uint8_t(name[0])) << 24 | std::uint32_t(std::uint8_t(name[1])) << 16 |
           std::uint32_t(std::uint8_t(name[2])) << 8 | std::uint32_t(std::uint8_t(name[3]));
}

// The boxes of a span of bytes, one after the other; a box that runs past the end stops them.
class Boxes {
public:
    explicit Boxes(std::span<const std::uint8_t> bytes) : m_rest(bytes) {}
    // The next box's type and contents; false at the end or at a box that does not fit.
    bool Next(std::uint32_t& type, std::span<const std::uint8_t>& body) {
        if (m_rest.size() < 8) {
            return false;
        }
        std::uint64_t size = Be32(m_rest.data());
        type = Be32(m_rest.data() + 4);
        std::size_t header = 8;
        if (size == 1) {
            if (m_rest.size() < 16) {
                return false;
            }
            size = std::uint64_t{Be32(m_rest.data() + 8)} << 32 | Be32(m_rest.data() + 12);
            header = 16;
        } else if (size == 0) {
            size = m_rest.size();
        }
        if (size < header || size > m_rest.size()) {
            return false;
        }
        body = m_rest.subspan(header, static_cast<std::size_t>(size) - header);
        m_rest = m_rest.subspan(static_cast<std::size_t>(size));
        return true;
    }

private:
    std::span<const std::uint8_t> m_rest;
};

// Big-endian fields read one after another; reading past the end sets `ok` false and gives 0.
class Fields {
public:
    explicit Fields(std::span<const std::uint8_t> bytes) : m_bytes(bytes) {}
    bool ok = true;
    std::uint64_t Read(std::size_t size) {
        if (size > 8 || size > m_bytes.size() - m_at) {
            ok = false;
            m_at = m_bytes.size();
            return 0;
        }
        std::uint64_t value = 0;
        for (std::size_t i = 0; i < size; ++i) {
            value = value << 8 | m_bytes[m_at + i];
        }
        m_at += size;
        return value;
    }

private:
    std::span<const std::uint8_t> m_bytes;
    std::size_t m_at = 0;
};

struct Size {
    std::uint64_t width = 0;
    std::uint64_t height = 0;
};

// The items of the meta box: their types (iinf), their properties (ipco, ipma) and where
// their bytes are (iloc, in the file or in idat).
class Meta {
public:
    explicit Meta(std::span<const std::uint8_t> file) : m_file(file) {
        std::span<const std::uint8_t> body;
        std::uint32_t type = 0;
        Boxes top(file);
        while (top.Next(type, body)) {
            if (type == FourCc("meta") && body.size() >= 4) {
                Read(body.subspan(4)); // after its version and flags
                break;
            }
        }
    }

    bool hasPrimary = false;
    std::uint32_t primary = 0;
    // Every item's type, by id.
    std::map<std::uint32_t, std::uint32_t> types;

    // The size the item's ispe property claims, if it has one.
    std::optional<Size> Extent(std::uint32_t id) const {
        const auto found = m_properties.find(id);
        if (found == m_properties.end()) {
            return std::nullopt;
        }
        for (const std::uint64_t index : found->second) {
            if (index == 0 || index > m_ipco.size() || m_ipco[index - 1].first != FourCc("ispe")) {
                continue;
            }
            Fields f(m_ipco[index - 1].second);
            f.Read(4); // version and flags
            Size size;
            size.width = f.Read(4);
            size.height = f.Read(4);
            if (f.ok) {
                return size;
            }
        }
        return std::nullopt;
    }

    // The bytes of the item's first extent, as far as the file holds them.
    std::optional<std::span<const std::uint8_t>> FirstExtent(std::uint32_t id) const {
        const auto found = m_locations.find(id);
        if (found == m_locations.end()) {
            return std::nullopt;
        }
        const Location& at = found->second;
        const std::span<const std::uint8_t> source = at.inIdat ? m_idat : m_file;
        if (at.offset >= source.size()) {
            return std::nullopt;
        }
        // A length of 0 means to the end of its source.
        const std::uint64_t available = source.size() - at.offset;
        const std::uint64_t length = at.length == 0 ? available : std::min(at.length, available);
        return source.subspan(static_cast<std::size_t>(at.offset),
                              static_cast<std::size_t>(length));
    }

private:
    struct Location {
        bool inIdat = false;
        std::uint64_t offset = 0;
        std::uint64_t length = 0;
    };

    void Read(std::span<const std::uint8_t> meta) {
        std::span<const std::uint8_t> body;
        std::uint32_t type = 0;
        std::span<const std::uint8_t> iloc;
        Boxes boxes(meta);
        while (boxes.Next(type, body)) {
            if (type == FourCc("pitm")) {
                Fields f(body);
                const auto version = f.Read(1);
                f.Read(3);
                primary = static_cast<std::uint32_t>(f.Read(version == 0 ? 2 : 4));
                hasPrimary = f.ok;
            } else if (type == FourCc("iloc")) {
                iloc = body;
            } else if (type == FourCc("idat")) {
                m_idat = body;
            } else if (type == FourCc("iinf")) {
                ReadItemTypes(body);
            } else if (type == FourCc("iprp")) {
                Boxes parts(body);
                std::span<const std::uint8_t> part;
                std::uint32_t partType = 0;
                while (parts.Next(partType, part)) {
                    if (partType == FourCc("ipco") && m_ipco.empty()) {
                        Boxes properties(part);
                        std::span<const std::uint8_t> property;
                        std::uint32_t propertyType = 0;
                        while (properties.Next(propertyType, property)) {
                            m_ipco.emplace_back(propertyType, property);
                        }
                    } else if (partType == FourCc("ipma")) {
                        ReadAssociations(part);
                    }
                }
            }
        }
        ReadLocations(iloc);
    }

    void ReadItemTypes(std::span<const std::uint8_t> iinf) {
        Fields head(iinf);
        const bool v0 = head.Read(1) == 0;
        Boxes entries(iinf.subspan(std::min<std::size_t>(iinf.size(), v0 ? 6 : 8)));
        std::uint32_t entryType = 0;
        std::span<const std::uint8_t> entry;
        while (entries.Next(entryType, entry)) {
            Fields f(entry);
            const auto version = f.Read(1);
            f.Read(3);
            if (entryType != FourCc("infe") || version < 2) {
                continue;
            }
            const auto id = static_cast<std::uint32_t>(f.Read(version == 2 ? 2 : 4));
            f.Read(2); // protection index
            const auto itemType = static_cast<std::uint32_t>(f.Read(4));
            if (f.ok) {
                types.emplace(id, itemType);
            }
        }
    }

    void ReadAssociations(std::span<const std::uint8_t> ipma) {
        Fields f(ipma);
        const auto version = f.Read(1);
        const bool wideIndex = (f.Read(3) & 1) != 0;
        const auto entries = f.Read(4);
        for (std::uint64_t entry = 0; entry < entries && f.ok; ++entry) {
            const auto id = static_cast<std::uint32_t>(f.Read(version < 1 ? 2 : 4));
            const auto count = f.Read(1);
            for (std::uint64_t a = 0; a < count && f.ok; ++a) {
                const std::uint64_t index = f.Read(wideIndex ? 2 : 1) & (wideIndex ? 0x7FFF : 0x7F);
                if (f.ok) {
                    m_properties[id].push_back(index);
                }
            }
        }
    }

    void ReadLocations(std::span<const std::uint8_t> iloc) {
        Fields f(iloc);
        const auto version = f.Read(1);
        f.Read(3);
        const auto sizes = f.Read(1);
        const auto moreSizes = f.Read(1);
        const std::size_t offsetSize = sizes >> 4;
        const std::size_t lengthSize = sizes & 15;
        const std::size_t baseSize = moreSizes >> 4;
        const std::size_t indexSize = version >= 1 ? (moreSizes & 15) : 0;
        const auto items = f.Read(version < 2 ? 2 : 4);
        for (std::uint64_t item = 0; item < items && f.ok; ++item) {
            const auto id = static_cast<std::uint32_t>(f.Read(version < 2 ? 2 : 4));
            const auto method = version >= 1 ? f.Read(2) & 15 : 0;
            f.Read(2); // data reference index
            const std::uint64_t base = f.Read(baseSize);
            const auto extents = f.Read(2);
            Location location;
            location.inIdat = method == 1;
            for (std::uint64_t e = 0; e < extents && f.ok; ++e) {
                f.Read(indexSize);
                const std::uint64_t offset = f.Read(offsetSize);
                const std::uint64_t length = f.Read(lengthSize);
                if (e == 0) {
                    location.offset = base + offset;
                    location.length = length;
                }
            }
            // Bytes in another file (method 2, or a data reference) are not ours to read.
            if (f.ok && extents != 0 && method <= 1 && location.offset >= base) {
                m_locations.emplace(id, location);
            }
        }
    }

    std::span<const std::uint8_t> m_file;
    std::span<const std::uint8_t> m_idat;
    std::vector<std::pair<std::uint32_t, std::span<const std::uint8_t>>> m_ipco;
    std::map<std::uint32_t, std::vector<std::uint64_t>> m_properties;
    std::map<std::uint32_t, Location> m_locations;
};

// The canvas a grid's or an overlay's description claims; nullopt when the bytes are too few
// to say (the libraries then find the damage themselves).
std::optional<Size> ClaimedCanvas(std::uint32_t type, std::span<const std::uint8_t> data) {
    Fields f(data);
    f.Read(1); // version
    const bool wide = (f.Read(1) & 1) != 0;
    if (type == FourCc("grid")) {
        f.Read(2); // rows and columns less one
    } else {
        f.Read(8); // the background colour
    }
    Size canvas;
    canvas.width = f.Read(wide ? 4 : 2);
    canvas.height = f.Read(wide ? 4 : 2);
    return f.ok ? std::optional<Size>(canvas) : std::nullopt;
}

bool Fits(const Size& size) {
    return size.width <= kMaxSide && size.height <= kMaxSide &&
           IsAcceptableSize(static_cast<std::int64_t>(size.width),
                            static_cast<std::int64_t>(size.height));
}

// Why a claimed size is refused: no pixels at all, or beyond a limit.
std::string Refusal(const char* format, const Size& size) {
    const std::string pixels =
        std::to_string(size.width) + " x " + std::to_string(size.height) + " pixels";
    if (size.width == 0 || size.height == 0) {
        return std::string("damaged ") + format + ": it claims a picture of " + pixels;
    }
    if (size.width > kMaxSide || size.height > kMaxSide) {
        return std::string("the ") + format + " claims " + pixels +
               ", wider or taller than the limit of " + std::to_string(kMaxSide);
    }
    return std::string("the ") + format + " claims " + pixels + ", more than the limit of " +
           std::to_string(kMaxPixelCount);
}

// AV1's bits, most significant first.
class Bits {
public:
    explicit Bits(std::span<const std::uint8_t> bytes) : m_bytes(bytes) {}
    bool ok = true;
    std::uint64_t Read(int count) {
        std::uint64_t value = 0;
        for (int i = 0; i < count; ++i) {
            if (m_at >= m_bytes.size() * 8) {
                ok = false;
                return 0;
            }
            value = value << 1 | (m_bytes[m_at / 8] >> (7 - m_at % 8) & 1);
            ++m_at;
        }
        return value;
    }
    // uvlc(): a count of leading zeros, then that many bits.
    std::uint64_t ReadUvlc() {
        int zeros = 0;
        while (ok && Read(1) == 0) {
            if (++zeros >= 32) {
                ok = false;
                return 0;
            }
        }
        return Read(zeros) + (std::uint64_t{1} << zeros) - 1;
    }

private:
    std::span<const std::uint8_t> m_bytes;
    std::size_t m_at = 0;
};

// The largest frame an AV1 sequence header allows.
std::optional<Size> SequenceFrameSize(std::span<const std::uint8_t> header) {
    Bits b(header);
    b.Read(3); // seq_profile
    b.Read(1); // still_picture
    if (b.Read(1) != 0) {
        b.Read(5); // reduced_still_picture_header: seq_level_idx only
    } else {
        bool decoderModel = false;
        int bufferDelayLength = 0;
        if (b.Read(1) != 0) { // timing_info_present_flag
            b.Read(32);       // num_units_in_display_tick
            b.Read(32);       // time_scale
            if (b.Read(1) != 0) {
                b.ReadUvlc(); // num_ticks_per_picture_minus_1
            }
            decoderModel = b.Read(1) != 0;
            if (decoderModel) {
                bufferDelayLength = static_cast<int>(b.Read(5)) + 1;
                b.Read(32); // num_units_in_decoding_tick
                b.Read(5);  // buffer_removal_time_length_minus_1
                b.Read(5);  // frame_presentation_time_length_minus_1
            }
        }
        const bool initialDisplayDelay = b.Read(1) != 0;
        const auto operatingPoints = b.Read(5) + 1;
        for (std::uint64_t i = 0; i < operatingPoints && b.ok; ++i) {
            b.Read(12); // operating_point_idc
            if (b.Read(5) > 7) {
                b.Read(1); // seq_tier
            }
            if (decoderModel && b.Read(1) != 0) {
                b.Read(bufferDelayLength); // decoder_buffer_delay
                b.Read(bufferDelayLength); // encoder_buffer_delay
                b.Read(1);                 // low_delay_mode_flag
            }
            if (initialDisplayDelay && b.Read(1) != 0) {
                b.Read(4);
            }
        }
    }
    const int widthBits = static_cast<int>(b.Read(4)) + 1;
    const int heightBits = static_cast<int>(b.Read(4)) + 1;
    Size size;
    size.width = b.Read(widthBits) + 1;
    size.height = b.Read(heightBits) + 1;
    return b.ok ? std::optional<Size>(size) : std::nullopt;
}

// The frame size of the sequence header among an AV1 item's first OBUs; nullopt when none
// comes before the first frame.
std::optional<Size> AvifFrameSize(std::span<const std::uint8_t> data) {
    constexpr int kSequenceHeader = 1;
    constexpr int kFrameHeader = 3;
    constexpr int kFrame = 6;
    while (!data.empty()) {
        const std::uint8_t header = data[0];
        const int type = header >> 3 & 15;
        std::size_t at = (header & 4) != 0 ? 2 : 1; // with an extension byte
        std::uint64_t size = data.size() - std::min(at, data.size());
        if ((header & 2) != 0) { // obu_has_size_field: leb128
            size = 0;
            for (int i = 0;; ++i) {
                if (at >= data.size() || i == 8) {
                    return std::nullopt;
                }
                const std::uint8_t byte = data[at++];
                size |= std::uint64_t{byte & 0x7Fu} << (7 * i);
                if ((byte & 0x80) == 0) {
                    break;
                }
            }
        }
        if (at > data.size() || size > data.size() - at) {
            return std::nullopt;
        }
        const std::span<const std::uint8_t> payload =
            data.subspan(at, static_cast<std::size_t>(size));
        if (type == kSequenceHeader) {
            return SequenceFrameSize(payload);
        }
        if (type == kFrameHeader || type == kFrame) {
            return std::nullopt;
        }
        data = data.subspan(at + static_cast<std::size_t>(size));
    }
    return std::nullopt;
}

} // namespace

bool HeifClaimsFit(std::span<const std::uint8_t> file, const char* format, std::string& why) {
    const Meta meta(file);
    if (meta.hasPrimary) {
        if (const std::optional<Size> extent = meta.Extent(meta.primary);
            extent && !Fits(*extent)) {
            why = Refusal(format, *extent);
            return false;
        }
    }
    for (const auto& [id, type] : meta.types) {
        if (type != FourCc("grid") && type != FourCc("iovl")) {
            continue;
        }
        const std::optional<std::span<const std::uint8_t>> data = meta.FirstExtent(id);
        const std::optional<Size> canvas = data ? ClaimedCanvas(type, *data) : std::nullopt;
        if (canvas && !Fits(*canvas)) {
            why = Refusal(format, *canvas);
            return false;
        }
    }
    return true;
}

AvifFrames CheckAvifFrames(std::span<const std::uint8_t> file, std::string& why) {
    const Meta meta(file);
    AvifFrames result = AvifFrames::Match;
    for (const auto& [id, type] : meta.types) {
        if (type != FourCc("av01")) {
            continue;
        }
        const std::optional<Size> extent = meta.Extent(id);
        const std::optional<std::span<const std::uint8_t>> data = meta.FirstExtent(id);
        if (!extent || !data) {
            continue; // libavif refuses an AV1 picture without either
        }
        const std::optional<Size> frame = AvifFrameSize(*data);
        if (!frame) {
            why = "damaged AVIF: a picture's data does not begin with its sequence header";
            return AvifFrames::Mismatch;
        }
        if (frame->width == extent->width && frame->height == extent->height) {
            continue;
        }
        if (frame->width == extent->height && frame->height == extent->width) {
            result = AvifFrames::Transposed;
            continue;
        }
        why = "damaged AVIF: a picture of " + std::to_string(extent->width) + " x " +
              std::to_string(extent->height) + " pixels holds a frame of " +
              std::to_string(frame->width) + " x " + std::to_string(frame->height);
        return AvifFrames::Mismatch;
    }
    return result;
}

} // namespace mistrand::imaging::detail
