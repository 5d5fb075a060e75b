#pragma once

#include "cli/CliOptions.h"

#include <functional>
#include <string>

namespace mistrand {

// Result of one input: empty when its output was written (or, with --skip-existing, left
// as it was found), else why not (English).
struct FileResult {
    std::string error;
    bool skipped = false;  // the output was there already and was left alone
    bool streamed = false; // written as the input was read, a band at a time
};

// What a batch did, counted by file.
struct BatchCounts {
    std::size_t written = 0;
    std::size_t skipped = 0;
    std::size_t failed = 0;
};

// The line that ends a run: "6 files: 1 written, 5 skipped, 0 failed in 0.4 s".
std::string SummaryLine(const BatchCounts& counts, double seconds);

// Applies the effect to input number `index` and writes its output: a band at a time as the
// input is read where input and output allow it (see cli/StreamedOutput.h), else through
// the same document code the program saves with; both write the same bytes. With
// `mayStream` false always the latter.
FileResult ProcessFile(const CliOptions& options, std::size_t index, bool mayStream = true);

// Runs every input on options.jobs threads. `report` is called (one call at a time) as each
// file ends, with its index and result. Returns what became of the files.
BatchCounts RunBatch(const CliOptions& options,
                     const std::function<void(std::size_t, const FileResult&)>& report);

} // namespace mistrand
