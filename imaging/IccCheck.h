#pragma once

// The structure of an ICC profile, checked before little CMS reads it. Little CMS believes
// the sizes a profile declares: a table of 255 x 255 x 255 points is reserved before it
// finds that the bytes end after a few of them, and a chain of processing elements that
// all point at one is read (and then run for every colour) as many times as it is listed.
// What a profile declares must therefore be held by its bytes, and its chains must be of
// a length that real profiles have, before little CMS sees it.

#include <cstdint>
#include <span>
#include <string>

namespace mistrand::imaging {

// The most tags a profile may list: little CMS's own limit, far beyond the twenty or so of
// the largest real profiles.
inline constexpr std::uint32_t kMaxIccTags = 100;
// The most elements a multiProcessElements tag may chain. Real profiles chain a handful
// (curves, a matrix, a table, curves again), each of its own bytes: elements that share
// their bytes are refused too, since little CMS reads an element once for each listing.
inline constexpr std::uint32_t kMaxProcessElements = 64;
// The most segments one curve of a multiProcessElements tag may have; real ones have two
// or three.
inline constexpr std::uint32_t kMaxCurveSegments = 64;
// What one run of a multiProcessElements chain may cost, counted in multiplications: a
// table's corners times its outputs, a matrix's entries, a curve's segments. A table of
// four inputs (CMYK) to three outputs counts 48; the whole chain of a real profile a few
// hundred at most. Little CMS runs the chain for every colour it samples, thousands of
// times while it builds a transform.
inline constexpr std::uint64_t kMaxProcessWork = 4096;

// Whether the profile's structure holds: the header's size within the bytes, the tag
// table within the profile and every tag within the profile, and every table of lut8,
// lut16, lutAtoB, lutBtoA and multiProcessElements tags (and the curves they embed)
// within its tag. When it does not, `reason` says what failed first.
bool IccStructureHolds(std::span<const std::uint8_t> icc, std::string& reason);

} // namespace mistrand::imaging
