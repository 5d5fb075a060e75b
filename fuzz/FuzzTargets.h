#pragma once

// What each fuzz target does with one input. The libFuzzer programs call these, and an
// ordinary test replays the seed corpora and every input that once failed through them,
// so a fixed fault stays fixed under the sanitizers of every test run.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace fuzzing {

using Target = void (*)(std::span<const std::uint8_t> data);

struct NamedTarget {
    std::string_view name;
    Target run;
};

// Every target: one per decoder, the clipboard's packed DIB, the EXIF reader and colour
// profiles.
const std::vector<NamedTarget>& Targets();

} // namespace fuzzing
