#pragma once

#include "platform/platform.h"
#include "results/results_model.h"

#include <QString>

#include <cstddef>

namespace strandel {

// How a pruning shares its work.
struct PruneOptions {
    // Threads that scan the rows, the window's thread among them; 0: one for
    // each processor core.
    int threads = 0;
    // The rows are scanned in pieces of about this many bytes, one at a time
    // by each thread; the window's thread yields between its pieces.
    size_t pieceBytes = size_t{2} << 20;
};

// Removes every row of the results list whose text contains `text`, ignoring
// letter case whatever "Match case" says (the same folding as the filter run).
// The other rows keep their order. `text` must not be empty.
//
// The rows are scanned once, a block of rows at a time with the filter run's
// byte search, on every core; the window's thread takes its share and yields
// to the event loop as the scan goes, and the rows found are then removed all
// at once. The scan works on the rows as they were when it began. Should the
// list change while the scan yields (a filter run, "Clear List" or another
// pruning), the rows found belong to a list that is no longer shown: nothing
// is removed and the new rows are left alone.
//
// Rows the list alone holds are removed where they are: the rows that stay
// move to the front of their blocks, on every core, taking no fresh memory, a
// few blocks at a time with the window's events in between. No other command
// sees the list half pruned: one that reads or changes the rows meanwhile (a
// copy, a save, a filter run, another pruning) first has the steps left made
// at once, and "Clear List" ends the pruning with the rows it drops. Rows
// another command still reads (a snapshot) stay as they are for it; the rows
// that stay are then copied, while the window takes its events.
//
// Returns the number of rows removed.
qsizetype RemoveResultsContaining(ResultsModel& list, const QString& text, EventLoop& eventLoop,
                                  const PruneOptions& options = {});

// The twin of RemoveResultsContaining: removes every row whose text does not
// contain `text`, under the same rules.
qsizetype RemoveResultsNotContaining(ResultsModel& list, const QString& text, EventLoop& eventLoop,
                                     const PruneOptions& options = {});

}  // namespace strandel
