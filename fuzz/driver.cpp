// The libFuzzer entry point of one fuzz program: runs the one target linked in
// with it on every input. A violated property, like a crash, ends the run with
// an abort, so libFuzzer keeps the input and reports it.

#include "fuzz/property.h"

#include <cstdio>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto& targets = strandel::fuzz::targets();
    if (targets.size() != 1) {
        std::fprintf(stderr, "a fuzz program must hold exactly one target, not %zu\n",
                     targets.size());
        std::abort();
    }
    try {
        targets.front().check(strandel::fuzz::Input(data, size));
    } catch (const strandel::fuzz::PropertyViolation& violation) {
        std::fprintf(stderr, "%s: %s\n", targets.front().name, violation.what());
        std::abort();
    } catch (const std::exception& error) {
        std::fprintf(stderr, "%s: unexpected exception: %s\n", targets.front().name, error.what());
        std::abort();
    }
    return 0;
}
