#pragma once

#include "engine/EffectSettings.h"

#include <cstdint>
#include <iostream>
#include <istream>
#include <optional>
#include <string>
#include <vector>

namespace mistrand {

// What the command line asked for.
struct CliOptions {
    std::vector<std::string> inputs;
    std::string output;         // --output: the one output file
    std::string outDir;         // --out-dir: folder for one output per input
    std::string format = "png"; // with --out-dir: png, jpg, bmp, webp or avif
    std::optional<Shape> shape;
    std::optional<std::int64_t> width;
    std::optional<std::int32_t> margins[4]; // left, top, right, bottom
    std::optional<std::uint32_t> color;     // ARGB
    int jobs = 0;                           // 0: one per core
    bool quiet = false;
    bool help = false;
    bool version = false;
    bool skipExisting = false;  // an output already there counts as done
    bool stripProfile = false;  // outputs untagged even when the input has a colour profile
    bool keepAlpha = false;     // the picture's own transparency stays (times the mask)
    std::optional<int> quality; // 0 ... 100 for JPEG, WebP and AVIF; else each one's default
    bool lossless = false;      // lossless WebP or AVIF
    bool listed = false;        // inputs came from --files-from (an empty list is no error)
};

struct CliParse {
    CliOptions options;
    std::string error; // empty when the command line is usable
};

// Reads the command line. --files-from FILE adds the paths listed in FILE ("-": `input`)
// after those on the line.
CliParse ParseCliArguments(const std::vector<std::string>& arguments,
                           std::istream& input = std::cin);

// The paths of a list: one a line (empty lines skipped), or with `nulSeparated` ended by
// NUL characters as `find -print0` writes them.
std::vector<std::string> ReadPathList(std::istream& in, bool nulSeparated);

const char* CliUsage();
// The --version line, with its newline.
std::string CliVersionText();

// The format word ("png", "jpeg", "bmp", "webp" or "avif") the outputs are written in.
std::string OutputFormatWord(const CliOptions& options);

// The output file for input number `index`, by --output or --out-dir.
std::string OutputPathFor(const CliOptions& options, std::size_t index);

} // namespace mistrand
