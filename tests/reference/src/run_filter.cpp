#include "reference/run_filter.h"

#include <chrono>
#include <optional>
#include <utility>

namespace strandel {

void runFilter(const FilterRule& rule, const QStringList& paths,
               const std::function<void(FileFilterResult&&)>& deliver, FilterRunOptions options) {
    FilterRun run(rule, paths, std::move(options));
    while (!run.atEnd()) {
        if (std::optional<FileFilterResult> result = run.next(std::chrono::milliseconds(100)))
            deliver(std::move(*result));
    }
}

}  // namespace strandel
