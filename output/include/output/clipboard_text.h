#pragma once

#include "platform/platform.h"
#include "results/result_rows.h"

#include <QString>
#include <QStringList>

#include <memory>

namespace strandel {

// A list of rows and columns read as text, as the list-to-text operation sees it.
class TextTable {
public:
    virtual ~TextTable() = default;

    virtual int columnCount() const = 0;
    virtual qsizetype rowCount() const = 0;
    // The text of cell (row, column), both counted from 0.
    virtual QString cell(qsizetype row, int column) const = 0;
    // Appends the text of cell (row, column) to `out`: the same as appending
    // cell(), for tables that can do it without a string of its own.
    virtual void appendCell(qsizetype row, int column, QString& out) const {
        out.append(cell(row, column));
    }
    // At least the number of characters of the whole list text, when the
    // table can tell cheaply; 0 otherwise.
    virtual qsizetype textSizeHint() const { return 0; }
};

// The rows of the results list as a table of one column, each cell the whole
// row decoded for display (never the shortened text the list shows for very
// long rows). Holds the rows it was given, so later changes of the list do not
// reach it.
class ResultRowsTable final : public TextTable {
public:
    explicit ResultRowsTable(std::shared_ptr<const ResultRows> rows) : m_rows(std::move(rows)) {}

    int columnCount() const override { return 1; }
    qsizetype rowCount() const override { return m_rows->count(); }
    QString cell(qsizetype row, int column) const override;
    void appendCell(qsizetype row, int column, QString& out) const override;
    qsizetype textSizeHint() const override;

private:
    std::shared_ptr<const ResultRows> m_rows;
};

// The text of a list for the clipboard: the cells of each column lined up with
// blanks to the column's widest cell (widths in UTF-16 characters), columns
// separated by one tab, blanks at the end of each row removed, every row
// followed by CR LF; no header. `eventLoop` is given the chance to yield while
// a long list is read.
QString buildListText(const TextTable& table, EventLoop& eventLoop);

// The rows with where each came from, one a line as a search that names
// files and lines prints them: "PATH:LINE:TEXT" followed by LF, in list order.
// PATH is the row's file among `paths` (the list of paths the run that found
// the rows was given) as that list holds it, LINE its line in plain digits,
// TEXT the whole row decoded for display, blanks and all. A row whose line is
// unknown is "PATH:TEXT", one whose file is unknown "TEXT" alone. `eventLoop`
// is given the chance to yield while a long list is read.
QString buildOriginText(const ResultRows& rows, const QStringList& paths, EventLoop& eventLoop);

// How often a clipboard step is tried before it is given up.
inline constexpr int kClipboardAttempts = 1000;

// Empties the clipboard, trying up to kClipboardAttempts times at once (the
// clipboard may be held by another program for a moment). A failure is never
// passed on; true when an attempt succeeded.
bool ClearClipboard(Clipboard& clipboard);

// Puts `text` on the clipboard as plain text, with the same retry as
// ClearClipboard. True when the last attempt succeeded.
bool SetClipboardText(Clipboard& clipboard, const QString& text);

// Puts the text of `table` (see buildListText) on the clipboard: empties it,
// then sets the text. A table without rows leaves the clipboard as it is.
void ListViewToClipboard(const TextTable& table, Clipboard& clipboard, EventLoop& eventLoop);

// Puts the text of `rows` with their origins (see buildOriginText) on the
// clipboard as ListViewToClipboard does; no rows leave the clipboard as it is.
void OriginRowsToClipboard(const ResultRows& rows, const QStringList& paths, Clipboard& clipboard,
                           EventLoop& eventLoop);

}  // namespace strandel
