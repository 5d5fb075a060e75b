#pragma once

#include "cli/CliOptions.h"

#include <functional>
#include <string>

// Result of one input: empty when its output was written, else why not (English).
struct CFileResult {
    std::string error;
};

// Applies the effect to input number `index` and writes its output, through the same
// document code the program saves with.
CFileResult ProcessFile(const CCliOptions& options, std::size_t index);

// Runs every input on options.jobs threads. `report` is called (one call at a time) as each
// file ends, with its index and result. Returns the number of files that failed.
std::size_t RunBatch(const CCliOptions& options,
                     const std::function<void(std::size_t, const CFileResult&)>& report);
