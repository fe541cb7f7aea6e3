#pragma once

#include "filter/matcher.h"
#include "filter/result_rows.h"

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
    // Appends every passing line of `content`, in order, to `out`.
    void filterText(std::string_view content, ResultRows& out) const;
    // Reads the file at `path` and appends its passing lines to `out`. Throws
    // Failure, naming the path and the cause, when it cannot be read; then
    // nothing of that file is appended.
    void filterFile(const QString& path, ResultRows& out) const;

private:
    LineMatcher m_matcher;
    FilterRule::Kind m_kind;
};

}  // namespace strandel
