#pragma once

#include "platform/platform.h"
#include "results/results_model.h"

#include <QString>

namespace strandel {

// Removes every row of the results list whose text contains `text`, ignoring
// letter case whatever "Match case" says (the same folding as the filter run).
// The other rows keep their order. `text` must not be empty.
//
// The rows are scanned once, yielding to the event loop as the scan goes, and
// the rows found are then removed all at once. The scan works on the rows as
// they were when it began. Should the list change while the scan yields (a
// filter run, "Clear List" or another pruning), the rows found belong to a list
// that is no longer shown: nothing is removed and the new rows are left alone.
//
// Returns the number of rows removed.
qsizetype RemoveResultsContaining(ResultsModel& list, const QString& text, EventLoop& eventLoop);

// The twin of RemoveResultsContaining: removes every row whose text does not
// contain `text`, under the same rules.
qsizetype RemoveResultsNotContaining(ResultsModel& list, const QString& text, EventLoop& eventLoop);

}  // namespace strandel
