#include "results/result_pruning.h"

#include "text/matcher.h"

#include <memory>

namespace strandel {

namespace {

qsizetype removeRows(ResultsModel& list, const QString& text, bool removeWhenFound,
                     EventLoop& eventLoop) {
    // The snapshot shares the rows with the list; a change of the list while
    // the scan yields gives the list new rows and leaves these as they are.
    std::shared_ptr<const ResultRows> rows = list.snapshot();
    const quint64 generation = list.generation();
    const LineMatcher matcher(text, /*matchCase*/ false);

    // The rows that stay are gathered as the scan goes, so that taking them
    // out of the list at the end costs no time the window would be frozen for.
    ResultRows kept;
    qsizetype removed = 0;
    for (qsizetype i = 0; i < rows->count(); ++i) {
        eventLoop.yieldIfDue();
        const std::string_view row = rows->row(i);
        if (matcher.contains(row) == removeWhenFound)
            ++removed;
        else
            kept.append(row);
    }

    // Rows gathered from a list that has since been replaced would bring its
    // rows back: leave the new list alone.
    if (removed == 0 || list.generation() != generation)
        return 0;
    kept.shrinkToFit();
    list.replaceAll(std::move(kept));
    // Letting go of millions of rows at once would freeze the window for a
    // while: the old rows, when nothing else holds them, go a chunk at a time.
    if (rows.use_count() == 1) {
        const std::shared_ptr<ResultRows> owned = std::const_pointer_cast<ResultRows>(rows);
        rows.reset();
        while (owned->releaseLastChunk())
            eventLoop.yieldIfDue();
    }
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
