/*
 * Builds clipboard text in two passes: first the widest cell of each column, then each row with
 * cells padded with blanks to that width and joined by tabs, trailing blanks cut and CR LF added.
 */
#include "output/clipboard_text.h"

#include <vector>

namespace strandel {

QString buildListText(const TextTable& table, EventLoop& eventLoop) {
    const int columns = table.columnCount();
    const qsizetype rows = table.rowCount();
    std::vector<qsizetype> widths(static_cast<size_t>(columns), 0);
    for (int c = 0; c < columns; ++c) {
        for (qsizetype r = 0; r < rows; ++r) {
            eventLoop.yieldIfDue();
            widths[static_cast<size_t>(c)] =
                std::max(widths[static_cast<size_t>(c)], table.cell(r, c).size());
        }
    }
    QString text;
    for (qsizetype r = 0; r < rows; ++r) {
        eventLoop.yieldIfDue();
        const qsizetype rowStart = text.size();
        for (int c = 0; c < columns; ++c) {
            const QString cell = table.cell(r, c);
            text.append(cell);
            const qsizetype fill = widths[static_cast<size_t>(c)] - cell.size();
            if (fill > 0)
                text.append(QString(fill, QLatin1Char(' ')));
            text.append(QLatin1Char('\t'));
        }
        // Drops the tab after the last cell; with no columns, none was added.
        if (columns > 0)
            text.chop(1);
        qsizetype end = text.size();
        // Stops at rowStart, so the row before is never touched: cells "ab" and "" with widths 2
        // and 3 give "ab\t   ", cut to "ab\t".
        while (end > rowStart && text.at(end - 1) == QLatin1Char(' '))
            --end;
        text.truncate(end);
        text.append(QLatin1String("\r\n"));
    }
    return text;
}

}  // namespace strandel
