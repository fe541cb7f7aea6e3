#pragma once

// The filter run driven to its end on the calling thread, for the tests, the
// fuzz targets and the benchmarks; the window drives it through RunDelivery.

#include "filter/filter_run.h"

#include <functional>

namespace strandel {

// Runs a filter over `paths` to its end and passes each file's result to
// `deliver`, in list order, on the calling thread.
void runFilter(const FilterRule& rule, const QStringList& paths,
               const std::function<void(FileFilterResult&&)>& deliver,
               FilterRunOptions options = {});

}  // namespace strandel
