/*
 * Turns result rows into plain lists of bytes or strings, prunes rows by a vector of flags and
 * builds rows from literals, for use by the tests. keepOnly makes two passes: the first counts the
 * rows and bytes kept so the result can be reserved, the second copies them.
 */
#include "reference/row_access.h"

namespace strandel {

ResultRows keepOnly(const ResultRows& rows, const std::vector<bool>& keep) {
    size_t kept = 0;
    size_t bytes = 0;
    for (qsizetype i = 0; i < rows.count(); ++i) {
        // keep is indexed without a size check, so it must hold a flag for every row.
        if (keep[static_cast<size_t>(i)]) {
            ++kept;
            bytes += rows.row(i).text.size();
        }
    }
    ResultRows result;
    // With nothing kept, the empty set is returned without reserving.
    if (kept == 0)
        return result;
    // Example: keeping the rows "ab" and "c" out of three reserves 2 rows and 3 bytes.
    result.reserve(kept, bytes);
    for (qsizetype i = 0; i < rows.count(); ++i) {
        if (keep[static_cast<size_t>(i)])
            result.append(rows.row(i).text);
    }
    return result;
}

namespace {

QByteArray bytesOf(std::string_view row) {
    return QByteArray(row.data(), static_cast<qsizetype>(row.size()));
}

}  // namespace

QList<QByteArray> rowsOf(const ResultRows& rows) {
    QList<QByteArray> list;
    for (qsizetype i = 0; i < rows.count(); ++i)
        list.append(bytesOf(rows.row(i).text));
    return list;
}

QList<QByteArray> numberedRowsOf(const ResultRows& rows, int file) {
    QList<QByteArray> list;
    for (qsizetype i = 0; i < rows.count(); ++i) {
        const RowOrigin origin = rows.origin(i);
        QByteArray row = QByteArray::number(origin.line) + ':' + bytesOf(rows.row(i).text);
        if (origin.file != file)
            row.prepend("file " + QByteArray::number(origin.file) + ':');
        list.append(row);
    }
    return list;
}

QList<QByteArray> resultBytes(const ResultsModel& results) {
    return rowsOf(*results.snapshot());
}

QStringList resultRows(const ResultsModel& results) {
    QStringList list;
    for (const QByteArray& row : resultBytes(results))
        list.append(QString::fromUtf8(row));
    return list;
}

ResultRows makeRows(std::initializer_list<std::string_view> lines) {
    ResultRows rows;
    for (const std::string_view line : lines)
        rows.append(line);
    return rows;
}

}  // namespace strandel
