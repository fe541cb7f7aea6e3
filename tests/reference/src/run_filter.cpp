/*
 * Drives a FilterRun to its end on the calling thread, polling it with a timeout, and joins the
 * partial batches that come in while a file is read with that file's final result before handing
 * it on.
 */
#include "reference/run_filter.h"

#include <chrono>
#include <optional>
#include <utility>

namespace strandel {

void runFilter(const FilterRule& rule, const QStringList& paths,
               const std::function<void(FileFilterResult&&)>& deliver, FilterRunOptions options) {
    FilterRun run(rule, paths, std::move(options));
    // The rows of a file that come in part while it is read, joined.
    ResultRows partial;
    while (!run.atEnd()) {
        std::optional<FileFilterResult> result = run.next(std::chrono::milliseconds(100));
        // A poll that times out without a result simply polls again.
        if (!result)
            continue;
        if (result->partial) {
            partial.append(std::move(result->rows));
            continue;
        }
        if (!partial.isEmpty()) {
            // A failed file, unless its failure is Damaged, drops the rows gathered so far; a
            // damaged file keeps them ahead of its final rows.
            if (result->failed && result->kind != FileFailure::Damaged) {
                partial.clear();
            } else {
                partial.append(std::move(result->rows));
                result->rows = std::move(partial);
                // Reset so the next file starts with no rows carried over.
                partial = ResultRows();
            }
        }
        deliver(std::move(*result));
    }
}

}  // namespace strandel
