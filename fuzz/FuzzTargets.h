#pragma once

// What each fuzz target does with one input. The libFuzzer programs call these, and an
// ordinary test replays the seed corpora and every input that once failed through them,
// so a fixed fault stays fixed under the sanitizers of every test run.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace mistrand {

namespace fuzzing {

using Target = void (*)(std::span<const std::uint8_t> data);

// Inputs a target takes beyond its own seeds and regressions (fuzz/seeds/NAME,
// fuzz/regressions/NAME): a folder of the external corpora or of the source tree, and the
// file names it takes from there when it is replayed (empty: every file).
struct Corpus {
    enum class Base { TestData, SourceTree };
    Base base;
    std::string_view folder;
    std::string_view extension;
};

struct NamedTarget {
    std::string_view name;
    Target run;
    std::vector<Corpus> corpora;
};

// Every target: one per decoder, the reduced JPEG decode, the JPEG read by rows against
// the whole decode, the clipboard's packed DIB, the EXIF reader and colour profiles.
const std::vector<NamedTarget>& Targets();

// A folder of a target's inputs, and the ending its files must have (empty: any).
struct InputFolder {
    std::filesystem::path path;
    std::string_view extension;
};
// Where a target's inputs are: its seeds and regressions, then its corpora, below
// `sourceTree` (empty: paths relative to it) or `testData` (without it, those are left out).
std::vector<InputFolder> InputFolders(const NamedTarget& target,
                                      const std::filesystem::path& sourceTree,
                                      const std::optional<std::filesystem::path>& testData);

} // namespace fuzzing

} // namespace mistrand
