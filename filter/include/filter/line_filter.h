#pragma once

#include "results/result_rows.h"
#include "text/matcher.h"

#include <QString>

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
    // a LF, in order, to `out`. The run is searched as one block.
    void filterLines(std::string_view lines, ResultRows& out) const;

    const LineMatcher& matcher() const { return m_matcher; }
    FilterRule::Kind kind() const { return m_kind; }

private:
    void appendEveryLine(std::string_view lines, ResultRows& out) const;

    LineMatcher m_matcher;
    FilterRule::Kind m_kind;
};

}  // namespace strandel
