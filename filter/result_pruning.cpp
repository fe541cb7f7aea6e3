#include "filter/result_pruning.h"

#include "filter/matcher.h"

#include <memory>
#include <vector>

namespace strandel {

namespace {

qsizetype removeRows(ResultsModel& list, const QString& text, bool removeWhenFound,
                     EventLoop& eventLoop) {
    // The snapshot shares the rows with the list; a change of the list while
    // the scan yields gives the list new rows and leaves these as they are.
    const std::shared_ptr<const ResultRows> rows = list.snapshot();
    const quint64 generation = list.generation();
    const LineMatcher matcher(text, /*matchCase*/ false);

    std::vector<bool> keep(static_cast<size_t>(rows->count()), true);
    qsizetype removed = 0;
    for (qsizetype i = 0; i < rows->count(); ++i) {
        eventLoop.yieldIfDue();
        if (matcher.contains(rows->row(i)) == removeWhenFound) {
            keep[static_cast<size_t>(i)] = false;
            ++removed;
        }
    }

    // Indices found in rows that have since been replaced would name other
    // rows: leave the new list alone.
    if (removed == 0 || list.generation() != generation)
        return 0;
    list.replaceAll(rows->keepOnly(keep));
    return removed;
}

}  // namespace

qsizetype RemoveResultsContaining(ResultsModel& list, const QString& text, EventLoop& eventLoop) {
    return removeRows(list, text, true, eventLoop);
}

qsizetype RemoveResultsNotContaining(ResultsModel& list, const QString& text,
                                     EventLoop& eventLoop) {
    return removeRows(list, text, false, eventLoop);
}

}  // namespace strandel
