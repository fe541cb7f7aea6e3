#pragma once

// The properties that the fuzz targets check. Every target is one file that
// defines its check with STRANDEL_FUZZ_TARGET(name); the same checks run in two
// places: in the libFuzzer program built for the target (fuzz/driver.cpp), and
// in the test suite, which replays the seed corpus and every input a fuzz run
// has found (fuzz/regressions/<name>/) through them.

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

namespace strandel::fuzz {

// Thrown by a check when its property does not hold for the input.
class PropertyViolation : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

using Input = std::span<const std::uint8_t>;
using Check = void (*)(Input);

struct Target {
    const char* name;
    Check check;
};

// Adds a target to the list below; called by STRANDEL_FUZZ_TARGET.
bool registerTarget(const char* name, Check check);
// Every target linked into this program, in the order they were registered.
const std::vector<Target>& targets();

// Throws PropertyViolation naming the property, the source line and `detail`.
[[noreturn]] void violated(const char* property, const char* file, int line, const QString& detail);

// Readable form of bytes or text for a violation message: printable ASCII as
// is, everything else escaped.
QString quoted(QByteArrayView bytes);
QString quoted(QStringView text);

// A view of the input as the bytes a core function takes.
inline std::string_view asBytes(Input input) {
    return {reinterpret_cast<const char*>(input.data()), input.size()};
}

}  // namespace strandel::fuzz

// Checks one property; `detail` (a QString) is built only when it fails.
#define STRANDEL_EXPECT(condition, detail)                                        \
    do {                                                                          \
        if (!(condition))                                                         \
            ::strandel::fuzz::violated(#condition, __FILE__, __LINE__, (detail)); \
    } while (false)

// Defines the check of the target `name` and registers it.
#define STRANDEL_FUZZ_TARGET(name)                                          \
    static void strandelFuzzCheck_##name(::strandel::fuzz::Input input);    \
    [[maybe_unused]] static const bool strandelFuzzRegistered_##name =      \
        ::strandel::fuzz::registerTarget(#name, &strandelFuzzCheck_##name); \
    static void strandelFuzzCheck_##name(::strandel::fuzz::Input input)
