#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// What the command line asked for.
struct CCliOptions {
    std::vector<std::string> inputs;
    std::string output;    // --output: the one output file
    std::string outDir;    // --out-dir: folder for one output per input
    std::string format = "png"; // with --out-dir: png, jpg or bmp
    std::optional<std::int32_t> shape; // 0 rectangle, 1 ellipse
    std::optional<std::int64_t> width;
    std::optional<std::int32_t> margins[4]; // left, top, right, bottom
    std::optional<std::uint32_t> color;     // ARGB
    int jobs = 0;                           // 0: one per core
    bool quiet = false;
    bool help = false;
};

struct CCliParse {
    CCliOptions options;
    std::string error; // empty when the command line is usable
};

CCliParse ParseCliArguments(const std::vector<std::string>& arguments);

const char* CliUsage();

// The output file for input number `index`, by --output or --out-dir.
std::string OutputPathFor(const CCliOptions& options, std::size_t index);
