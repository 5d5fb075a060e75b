#pragma once

// The meta box of a HEIF-family file, read the way libheif and libavif read it: its items,
// their types, properties and references, and where each item's bytes are. Only the imaging
// layer's HEIF checks use this (imaging/HeifHeaders.cpp).

#include "imaging/FourCc.h"

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace mistrand::imaging::detail {

// The boxes of a span of bytes, one after the other; a box that runs past the end stops them.
class Boxes {
public:
    explicit Boxes(std::span<const std::uint8_t> bytes) : m_rest(bytes) {}
    // The next box's type and contents; false at the end or at a box that does not fit.
    bool Next(std::uint32_t& type, std::span<const std::uint8_t>& body);

private:
    std::span<const std::uint8_t> m_rest;
};

// Big-endian fields read one after another; reading past the end sets `ok` false and gives 0.
class Fields {
public:
    explicit Fields(std::span<const std::uint8_t> bytes) : m_bytes(bytes) {}
    bool ok = true;
    std::uint64_t Read(std::size_t size);
    // Passes over `size` bytes, as many as are left.
    void Skip(std::size_t size);
    std::size_t Left() const { return m_bytes.size() - m_at; }

private:
    std::span<const std::uint8_t> m_bytes;
    std::size_t m_at = 0;
};

// An item's bytes: the pieces its extents name, in order, each within the file or idat.
class ItemData {
public:
    void Add(std::span<const std::uint8_t> piece);
    std::uint64_t Size() const { return m_ends.empty() ? 0 : m_ends.back(); }
    // Up to `count` bytes from `at` across the pieces, as many as there are.
    std::vector<std::uint8_t> Copy(std::uint64_t at, std::size_t count) const;
    // The same into `out`; how many were copied.
    std::size_t CopyTo(std::uint64_t at, std::uint8_t* out, std::size_t count) const;

private:
    std::vector<std::span<const std::uint8_t>> m_pieces;
    // Where each piece ends in the item's bytes.
    std::vector<std::uint64_t> m_ends;
};

struct Property {
    std::uint32_t type = 0;
    std::span<const std::uint8_t> body;
};

class HeifMeta {
public:
    // Reads the file's meta box. When the header is not one the libraries would read the same
    // way as we do (two meta boxes, two of a box that may appear once, two descriptions of one
    // item), `Damage()` says why.
    explicit HeifMeta(std::span<const std::uint8_t> file);

    bool Found() const { return m_found; }
    const std::string& Damage() const { return m_damage; }
    std::optional<std::uint32_t> Primary() const { return m_primary; }
    // The item's type (hvc1, av01, grid, iovl, ...), if an infe describes it.
    std::optional<std::uint32_t> TypeOf(std::uint32_t id) const;
    // The item's properties in the order its association lists them: the order in which
    // transformative properties (clap, irot, imir) apply.
    std::vector<Property> PropertiesOf(std::uint32_t id) const;
    // The first property of this type associated with the item.
    std::optional<Property> PropertyOf(std::uint32_t id, std::uint32_t type) const;
    // The items that `from` refers to by references of `type` (dimg, auxl, ...), in order.
    std::vector<std::uint32_t> References(std::uint32_t from, std::uint32_t type) const;
    // The items that refer to `to` by references of `type`.
    std::vector<std::uint32_t> ReferencedBy(std::uint32_t to, std::uint32_t type) const;

    enum class DataState { Found, Missing, Elsewhere, OutsideFile };
    // Where the item's bytes are: all its extents, in the file or in idat.
    DataState DataOf(std::uint32_t id, ItemData& data) const;

private:
    struct Extent {
        std::uint64_t offset = 0;
        std::uint64_t length = 0;
    };
    struct Location {
        std::uint64_t method = 0;
        std::uint64_t dataReference = 0;
        std::vector<Extent> extents;
    };

    void Read(std::span<const std::uint8_t> meta);
    void ReadItemTypes(std::span<const std::uint8_t> iinf);
    void ReadProperties(std::span<const std::uint8_t> iprp);
    void ReadAssociations(std::span<const std::uint8_t> ipma);
    void ReadReferences(std::span<const std::uint8_t> iref);
    void ReadLocations(std::span<const std::uint8_t> iloc);
    void SetDamage(std::string why);

    std::span<const std::uint8_t> m_file;
    std::span<const std::uint8_t> m_idat;
    bool m_found = false;
    std::string m_damage;
    std::optional<std::uint32_t> m_primary;
    std::map<std::uint32_t, std::uint32_t> m_types;
    std::vector<Property> m_ipco;
    std::map<std::uint32_t, std::vector<std::uint64_t>> m_associations;
    struct Reference {
        std::uint32_t type;
        std::uint32_t from;
        std::uint32_t to;
    };
    std::vector<Reference> m_references;
    std::map<std::uint32_t, Location> m_locations;
};

} // namespace mistrand::imaging::detail
