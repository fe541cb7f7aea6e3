#include "output/clipboard_text.h"

#include "text/text_decoding.h"

#include <algorithm>
#include <vector>

namespace strandel {

namespace {

// Appends `bytes` decoded for display.
void appendDecoded(std::string_view bytes, QString& out) {
    // Plain ASCII reads the same in every decoding: no string of its own needed.
    if (isAscii(bytes))
        out.append(QLatin1StringView(bytes.data(), static_cast<qsizetype>(bytes.size())));
    else
        out.append(decodeLine(bytes));
}

}  // namespace

QString ResultRowsTable::cell(qsizetype row, int column) const {
    if (column != 0)
        return {};
    return decodeLine(m_rows->row(row).text);
}

void ResultRowsTable::appendCell(qsizetype row, int column, QString& out) const {
    if (column != 0)
        return;
    const ResultRows::Row pinned = m_rows->row(row);
    appendDecoded(pinned.text, out);
}

qsizetype ResultRowsTable::textSizeHint() const {
    // A byte never decodes to more than one UTF-16 character (four bytes give
    // at most two), and every row adds CR LF.
    return static_cast<qsizetype>(m_rows->byteCount()) + 2 * m_rows->count();
}

QString buildListText(const TextTable& table, EventLoop& eventLoop) {
    const int columns = table.columnCount();
    const qsizetype rows = table.rowCount();

    // Widths of every column but the last: the blanks that would fill a cell of
    // the last column are trailing blanks of its row and are removed again, so
    // its width never shows in the text. A list of one column needs no width pass.
    std::vector<qsizetype> widths(static_cast<size_t>(std::max(columns, 0)), 0);
    for (int c = 0; c + 1 < columns; ++c) {
        for (qsizetype r = 0; r < rows; ++r) {
            eventLoop.yieldIfDue();
            widths[static_cast<size_t>(c)] =
                std::max(widths[static_cast<size_t>(c)], table.cell(r, c).size());
        }
    }

    QString text;
    text.reserve(table.textSizeHint());
    for (qsizetype r = 0; r < rows; ++r) {
        eventLoop.yieldIfDue();
        const qsizetype rowStart = text.size();
        for (int c = 0; c < columns; ++c) {
            const qsizetype cellStart = text.size();
            table.appendCell(r, c, text);
            if (c + 1 < columns) {
                const qsizetype fill = widths[static_cast<size_t>(c)] - (text.size() - cellStart);
                if (fill > 0)
                    text.append(QString(fill, QLatin1Char(' ')));
                text.append(QLatin1Char('\t'));
            }
        }
        // Only blanks are removed, and never beyond the start of this row: a
        // tab stays, and so does the line end of the row before.
        qsizetype end = text.size();
        while (end > rowStart && text.at(end - 1) == QLatin1Char(' '))
            --end;
        text.truncate(end);
        text.append(QLatin1String("\r\n"));
    }
    return text;
}

QString buildOriginText(const ResultRows& rows, const QStringList& paths, EventLoop& eventLoop) {
    const qsizetype count = rows.count();
    QString text;
    // The rows and their line ends, and a short name and number for each:
    // the text grows from there when the paths are longer.
    text.reserve(static_cast<qsizetype>(rows.byteCount()) + 16 * count);
    // Rows of one file come one after another: its "PATH:" is made once.
    int prefixFile = -1;
    QString prefix;
    for (qsizetype r = 0; r < count; ++r) {
        eventLoop.yieldIfDue();
        const RowOrigin origin = rows.origin(r);
        if (origin.file >= 0 && origin.file < paths.size()) {
            if (origin.file != prefixFile) {
                prefixFile = origin.file;
                prefix = paths.at(origin.file) + QLatin1Char(':');
            }
            text.append(prefix);
            if (origin.line != 0) {
                text.append(QString::number(origin.line));
                text.append(QLatin1Char(':'));
            }
        }
        const ResultRows::Row pinned = rows.row(r);
        appendDecoded(pinned.text, text);
        text.append(QLatin1Char('\n'));
    }
    return text;
}

namespace {

// One attempt of a clipboard step; a failure of any kind counts as a failed attempt.
template <typename Attempt>
bool tryClipboard(Attempt&& attempt) {
    for (int attempts = 1;; ++attempts) {
        bool succeeded = false;
        try {
            succeeded = attempt();
        } catch (...) {
            succeeded = false;
        }
        if (succeeded)
            return true;
        if (attempts >= kClipboardAttempts)
            return false;
    }
}

}  // namespace

bool ClearClipboard(Clipboard& clipboard) {
    return tryClipboard([&] { return clipboard.clear(); });
}

bool SetClipboardText(Clipboard& clipboard, const QString& text) {
    return tryClipboard([&] { return clipboard.setText(text); });
}

void ListViewToClipboard(const TextTable& table, Clipboard& clipboard, EventLoop& eventLoop) {
    if (table.rowCount() == 0)
        return;
    const QString text = buildListText(table, eventLoop);
    ClearClipboard(clipboard);
    SetClipboardText(clipboard, text);
}

void OriginRowsToClipboard(const ResultRows& rows, const QStringList& paths, Clipboard& clipboard,
                           EventLoop& eventLoop) {
    if (rows.isEmpty())
        return;
    const QString text = buildOriginText(rows, paths, eventLoop);
    ClearClipboard(clipboard);
    SetClipboardText(clipboard, text);
}

}  // namespace strandel
