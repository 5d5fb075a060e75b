#pragma once

// The frame sizes an item's coded stream declares, HEVC or AV1, read from the same bytes
// the decoder will be given: the libraries size their frames from these, not from the
// container's ispe, so the two are compared before anything is decoded.

#include "imaging/HeifMeta.h"

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace mistrand::imaging::detail {

struct FrameSize {
    std::uint64_t width = 0;
    std::uint64_t height = 0;
    friend bool operator==(const FrameSize&, const FrameSize&) = default;
};

// What a coded stream declares: every distinct frame size, and how many frames it holds.
struct CodedStream {
    std::vector<FrameSize> sizes;
    std::uint64_t frames = 0;
};

// HEVC: the picture sizes of the sequence parameter sets, after their conformance window,
// those of the hvcC property's arrays and those among the item's NAL units, each behind a
// 4-byte length, as libheif hands them to the decoder; frames are counted by their first
// slice segments. False, with why, when a parameter set or a NAL unit's length cannot be
// read.
bool ReadHevcStream(std::span<const std::uint8_t> hvcC, const ItemData& data, CodedStream& stream,
                    std::string& why);

// AV1: the largest frames of the sequence headers, those of the av1C property's
// configuration OBUs and those among the item's OBUs; frames are counted by their frame
// headers. False, with why, when an OBU or a sequence header cannot be read.
bool ReadAv1Stream(std::span<const std::uint8_t> av1C, const ItemData& data, CodedStream& stream,
                   std::string& why);

} // namespace mistrand::imaging::detail
