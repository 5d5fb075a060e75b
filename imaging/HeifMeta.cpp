/*
 * Splits a HEIF-family file into its boxes and keeps what its 'meta' box says of each item: type,
 * properties, references and where its data lies. The HeifMeta constructor finds that box and Read
 * hands its child boxes to the Read... methods, which fill tables that the lookups answer from
 * later. DataOf turns an item's extents into an ItemData, which reads them as one run of bytes.
 * Properties and item data are views into the caller's file, so its bytes must outlive them.
 * Parsing mostly goes on after damage is noted, so a caller checks Damage() before relying on the
 * tables.
 */
#include "imaging/HeifMeta.h"

#include <algorithm>
#include <set>

namespace mistrand::imaging::detail {

// False means either the end or a header that cannot be right; callers cannot tell which, and the
// walk stays where it was. `type` may already be overwritten by then, so it counts only when the
// result is true.
bool Boxes::Next(std::uint32_t& type, std::span<const std::uint8_t>& body) {
    if (m_rest.size() < 8) {
        return false;
    }
    std::uint64_t size = ReadBe32(m_rest.data());
    type = ReadBe32(m_rest.data() + 4);
    std::size_t header = 8;
    // The size counts the header too: 16 means 8 bytes of body. A size of 1 says that a 64-bit
    // size follows the type, and 0 that the box runs to the end of what encloses it.
    if (size == 1) {
        if (m_rest.size() < 16) {
            return false;
        }
        size = std::uint64_t{ReadBe32(m_rest.data() + 8)} << 32 | ReadBe32(m_rest.data() + 12);
        header = 16;
    } else if (size == 0) {
        size = m_rest.size();
    }
    // Keeps `size - header` from wrapping below zero, and makes each step move on by at least 8
    // bytes, so that a loop over Next ends.
    if (size < header || size > m_rest.size()) {
        return false;
    }
    body = m_rest.subspan(header, static_cast<std::size_t>(size) - header);
    m_rest = m_rest.subspan(static_cast<std::size_t>(size));
    return true;
}

// Reads a big-endian number: the bytes 01 02 give 258. A read that fails returns 0 and moves to
// the end, so later reads of one byte or more fail too, and callers can read several fields before
// testing `ok` once. A size of 0 succeeds and gives 0, which ReadLocations uses for fields that
// are absent.
std::uint64_t Fields::Read(std::size_t size) {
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

void Fields::Skip(std::size_t size) {
    if (size > m_bytes.size() - m_at) {
        ok = false;
        m_at = m_bytes.size();
        return;
    }
    m_at += size;
}

// m_ends holds running totals: pieces of 10 and 5 bytes give ends of 10 and 15. CopyTo's binary
// search needs them in this ascending order.
void ItemData::Add(std::span<const std::uint8_t> piece) {
    m_pieces.push_back(piece);
    m_ends.push_back(Size() + piece.size());
}

// Copies across pieces and returns how many bytes there were, which is fewer than `count` near the
// end and 0 from the end on. With ends of 10 and 15, four bytes from 8 are two from the first
// piece, then `at` becomes 10 and two come from the start of the second.
std::size_t ItemData::CopyTo(std::uint64_t at, std::uint8_t* out, std::size_t count) const {
    std::size_t copied = 0;
    // The piece that holds `at`: the first whose end lies beyond it.
    auto piece = static_cast<std::size_t>(std::upper_bound(m_ends.begin(), m_ends.end(), at) -
                                          m_ends.begin());
    for (; piece < m_pieces.size() && copied < count; ++piece) {
        const std::uint64_t start = m_ends[piece] - m_pieces[piece].size();
        const auto from = static_cast<std::size_t>(at - start);
        const std::size_t take = std::min(count - copied, m_pieces[piece].size() - from);
        std::copy_n(m_pieces[piece].begin() + static_cast<std::ptrdiff_t>(from), take,
                    out + copied);
        copied += take;
        at = m_ends[piece];
    }
    return copied;
}

std::vector<std::uint8_t> ItemData::Copy(std::uint64_t at, std::size_t count) const {
    // Allocates for the bytes that exist, not for what was asked: 100 bytes from 15 in 20 bytes of
    // data make a buffer of 5. The inner min keeps the subtraction from wrapping when `at` lies
    // past the end.
    std::vector<std::uint8_t> bytes(
        static_cast<std::size_t>(std::min<std::uint64_t>(count, Size() - std::min(at, Size()))));
    bytes.resize(CopyTo(at, bytes.data(), bytes.size()));
    return bytes;
}

HeifMeta::HeifMeta(std::span<const std::uint8_t> file) : m_file(file) {
    std::span<const std::uint8_t> body;
    std::uint32_t type = 0;
    Boxes top(file);
    while (top.Next(type, body)) {
        // A 'meta' box too short for its version and flags is passed over and does not count as
        // found.
        if (type != FourCc("meta") || body.size() < 4) {
            continue;
        }
        if (m_found) {
            SetDamage("it has two 'meta' boxes");
            return;
        }
        m_found = true;
        Read(body.subspan(4)); // after its version and flags
    }
}

std::optional<std::uint32_t> HeifMeta::TypeOf(std::uint32_t id) const {
    const auto found = m_types.find(id);
    return found != m_types.end() ? std::optional<std::uint32_t>(found->second) : std::nullopt;
}

std::vector<Property> HeifMeta::PropertiesOf(std::uint32_t id) const {
    std::vector<Property> properties;
    const auto found = m_associations.find(id);
    if (found == m_associations.end()) {
        return properties;
    }
    for (const std::uint64_t index : found->second) {
        // Index 0 stands for no property; one past the end is for the libraries to refuse.
        if (index != 0 && index <= m_ipco.size()) {
            // Indices count from 1, so index 1 is m_ipco[0]. They are resolved here and not while
            // parsing, so 'ipma' may come before 'ipco'. The order of the associations is kept,
            // because ReadTransforms applies transforms in it.
            properties.push_back(m_ipco[static_cast<std::size_t>(index - 1)]);
        }
    }
    return properties;
}

// If an item has several properties of this type, the first one associated with it is returned.
std::optional<Property> HeifMeta::PropertyOf(std::uint32_t id, std::uint32_t type) const {
    for (const Property& property : PropertiesOf(id)) {
        if (property.type == type) {
            return property;
        }
    }
    return std::nullopt;
}

// Keeps file order and repeats: CheckPictureOnce finds a part named twice by comparing this list
// with a set made from it.
std::vector<std::uint32_t> HeifMeta::References(std::uint32_t from, std::uint32_t type) const {
    std::vector<std::uint32_t> items;
    for (const Reference& reference : m_references) {
        if (reference.type == type && reference.from == from) {
            items.push_back(reference.to);
        }
    }
    return items;
}

std::vector<std::uint32_t> HeifMeta::ReferencedBy(std::uint32_t to, std::uint32_t type) const {
    std::vector<std::uint32_t> items;
    for (const Reference& reference : m_references) {
        // Unlike References, this drops repeats, so that an item naming the same target twice is
        // returned once.
        if (reference.type == type && reference.to == to &&
            std::find(items.begin(), items.end(), reference.from) == items.end()) {
            items.push_back(reference.from);
        }
    }
    return items;
}

// Joins the extents in the order listed. `data` is complete only when the result is Found; after
// OutsideFile it may hold the extents before the bad one. An item without extents is Found with no
// bytes.
HeifMeta::DataState HeifMeta::DataOf(std::uint32_t id, ItemData& data) const {
    data = ItemData();
    const auto found = m_locations.find(id);
    if (found == m_locations.end()) {
        return DataState::Missing;
    }
    const Location& at = found->second;
    // Bytes in another file (a data reference) or in another item are not ours to read.
    if (at.method > 1 || at.dataReference != 0) {
        return DataState::Elsewhere;
    }
    const std::span<const std::uint8_t> source = at.method == 1 ? m_idat : m_file;
    for (const Extent& extent : at.extents) {
        // An offset equal to the size passes and leaves 0 bytes available. Comparing the length
        // with what is left, and not offset plus length with the size, avoids overflow: in 100
        // bytes, offset 90 leaves 10, so a length of 20 is refused.
        if (extent.offset > source.size()) {
            return DataState::OutsideFile;
        }
        // A length of 0 means to the end of its source.
        const std::uint64_t available = source.size() - extent.offset;
        const std::uint64_t length = extent.length == 0 ? available : extent.length;
        if (length > available) {
            return DataState::OutsideFile;
        }
        data.Add(source.subspan(static_cast<std::size_t>(extent.offset),
                                static_cast<std::size_t>(length)));
    }
    return DataState::Found;
}

// Keeps the first problem only and does not stop the parsing; later ones are dropped.
void HeifMeta::SetDamage(std::string why) {
    if (m_damage.empty()) {
        m_damage = std::move(why);
    }
}

void HeifMeta::Read(std::span<const std::uint8_t> meta) {
    std::span<const std::uint8_t> body;
    std::uint32_t type = 0;
    std::span<const std::uint8_t> iloc;
    // The libraries take the first or the last of a box that may appear once, each its own
    // way: a second one is refused, so that they read what this reads.
    std::set<std::uint32_t> seen;
    Boxes boxes(meta);
    while (boxes.Next(type, body)) {
        const bool once = type == FourCc("pitm") || type == FourCc("iloc") ||
                          type == FourCc("iinf") || type == FourCc("iprp") ||
                          type == FourCc("iref") || type == FourCc("idat");
        if (once && !seen.insert(type).second) {
            SetDamage("it has two '" + FourCcText(type) + "' boxes");
        }
        if (type == FourCc("pitm")) {
            Fields f(body);
            const auto version = f.Read(1);
            f.Read(3);
            const auto primary = static_cast<std::uint32_t>(f.Read(version == 0 ? 2 : 4));
            // A box cut short leaves the primary unset, so that the 0 of a failed read is not
            // taken for an item's id.
            if (f.ok) {
                m_primary = primary;
            }
        } else if (type == FourCc("iloc")) {
            iloc = body;
        } else if (type == FourCc("idat")) {
            m_idat = body;
        } else if (type == FourCc("iinf")) {
            ReadItemTypes(body);
        } else if (type == FourCc("iprp")) {
            ReadProperties(body);
        } else if (type == FourCc("iref")) {
            ReadReferences(body);
        }
    }
    // Without an 'iloc' box the span is empty, the count reads as 0 and DataOf reports every item
    // as Missing.
    ReadLocations(iloc);
}

void HeifMeta::ReadItemTypes(std::span<const std::uint8_t> iinf) {
    Fields head(iinf);
    const bool v0 = head.Read(1) == 0;
    head.Read(3);
    // As many entries as the count says: the libraries read no more.
    const std::uint64_t count = head.Read(v0 ? 2 : 4);
    // The entries start after 4 bytes of version and flags and a count of 2 or 4 bytes. The min
    // matters for a box shorter than that, as subspan must not start past the end.
    Boxes entries(iinf.subspan(std::min<std::size_t>(iinf.size(), v0 ? 6 : 8)));
    std::uint32_t entryType = 0;
    std::span<const std::uint8_t> entry;
    for (std::uint64_t i = 0; i < count && entries.Next(entryType, entry); ++i) {
        Fields f(entry);
        const auto version = f.Read(1);
        f.Read(3);
        // An entry skipped here still uses up one of `count`, and its item gets no type, so TypeOf
        // finds nothing for it.
        if (entryType != FourCc("infe") || version < 2) {
            continue;
        }
        const auto id = static_cast<std::uint32_t>(f.Read(version == 2 ? 2 : 4));
        f.Read(2); // protection index
        const auto itemType = static_cast<std::uint32_t>(f.Read(4));
        if (!f.ok) {
            continue;
        }
        if (!m_types.emplace(id, itemType).second) {
            SetDamage("it describes item " + std::to_string(id) + " twice");
        }
    }
}

void HeifMeta::ReadProperties(std::span<const std::uint8_t> iprp) {
    Boxes parts(iprp);
    std::span<const std::uint8_t> part;
    std::uint32_t partType = 0;
    bool ipcoSeen = false;
    while (parts.Next(partType, part)) {
        if (partType == FourCc("ipco")) {
            if (ipcoSeen) {
                SetDamage("it has two 'ipco' boxes");
                continue;
            }
            ipcoSeen = true;
            Boxes properties(part);
            std::span<const std::uint8_t> property;
            std::uint32_t propertyType = 0;
            while (properties.Next(propertyType, property)) {
                // Every box is kept, even of a type nobody asks for, because associations refer to
                // properties by position: leaving one out would shift all that follow.
                m_ipco.push_back({propertyType, property});
            }
        } else if (partType == FourCc("ipma")) {
            // Several 'ipma' boxes are accepted and add to one table; an item listed in two of
            // them is damage.
            ReadAssociations(part);
        }
    }
}

void HeifMeta::ReadAssociations(std::span<const std::uint8_t> ipma) {
    Fields f(ipma);
    const auto version = f.Read(1);
    const bool wideIndex = (f.Read(3) & 1) != 0;
    const auto entries = f.Read(4);
    for (std::uint64_t entry = 0; entry < entries && f.ok; ++entry) {
        const auto id = static_cast<std::uint32_t>(f.Read(version < 1 ? 2 : 4));
        const auto count = f.Read(1);
        std::vector<std::uint64_t> indices;
        for (std::uint64_t a = 0; a < count && f.ok; ++a) {
            // The top bit is a flag and not part of the index: a byte of 0x83 gives index 3.
            const std::uint64_t index = f.Read(wideIndex ? 2 : 1) & (wideIndex ? 0x7FFF : 0x7F);
            indices.push_back(index);
        }
        // An entry cut short is dropped whole, so no item is left with part of its properties.
        if (f.ok && !m_associations.emplace(id, std::move(indices)).second) {
            SetDamage("it lists the properties of item " + std::to_string(id) + " twice");
        }
    }
}

void HeifMeta::ReadReferences(std::span<const std::uint8_t> iref) {
    Fields head(iref);
    const bool wide = head.Read(1) != 0;
    Boxes boxes(iref.subspan(std::min<std::size_t>(iref.size(), 4)));
    std::uint32_t type = 0;
    std::span<const std::uint8_t> body;
    // Each box names one source and several targets and becomes one record per target. Those read
    // before a cut are kept.
    while (boxes.Next(type, body)) {
        Fields f(body);
        const auto from = static_cast<std::uint32_t>(f.Read(wide ? 4 : 2));
        const auto count = f.Read(2);
        for (std::uint64_t i = 0; i < count && f.ok; ++i) {
            const auto to = static_cast<std::uint32_t>(f.Read(wide ? 4 : 2));
            if (f.ok) {
                m_references.push_back({type, from, to});
            }
        }
    }
}

void HeifMeta::ReadLocations(std::span<const std::uint8_t> iloc) {
    Fields f(iloc);
    const auto version = f.Read(1);
    f.Read(3);
    const auto sizes = f.Read(1);
    const auto moreSizes = f.Read(1);
    // Each half byte is the width of a field in bytes: 0x44 means offsets and lengths of 4 bytes.
    // A width of 0 means the field is absent and reads as 0; one above 8 makes Read fail, which
    // ends the loops below.
    const std::size_t offsetSize = sizes >> 4;
    const std::size_t lengthSize = sizes & 15;
    const std::size_t baseSize = moreSizes >> 4;
    const std::size_t indexSize = version >= 1 ? (moreSizes & 15) : 0;
    const auto items = f.Read(version < 2 ? 2 : 4);
    for (std::uint64_t item = 0; item < items && f.ok; ++item) {
        const auto id = static_cast<std::uint32_t>(f.Read(version < 2 ? 2 : 4));
        Location location;
        location.method = version >= 1 ? f.Read(2) & 15 : 0;
        location.dataReference = f.Read(2);
        const std::uint64_t base = f.Read(baseSize);
        const auto extents = f.Read(2);
        for (std::uint64_t e = 0; e < extents && f.ok; ++e) {
            f.Read(indexSize);
            Extent extent;
            extent.offset = base + f.Read(offsetSize);
            extent.length = f.Read(lengthSize);
            // The sum is unsigned and wraps: a base of UINT64_MAX plus 2 gives 1, which would
            // point at real bytes near the start. DataOf reports the replaced offset as
            // OutsideFile.
            if (extent.offset < base) {
                extent.offset = UINT64_MAX; // past the end of any file
            }
            location.extents.push_back(extent);
        }
        if (f.ok && !m_locations.emplace(id, std::move(location)).second) {
            SetDamage("it locates item " + std::to_string(id) + " twice");
        }
    }
}

} // namespace mistrand::imaging::detail
