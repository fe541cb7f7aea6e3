#pragma once

// A recording StatementRunner for the tests of core routines that report
// their failures under the caller's statement numbers.

#include "common/failure.h"

#include <QList>
#include <QStringList>

#include <functional>

namespace strandel::testing {

// Records the statement number and the description of each failure and goes
// on with the next statement, as the error report does.
struct StatementReports {
    QList<int> lines;
    QStringList descriptions;
    // Called after each failure is recorded.
    std::function<void()> onReport;

    StatementRunner runner() {
        return [this](int line, const std::function<void()>& statement) {
            try {
                statement();
                return true;
            } catch (const Failure& failure) {
                lines.append(line);
                descriptions.append(failure.description());
                if (onReport)
                    onReport();
                return false;
            }
        };
    }
};

}  // namespace strandel::testing
