// The libFuzzer program. The target is named by the environment, so the fork mode's
// children run the same one:
//   MISTRAND_FUZZ_TARGET=png mistrand_fuzz [libFuzzer options] CORPUS...
// MISTRAND_FUZZ_LIST=1 prints each target's name and the folders it is seeded from (the
// external corpora under MISTRAND_TESTDATA_DIR), one line each, and ends: scripts/fuzz
// reads the targets from there.

#include "fuzz/FuzzTargets.h"

#include <cstdio>
#include <cstdlib>
#include <string>

using namespace mistrand;

namespace {

fuzzing::Target g_target = nullptr;

void ListTargets() {
    std::optional<std::filesystem::path> testData;
    if (const char* folder = std::getenv("MISTRAND_TESTDATA_DIR")) {
        testData = folder;
    }
    for (const fuzzing::NamedTarget& target : fuzzing::Targets()) {
        std::string line(target.name);
        for (const fuzzing::InputFolder& folder : fuzzing::InputFolders(target, {}, testData)) {
            line += " " + folder.path.string();
        }
        std::puts(line.c_str());
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int* /*argc*/, char*** /*argv*/) {
    if (std::getenv("MISTRAND_FUZZ_LIST") != nullptr) {
        ListTargets();
        std::exit(0);
    }
    const char* name = std::getenv("MISTRAND_FUZZ_TARGET");
    for (const fuzzing::NamedTarget& candidate : fuzzing::Targets()) {
        if (name != nullptr && candidate.name == name) {
            g_target = candidate.run;
        }
    }
    if (g_target == nullptr) {
        std::fprintf(stderr, "mistrand_fuzz: name a target in MISTRAND_FUZZ_TARGET "
                             "(MISTRAND_FUZZ_LIST=1 lists them)\n");
        std::exit(2);
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    g_target({data, size});
    return 0;
}
