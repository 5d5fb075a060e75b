// One libFuzzer program per target; MISTRAND_FUZZ_TARGET names which.

#include "fuzz/FuzzTargets.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const fuzzing::Target target = [] {
        for (const fuzzing::NamedTarget& candidate : fuzzing::Targets()) {
            if (candidate.name == MISTRAND_FUZZ_TARGET) {
                return candidate.run;
            }
        }
        std::abort();
    }();
    target({data, size});
    return 0;
}
