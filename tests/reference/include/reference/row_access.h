#pragma once

// Plain ways into the results' rows that only the tests and the benchmarks
// use: the program reads rows through the model's data and its snapshots.

#include "common/list_position.h"
#include "results/result_rows.h"
#include "results/results_model.h"

#include <QByteArray>
#include <QList>
#include <QStringList>

#include <initializer_list>
#include <string_view>
#include <vector>

namespace strandel {

// The rows whose flag in `keep` is true, in their order: what a pruning must
// leave.
ResultRows keepOnly(const ResultRows& rows, const std::vector<bool>& keep);

// The bytes of the row at `position` of the results list, which must exist.
// They stay valid while the list keeps its rows (none of them detached from
// its mapping, as rows past the budget are under a limit on the address space).
inline std::string_view rowBytes(const ResultsModel& results, ListPosition position) {
    return results.snapshot()->row(position.row()).text;
}

// The bytes of every row, in order.
QList<QByteArray> rowsOf(const ResultRows& rows);
// As rowsOf(), each row led by the line number its origin keeps and a colon:
// "12:text"; a row of another file than `file` is led by "file N:".
QList<QByteArray> numberedRowsOf(const ResultRows& rows, int file = 0);
// The bytes of every results row, in order.
QList<QByteArray> resultBytes(const ResultsModel& results);
// Every results row read as UTF-8, in order.
QStringList resultRows(const ResultsModel& results);
// Rows holding the given lines, in order.
ResultRows makeRows(std::initializer_list<std::string_view> lines);

}  // namespace strandel
