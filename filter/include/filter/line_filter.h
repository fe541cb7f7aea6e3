#pragma once

#include "results/result_rows.h"
#include "text/matcher.h"

#include <QString>

#include <cstdint>
#include <string_view>

namespace strandel {

// The one filter rule of a run.
struct FilterRule {
    enum class Kind { Containing, NotContaining };
    Kind kind = Kind::Containing;
    QString text;
    bool matchCase = false;
};

// Tests lines against a rule: empty lines never pass; under "containing" a
// line passes when it holds the text, under "not containing" when it does not.
class LineFilter {
public:
    explicit LineFilter(const FilterRule& rule);

    bool passes(std::string_view line) const;
    // Appends every passing line of `lines`, a run of whole lines each ended by
    // a LF, in order, to `out`, each with its line number: the first line of
    // `lines` is line `firstLine`. The run is searched as one block. Returns
    // the number of LFs in `lines`.
    size_t filterLines(std::string_view lines, ResultRows& out, quint64 firstLine) const;

    // The line number a row keeps: 0, unknown, past the numbers it can hold.
    static std::uint32_t rowLine(quint64 line) {
        return line <= UINT32_MAX ? static_cast<std::uint32_t>(line) : 0;
    }

    const LineMatcher& matcher() const { return m_matcher; }
    FilterRule::Kind kind() const { return m_kind; }

private:
    // Appends every line of `lines` that is not empty; `line` is the number
    // of the first, and is counted on over every LF.
    static void appendEveryLine(std::string_view lines, ResultRows& out, quint64& line);

    LineMatcher m_matcher;
    FilterRule::Kind m_kind;
};

}  // namespace strandel
