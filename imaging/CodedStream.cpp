#include "imaging/CodedStream.h"

#include <algorithm>
#include <array>
#include <optional>

namespace mistrand::imaging::detail {

namespace {

// A parameter set or sequence header is read from its first bytes only; what follows the
// sizes does not matter here.
constexpr std::size_t kHeaderBytes = 1024;

// Bits, most significant first.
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
    // A count of leading zeros, then that many bits: AV1's uvlc() and HEVC's ue(v).
    std::uint64_t ReadVlc() {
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

void AddSize(std::vector<FrameSize>& sizes, const FrameSize& size) {
    if (std::find(sizes.begin(), sizes.end(), size) == sizes.end()) {
        sizes.push_back(size);
    }
}

// ---- HEVC ---------------------------------------------------------------------------------

constexpr int kSpsNalType = 33;

// The picture size of a sequence parameter set NAL unit (its 2-byte header first), cropped
// by its conformance window as the decoder crops what it gives back.
std::optional<FrameSize> SpsFrameSize(std::span<const std::uint8_t> nal) {
    // The payload without its emulation prevention bytes (0x000003 stands for 0x0000).
    std::vector<std::uint8_t> rbsp;
    rbsp.reserve(std::min(nal.size(), kHeaderBytes));
    int zeros = 0;
    for (std::size_t i = 2; i < nal.size() && rbsp.size() < kHeaderBytes; ++i) {
        if (zeros >= 2 && nal[i] == 3) {
            zeros = 0;
            continue;
        }
        zeros = nal[i] == 0 ? zeros + 1 : 0;
        rbsp.push_back(nal[i]);
    }
    Bits b(rbsp);
    b.Read(4);                                         // sps_video_parameter_set_id
    const int subLayers = static_cast<int>(b.Read(3)); // sps_max_sub_layers_minus1
    b.Read(1);                                         // sps_temporal_id_nesting_flag
    // profile_tier_level(1, subLayers)
    b.Read(2 + 1 + 5 + 32 + 4 + 43 + 1); // the general profile
    b.Read(8);                           // general_level_idc
    std::array<bool, 8> profilePresent{};
    std::array<bool, 8> levelPresent{};
    for (int i = 0; i < subLayers; ++i) {
        profilePresent[static_cast<std::size_t>(i)] = b.Read(1) != 0;
        levelPresent[static_cast<std::size_t>(i)] = b.Read(1) != 0;
    }
    if (subLayers > 0) {
        b.Read(2 * (8 - subLayers)); // reserved_zero_2bits
    }
    for (int i = 0; i < subLayers; ++i) {
        if (profilePresent[static_cast<std::size_t>(i)]) {
            b.Read(2 + 1 + 5 + 32 + 4 + 43 + 1);
        }
        if (levelPresent[static_cast<std::size_t>(i)]) {
            b.Read(8);
        }
    }
    b.ReadVlc(); // sps_seq_parameter_set_id
    const std::uint64_t chroma = b.ReadVlc();
    bool separatePlanes = false;
    if (chroma == 3) {
        separatePlanes = b.Read(1) != 0;
    }
    const std::uint64_t width = b.ReadVlc();
    const std::uint64_t height = b.ReadVlc();
    std::uint64_t left = 0;
    std::uint64_t right = 0;
    std::uint64_t top = 0;
    std::uint64_t bottom = 0;
    if (b.Read(1) != 0) { // conformance_window_flag
        left = b.ReadVlc();
        right = b.ReadVlc();
        top = b.ReadVlc();
        bottom = b.ReadVlc();
    }
    if (!b.ok || subLayers > 6 || chroma > 3) {
        return std::nullopt;
    }
    // The window is counted in chroma samples.
    const std::uint64_t unitX = !separatePlanes && (chroma == 1 || chroma == 2) ? 2 : 1;
    const std::uint64_t unitY = !separatePlanes && chroma == 1 ? 2 : 1;
    const std::uint64_t cropX = unitX * (left + right);
    const std::uint64_t cropY = unitY * (top + bottom);
    FrameSize size;
    size.width = cropX < width ? width - cropX : 0;
    size.height = cropY < height ? height - cropY : 0;
    return size;
}

bool AddSps(std::span<const std::uint8_t> nal, CodedStream& stream, std::string& why) {
    if (nal.size() < 2 || (nal[0] >> 1 & 0x3F) != kSpsNalType) {
        return true;
    }
    const std::optional<FrameSize> size = SpsFrameSize(nal);
    if (!size) {
        why = "a picture's sequence parameter set cannot be read";
        return false;
    }
    AddSize(stream.sizes, *size);
    return true;
}

// ---- AV1 ----------------------------------------------------------------------------------

// The largest frame an AV1 sequence header allows.
std::optional<FrameSize> SequenceFrameSize(std::span<const std::uint8_t> header) {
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
                b.ReadVlc(); // num_ticks_per_picture_minus_1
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
    FrameSize size;
    size.width = b.Read(widthBits) + 1;
    size.height = b.Read(heightBits) + 1;
    return b.ok ? std::optional<FrameSize>(size) : std::nullopt;
}

// Walks the OBUs of `bytes` (an item's data or av1C's configuration OBUs), adding the size
// of every sequence header among them and counting the frames.
bool AddSequenceHeaders(const ItemData& bytes, CodedStream& stream, std::string& why) {
    constexpr int kSequenceHeader = 1;
    constexpr int kFrameHeader = 3;
    constexpr int kFrame = 6;
    const std::uint64_t end = bytes.Size();
    std::uint64_t at = 0;
    while (at < end) {
        // The header, its extension and a size of at most 8 bytes.
        std::array<std::uint8_t, 10> head{};
        const std::size_t got = bytes.CopyTo(at, head.data(), head.size());
        const int type = head[0] >> 3 & 15;
        std::size_t used = (head[0] & 4) != 0 ? 2 : 1;
        std::uint64_t size = 0;
        if ((head[0] & 2) != 0) { // obu_has_size_field: leb128
            for (int i = 0;; ++i) {
                if (used >= got || i == 8) {
                    why = "a picture's data is cut short";
                    return false;
                }
                const std::uint8_t byte = head[used++];
                size |= std::uint64_t{byte & 0x7Fu} << (7 * i);
                if ((byte & 0x80) == 0) {
                    break;
                }
            }
        } else {
            size = end - std::min<std::uint64_t>(end, at + used);
        }
        if (used > end - at || size > end - at - used) {
            why = "a picture's data is cut short";
            return false;
        }
        at += used;
        if (type == kSequenceHeader) {
            const std::vector<std::uint8_t> payload = bytes.Copy(
                at, static_cast<std::size_t>(std::min<std::uint64_t>(size, kHeaderBytes)));
            const std::optional<FrameSize> frame = SequenceFrameSize(payload);
            if (!frame) {
                why = "a picture's sequence header cannot be read";
                return false;
            }
            AddSize(stream.sizes, *frame);
        } else if (type == kFrameHeader || type == kFrame) {
            ++stream.frames;
        }
        at += size;
    }
    return true;
}

} // namespace

bool ReadHevcStream(std::span<const std::uint8_t> hvcC, const ItemData& data, CodedStream& stream,
                    std::string& why) {
    // hvcC: 22 bytes of profile and format, then arrays of NAL units of one type each.
    Fields f(hvcC);
    f.Skip(22);
    const auto arrays = f.Read(1);
    std::size_t at = 23;
    for (std::uint64_t a = 0; a < arrays && f.ok; ++a) {
        f.Read(1); // completeness and type
        const auto count = f.Read(2);
        at += 3;
        for (std::uint64_t n = 0; n < count && f.ok; ++n) {
            const auto length = static_cast<std::size_t>(f.Read(2));
            at += 2;
            if (!f.ok || length > f.Left()) {
                why = "a picture's decoder configuration is cut short";
                return false;
            }
            if (!AddSps(hvcC.subspan(at, length), stream, why)) {
                return false;
            }
            f.Skip(length);
            at += length;
        }
    }
    if (!f.ok) {
        why = "a picture's decoder configuration is cut short";
        return false;
    }
    // The item's NAL units, each behind 4 bytes of length, whatever hvcC says of lengths.
    const std::uint64_t end = data.Size();
    std::uint64_t position = 0;
    while (position < end) {
        std::array<std::uint8_t, 7> head{};
        const std::size_t got = data.CopyTo(position, head.data(), head.size());
        if (got < 4) {
            why = "a picture's data is cut short";
            return false;
        }
        const std::uint64_t length = std::uint64_t{head[0]} << 24 | std::uint64_t{head[1]} << 16 |
                                     std::uint64_t{head[2]} << 8 | head[3];
        position += 4;
        if (length > end - position) {
            why = "a picture's data is cut short";
            return false;
        }
        if (got >= 6 && length >= 2 && (head[4] >> 1 & 0x3F) == kSpsNalType) {
            const std::vector<std::uint8_t> nal = data.Copy(
                position, static_cast<std::size_t>(std::min<std::uint64_t>(length, kHeaderBytes)));
            if (!AddSps(nal, stream, why)) {
                return false;
            }
        }
        // A picture's first slice segment: a coded slice (types 0 to 31) whose
        // first_slice_segment_in_pic_flag, the first bit after the NAL header, is set.
        if (got >= 7 && length >= 3 && (head[4] >> 1 & 0x3F) < 32) {
            stream.frames += head[6] >> 7;
        }
        position += length;
    }
    return true;
}

bool ReadAv1Stream(std::span<const std::uint8_t> av1C, const ItemData& data, CodedStream& stream,
                   std::string& why) {
    // av1C: 4 bytes of marker, version, profile and format, then configuration OBUs.
    if (av1C.size() > 4) {
        ItemData config;
        config.Add(av1C.subspan(4));
        CodedStream configured;
        if (!AddSequenceHeaders(config, configured, why)) {
            return false;
        }
        stream.sizes = configured.sizes;
    }
    return AddSequenceHeaders(data, stream, why);
}

} // namespace mistrand::imaging::detail
