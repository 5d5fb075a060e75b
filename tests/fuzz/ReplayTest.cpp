// Every fuzz target's seeds and every input that once made one fail, run again under the
// sanitizers of the test build: a fault found by fuzzing stays fixed.

#include "fuzz/FuzzTargets.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <fstream>

namespace {

namespace fs = std::filesystem;

std::vector<std::uint8_t> ReadBytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void AddFiles(std::vector<fs::path>& files, const fs::path& folder,
              std::initializer_list<const char*> extensions = {}) {
    std::error_code error;
    for (const auto& entry : fs::recursive_directory_iterator(folder, error)) {
        if (!entry.is_regular_file()) {
            continue;
        }
        bool wanted = extensions.size() == 0;
        for (const char* extension : extensions) {
            wanted |= entry.path().extension() == extension;
        }
        if (wanted) {
            files.push_back(entry.path());
        }
    }
}

// The inputs of a target: its committed seeds and regressions, and the external corpora
// that feed it.
std::vector<fs::path> InputsOf(std::string_view target) {
    const fs::path tree = MISTRAND_SOURCE_DIR;
    std::vector<fs::path> files;
    AddFiles(files, tree / "fuzz" / "seeds" / target);
    AddFiles(files, tree / "fuzz" / "regressions" / target);
    if (const auto corpora = testsupport::TestDataDir()) {
        if (target == "png" || target == "exif") {
            AddFiles(files, *corpora / "pngsuite", {".png"});
        }
        if (target == "jpeg" || target == "exif") {
            AddFiles(files, *corpora / "exif-orientation", {".jpg"});
        }
        if (target == "bmp" || target == "dib") {
            AddFiles(files, *corpora / "bmpsuite", {".bmp"});
        }
    }
    if (target == "icc") {
        AddFiles(files, tree / "tests" / "data", {".icc"});
    }
    if (target == "exif") {
        AddFiles(files, tree / "fuzz" / "seeds" / "tiff");
        AddFiles(files, tree / "fuzz" / "seeds" / "webp");
    }
    return files;
}

TEST(FuzzReplay, EveryTargetRunsItsSeedsAndPastFailures) {
    for (const fuzzing::NamedTarget& target : fuzzing::Targets()) {
        const std::vector<fs::path> inputs = InputsOf(target.name);
        for (const fs::path& input : inputs) {
            SCOPED_TRACE(input.string());
            const std::vector<std::uint8_t> bytes = ReadBytes(input);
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
