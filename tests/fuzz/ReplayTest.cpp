// Every fuzz target's seeds and every input that once made one fail, run again under the
// sanitizers of the test build: a fault found by fuzzing stays fixed.

#include "fuzz/FuzzTargets.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

using namespace mistrand;

namespace {

namespace fs = std::filesystem;

// The files under `folder` whose names end in `extension` (every file when it is empty).
void AddFiles(std::vector<fs::path>& files, const fs::path& folder,
              std::string_view extension = {}) {
    std::error_code error;
    for (const auto& entry : fs::recursive_directory_iterator(folder, error)) {
        if (entry.is_regular_file() &&
            (extension.empty() || entry.path().extension() == extension)) {
            files.push_back(entry.path());
        }
    }
}

// The inputs of a target: its committed seeds and regressions, and the corpora that feed it.
std::vector<fs::path> InputsOf(const fuzzing::NamedTarget& target) {
    std::vector<fs::path> files;
    for (const fuzzing::InputFolder& folder :
         fuzzing::InputFolders(target, MISTRAND_SOURCE_DIR, testsupport::TestDataDir())) {
        AddFiles(files, folder.path, folder.extension);
    }
    return files;
}

TEST(FuzzReplay, EveryTargetRunsItsSeedsAndPastFailures) {
    for (const fuzzing::NamedTarget& target : fuzzing::Targets()) {
        const std::vector<fs::path> inputs = InputsOf(target);
        for (const fs::path& input : inputs) {
            SCOPED_TRACE(input.string());
            const std::vector<std::uint8_t> bytes = testsupport::ReadFileBytes(input);
            target.run(bytes);
            // Every prefix a cut file could leave, in big steps, goes through too.
            for (std::size_t cut = 1; cut < bytes.size(); cut += 1 + bytes.size() / 8) {
                target.run(std::span<const std::uint8_t>(bytes.data(), cut));
            }
        }
        // Every target has committed seeds, so it runs something even without the
        // external corpora.
        std::vector<fs::path> committed;
        AddFiles(committed, fs::path(MISTRAND_SOURCE_DIR) / "fuzz" / "seeds" / target.name);
        EXPECT_FALSE(committed.empty()) << target.name;
    }
}

} // namespace
