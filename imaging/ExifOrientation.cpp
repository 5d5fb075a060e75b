#include "imaging/ExifOrientation.h"

#include "imaging/Drawing.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <string_view>
#include <vector>

namespace mistrand::imaging {
namespace {

using namespace std::string_view_literals;

using Bytes = std::span<const std::uint8_t>;
using Orientation = std::optional<std::int16_t>;

constexpr std::uint16_t kOrientationTag = 0x0112;
constexpr std::uint16_t kTypeShort = 3;
constexpr std::uint64_t kIfdEntrySize = 12;
constexpr std::uint64_t kInlineValueSize = 4;

constexpr std::string_view kExifPrefix = "Exif\0\0"sv;

enum class ByteOrder { Little, Big };

// True when [offset, offset + length) lies inside `data`. Offsets come straight from the file,
// so the check is written to never wrap around.
bool Fits(Bytes data, std::uint64_t offset, std::uint64_t length) {
    return offset <= data.size() && length <= data.size() - offset;
}

// Callers check the range with Fits() first; positions are then known to be valid indexes.
std::uint16_t Read16(Bytes data, std::uint64_t pos, ByteOrder order) {
    const auto i = static_cast<std::size_t>(pos);
    const unsigned a = data[i];
    const unsigned b = data[i + 1];
    return static_cast<std::uint16_t>(order == ByteOrder::Little ? (b << 8) | a : (a << 8) | b);
}

std::uint32_t Read32(Bytes data, std::uint64_t pos, ByteOrder order) {
    const std::uint32_t first = Read16(data, pos, order);
    const std::uint32_t second = Read16(data, pos + 2, order);
    return order == ByteOrder::Little ? (second << 16) | first : (first << 16) | second;
}

bool MatchesAt(Bytes data, std::uint64_t pos, std::string_view text) {
    if (!Fits(data, pos, text.size())) {
        return false;
    }
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (data[static_cast<std::size_t>(pos) + i] != static_cast<std::uint8_t>(text[i])) {
            return false;
        }
    }
    return true;
}

// Returns `length` bytes at `offset`; the range must have been checked with Fits().
Bytes Slice(Bytes data, std::uint64_t offset, std::uint64_t length) {
    return data.subspan(static_cast<std::size_t>(offset), static_cast<std::size_t>(length));
}

// PNG and WebP store the bare TIFF block, but some writers keep the JPEG-style prefix.
Bytes SkipExifPrefix(Bytes block) {
    return MatchesAt(block, 0, kExifPrefix) ? block.subspan(kExifPrefix.size()) : block;
}

Orientation ReadJpeg(Bytes file) {
    constexpr std::uint8_t kSos = 0xDA;
    constexpr std::uint8_t kEoi = 0xD9;
    constexpr std::uint8_t kApp1 = 0xE1;
    constexpr std::uint8_t kTem = 0x01;
    constexpr std::uint8_t kRst0 = 0xD0;
    constexpr std::uint8_t kRst7 = 0xD7;

    std::uint64_t pos = 2; // past SOI
    while (true) {
        if (!Fits(file, pos, 1) || file[static_cast<std::size_t>(pos)] != 0xFF) {
            return std::nullopt;
        }
        // Any number of 0xFF fill bytes may precede the marker code.
        while (Fits(file, pos, 1) && file[static_cast<std::size_t>(pos)] == 0xFF) {
            ++pos;
        }
        if (!Fits(file, pos, 1)) {
            return std::nullopt;
        }
        const std::uint8_t marker = file[static_cast<std::size_t>(pos)];
        ++pos;
        if (marker == kSos || marker == kEoi) {
            return std::nullopt; // EXIF data always comes before the image data
        }
        if (marker == kTem || (marker >= kRst0 && marker <= kRst7)) {
            continue; // standalone markers carry no length
        }
        if (marker == 0x00 || marker == 0xD8) {
            return std::nullopt; // a stuffed byte or a second SOI: not a marker stream
        }
        if (!Fits(file, pos, 2)) {
            return std::nullopt;
        }
        // The segment length counts its own two bytes.
        const std::uint64_t length = Read16(file, pos, ByteOrder::Big);
        if (length < 2 || !Fits(file, pos, length)) {
            return std::nullopt;
        }
        const Bytes payload = Slice(file, pos + 2, length - 2);
        if (marker == kApp1 && MatchesAt(payload, 0, kExifPrefix)) {
            return ReadTiffOrientation(payload.subspan(kExifPrefix.size()));
        }
        pos += length;
    }
}

// Whether all of `out` could be read at `offset`.
bool ReadAll(ByteStream& file, std::uint64_t offset, std::span<std::uint8_t> out) {
    return file.ReadAt(offset, out.data(), out.size()) == out.size();
}

Orientation ReadPng(Bytes file) {
    MemoryByteStream stream(file);
    return ReadPngOrientation(stream);
}

Orientation ReadWebp(Bytes file) {
    constexpr std::uint64_t kRiffHeaderSize = 8;

    // The RIFF size bounds the chunk list; a file cut short is still walked as far as it goes.
    const std::uint64_t riffEnd = kRiffHeaderSize + Read32(file, 4, ByteOrder::Little);
    const Bytes riff = riffEnd < file.size() ? Slice(file, 0, riffEnd) : file;

    std::uint64_t pos = 12; // past "RIFF", the size and "WEBP"
    while (Fits(riff, pos, 8)) {
        const std::uint64_t size = Read32(riff, pos + 4, ByteOrder::Little);
        const std::uint64_t dataPos = pos + 8;
        if (!Fits(riff, dataPos, size)) {
            return std::nullopt;
        }
        if (MatchesAt(riff, pos, "EXIF"sv)) {
            return ReadTiffOrientation(SkipExifPrefix(Slice(riff, dataPos, size)));
        }
        pos = dataPos + size + (size & 1); // chunks are padded to an even length
    }
    return std::nullopt;
}

} // namespace

bool IsUprightOrientation(Orientation orientation) {
    return !orientation || UprightRotation(*orientation) == RotateFlipType::RotateNoneFlipNone;
}

Orientation ReadTiffOrientationAt(ByteStream& file) {
    const std::uint64_t size = file.Size();
    std::array<std::uint8_t, 8> header{};
    if (size < 4 || !ReadAll(file, 0, std::span(header).first(4))) {
        return std::nullopt;
    }
    ByteOrder order;
    if (MatchesAt(header, 0, "II*\0"sv)) {
        order = ByteOrder::Little;
    } else if (MatchesAt(header, 0, "MM\0*"sv)) {
        order = ByteOrder::Big;
    } else {
        return std::nullopt;
    }
    if (size < 8 || !ReadAll(file, 0, header)) {
        return std::nullopt;
    }
    const std::uint64_t ifd = Read32(header, 4, order);
    std::array<std::uint8_t, 2> countBytes{};
    if (ifd > size || size - ifd < 2 || !ReadAll(file, ifd, countBytes)) {
        return std::nullopt;
    }
    const std::uint64_t entryCount = Read16(countBytes, 0, order);
    const std::uint64_t firstEntry = ifd + 2;
    // Reject a directory that is cut short rather than trusting whatever part of it survived.
    if (size - firstEntry < entryCount * kIfdEntrySize) {
        return std::nullopt;
    }
    std::vector<std::uint8_t> entries(static_cast<std::size_t>(entryCount * kIfdEntrySize));
    if (!ReadAll(file, firstEntry, entries)) {
        return std::nullopt;
    }
    const Bytes table(entries);
    for (std::uint64_t i = 0; i < entryCount; ++i) {
        const std::uint64_t entry = i * kIfdEntrySize;
        if (Read16(table, entry, order) != kOrientationTag) {
            continue;
        }
        // The first orientation entry decides.
        const std::uint16_t type = Read16(table, entry + 2, order);
        const std::uint64_t count = Read32(table, entry + 4, order);
        if (type != kTypeShort || count == 0) {
            return std::nullopt;
        }
        // 64-bit arithmetic: a count near UINT32_MAX must not wrap into "fits inline".
        const std::uint64_t valueBytes = count * 2;
        if (valueBytes <= kInlineValueSize) {
            return static_cast<std::int16_t>(Read16(table, entry + 8, order));
        }
        const std::uint64_t valuePos = Read32(table, entry + 8, order);
        std::array<std::uint8_t, 2> value{};
        if (valuePos > size || size - valuePos < valueBytes || !ReadAll(file, valuePos, value)) {
            return std::nullopt;
        }
        // Every 16-bit pattern is passed through; judging the value is the caller's business.
        return static_cast<std::int16_t>(Read16(value, 0, order));
    }
    return std::nullopt;
}

Orientation ReadTiffOrientation(Bytes tiff) {
    MemoryByteStream stream(tiff);
    return ReadTiffOrientationAt(stream);
}

Orientation ReadPngOrientation(ByteStream& file) {
    const std::uint64_t size = file.Size();
    constexpr std::uint64_t kSignatureSize = 8;
    constexpr std::uint64_t kCrcSize = 4;

    std::uint64_t pos = kSignatureSize;
    std::array<std::uint8_t, 8> header{};
    while (pos <= size && size - pos >= 8 && ReadAll(file, pos, header)) {
        const Bytes head(header);
        const std::uint64_t length = Read32(head, 0, ByteOrder::Big);
        const std::uint64_t dataPos = pos + 8;
        if (length > size - dataPos) {
            return std::nullopt;
        }
        if (MatchesAt(head, 4, "eXIf"sv)) {
            std::vector<std::uint8_t> body(static_cast<std::size_t>(length));
            if (!ReadAll(file, dataPos, body)) {
                return std::nullopt;
            }
            return ReadTiffOrientation(SkipExifPrefix(body));
        }
        if (MatchesAt(head, 4, "IEND"sv)) {
            return std::nullopt;
        }
        // The CRC is not checked; if it is missing the next header check ends the walk.
        pos = dataPos + length + kCrcSize;
    }
    return std::nullopt;
}

Orientation ReadExifOrientation(Bytes file) {
    if (MatchesAt(file, 0, "\xFF\xD8"sv)) {
        return ReadJpeg(file);
    }
    if (MatchesAt(file, 0, "\x89PNG\r\n\x1A\n"sv)) {
        return ReadPng(file);
    }
    if (MatchesAt(file, 0, "RIFF"sv) && MatchesAt(file, 8, "WEBP"sv)) {
        return ReadWebp(file);
    }
    if (MatchesAt(file, 0, "II*\0"sv) || MatchesAt(file, 0, "MM\0*"sv)) {
        return ReadTiffOrientation(file);
    }
    return std::nullopt;
}

} // namespace mistrand::imaging
