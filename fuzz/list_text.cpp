// The clipboard text of a list: one CR LF-ended row per list row, the columns
// lined up, no blanks at the row ends.
//
// Input: byte 0 gives the number of columns (1 to 4); the rest, decoded as
// UTF-8, holds the rows separated by LF and, within a row, the cells separated
// by tabs (missing cells are empty, extra ones dropped); no input after byte 0
// means no rows. Cells may hold blanks and CR. With the width of a column being
// its longest cell, buildListText gives:
//  - nothing for no rows; otherwise text ending in CR LF, with exactly one
//    CR LF per row (cells hold no LF, so the count is exact);
//  - no row that ends in a blank;
//  - for one column: each row is its cell without the blanks at its end;
//  - for several columns: each row is its cells joined by one tab, every cell
//    but the last filled with blanks to its column's width, and the last one
//    without the blanks at its end.

#include "fuzz/property.h"
#include "output/clipboard_text.h"

#include <vector>

using namespace strandel::fuzz;

namespace {

class Table : public strandel::TextTable {
public:
    std::vector<std::vector<QString>> rows;
    int columns = 1;

    int columnCount() const override { return columns; }
    qsizetype rowCount() const override { return static_cast<qsizetype>(rows.size()); }
    QString cell(qsizetype row, int column) const override {
        return rows[static_cast<size_t>(row)][static_cast<size_t>(column)];
    }
};

class NoEventLoop : public strandel::EventLoop {
public:
    void yieldIfDue() override {}
};

QString withoutEndBlanks(QString text) {
    qsizetype end = text.size();
    while (end > 0 && text.at(end - 1) == QLatin1Char(' '))
        --end;
    text.truncate(end);
    return text;
}

}  // namespace

STRANDEL_FUZZ_TARGET(list_text) {
    if (input.empty())
        return;
    Table table;
    table.columns = 1 + input[0] % 4;
    const std::string_view bytes = asBytes(input.subspan(1));
    if (!bytes.empty()) {
        const QString text = QString::fromUtf8(bytes.data(), static_cast<qsizetype>(bytes.size()));
        for (const QString& row : text.split(QLatin1Char('\n'))) {
            std::vector<QString> cells = [&] {
                const QStringList parts = row.split(QLatin1Char('\t'));
                return std::vector<QString>(parts.begin(), parts.end());
            }();
            cells.resize(static_cast<size_t>(table.columns));
            table.rows.push_back(std::move(cells));
        }
    }

    NoEventLoop eventLoop;
    const QString listText = strandel::buildListText(table, eventLoop);
    const auto what = [&] {
        return QStringLiteral("%1 columns, %2 rows, text %3")
            .arg(table.columns)
            .arg(table.rows.size())
            .arg(quoted(listText));
    };
    if (table.rows.empty()) {
        STRANDEL_EXPECT(listText.isEmpty(), what() + QStringLiteral(": text for no rows"));
        return;
    }
    STRANDEL_EXPECT(listText.endsWith(QLatin1String("\r\n")),
                    what() + QStringLiteral(": does not end in CR LF"));
    QStringList rows = listText.split(QLatin1String("\r\n"));
    rows.removeLast();  // the empty piece after the last CR LF
    STRANDEL_EXPECT(rows.size() == static_cast<qsizetype>(table.rows.size()),
                    what() + QStringLiteral(": %1 rows of text").arg(rows.size()));

    std::vector<qsizetype> widths(static_cast<size_t>(table.columns), 0);
    for (const auto& cells : table.rows)
        for (size_t c = 0; c < cells.size(); ++c)
            widths[c] = std::max(widths[c], cells[c].size());

    for (qsizetype r = 0; r < rows.size(); ++r) {
        const QString& row = rows.at(r);
        const std::vector<QString>& cells = table.rows[static_cast<size_t>(r)];
        STRANDEL_EXPECT(!row.endsWith(QLatin1Char(' ')),
                        what() + QStringLiteral(": row %1 ends in a blank").arg(r));
        QString expected;
        for (size_t c = 0; c + 1 < cells.size(); ++c)
            expected += cells[c].leftJustified(widths[c], QLatin1Char(' ')) + QLatin1Char('\t');
        expected += withoutEndBlanks(cells.back());
        if (table.columns == 1)
            STRANDEL_EXPECT(row == withoutEndBlanks(cells.front()),
                            what() + QStringLiteral(": row %1 is not its cell").arg(r));
        STRANDEL_EXPECT(
            row == expected,
            what() + QStringLiteral(": row %1 should be %2").arg(r).arg(quoted(expected)));
    }
}
