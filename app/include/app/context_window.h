#pragma once

// The window that shows a result row among the lines around it in its file:
// non-modal, one at a time, reused for the next row. It shows the file's
// name and line in its title, the full path (selectable), the lines with
// their numbers in a margin, the row's line marked and the rule's text marked
// in every line; it loads more lines as it is scrolled towards either end.
// "Previous" and "Next" move to the result rows of the same file before and
// after, which its owner finds for it; Escape closes it.

#include "app_core/row_context.h"

#include <QPlainTextEdit>
#include <QWidget>

#include <functional>
#include <optional>

class QLabel;
class QLineEdit;
class QPushButton;

namespace strandel {

class Clipboard;

// A result row as the window shows it: its place in the results list (from
// 0), how many rows the list holds, and what to read.
struct ContextRow {
    int index = -1;
    int rows = 0;
    ContextRequest request;
};

// The lines of the file in a read-only view, their numbers in a margin. Copy
// gives the selected lines' text alone, each line ended by LF, on the
// clipboard it is given.
class ContextTextView final : public QPlainTextEdit {
    Q_OBJECT

public:
    ContextTextView(Clipboard& clipboard, QWidget* parent = nullptr);

    // Shows `lines`, the one at `rowIndex` (or none, -1) marked as the row,
    // the spans of each marked as the rule's text.
    void setLines(const QList<ContextLine>& lines, qsizetype rowIndex);
    // Shows one line of text without a number in place of lines.
    void setMessage(const QString& message);
    // The number of the line the view's block `block` shows; 0 for a message.
    quint64 numberOf(int block) const;
    // The text copy puts on the clipboard: the selected parts of the lines.
    QString selectedLines() const;
    void copyLines();

    // The margin's width for the numbers shown.
    int marginWidth() const;
    void paintMargin(QPaintEvent* event);

protected:
    void keyPressEvent(QKeyEvent* event) override;
    bool event(QEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void updateMargin();
    void markLines();

    Clipboard& m_clipboard;
    QWidget* m_margin = nullptr;
    QList<ContextLine> m_lines;
    qsizetype m_rowIndex = -1;
};

class ContextWindow final : public QWidget {
    Q_OBJECT

public:
    // The result row of the same file next to row `index` (from 0) in
    // `direction` (-1 before, +1 after), or none.
    using Neighbour = std::function<std::optional<ContextRow>(int index, int direction)>;

    ContextWindow(Clipboard& clipboard, QWidget* parent = nullptr);
    ~ContextWindow() override;

    void setNeighbour(Neighbour neighbour) { m_neighbour = std::move(neighbour); }
    // Shows `row` in place of the row shown.
    void showRow(const ContextRow& row);
    const ContextRow& row() const { return m_row; }

    // Moves to the previous or next result row of the same file; false when
    // there is none.
    bool showPrevious() { return step(-1); }
    bool showNext() { return step(+1); }

    RowContext& context() { return m_context; }
    ContextTextView* view() const { return m_view; }

Q_SIGNALS:
    // Previous or Next moved to the result row at `index` (from 0).
    void rowShown(int index);

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    bool step(int direction);
    void showLines();
    void showFailure(const QString& failure);
    void showProgress(qint64 done, qint64 total);
    void loadMoreWhenNearAnEnd();
    void describeLines();

    RowContext m_context;
    Neighbour m_neighbour;
    ContextRow m_row;
    bool m_centreRow = false;
    bool m_filling = false;

    QLineEdit* m_path = nullptr;
    ContextTextView* m_view = nullptr;
    QPushButton* m_previous = nullptr;
    QPushButton* m_next = nullptr;
    QLabel* m_status = nullptr;
    QLabel* m_position = nullptr;
};

}  // namespace strandel
