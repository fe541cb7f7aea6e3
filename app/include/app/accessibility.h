#pragma once

// What assistive technology (a screen reader, a magnifier, an automated test
// on the accessibility bus) sees of the window beyond what Qt's own
// accessibility gives: the results list as a table that answers from its
// model, and the main window as a window.

#include <QAccessibleWidget>
#include <QHash>
#include <QPointer>

class QAbstractItemModel;
class QTreeView;

namespace strandel {

class ResultsView;

// Makes the window's own accessible implementations known to Qt; idempotent.
void installAccessibility();

// A list of the window (the results view, and the source list) as a table of
// its model's rows. Its children are the
// column header cells (while the header shows), then the cells row by row;
// every answer comes from the model, and a cell's object is made only when it
// is asked for, so tens of millions of rows cost nothing until a row is read.
// The cells asked for are kept (an assistive technology holds on to them by
// their id) until the rows they stand for change, or until kKeptCells of them
// are held; then they are let go once the request at hand is answered, and
// made anew when they are asked for again.
class ResultsViewAccessible final : public QAccessibleWidget, public QAccessibleTableInterface {
public:
    explicit ResultsViewAccessible(QTreeView* view);
    ~ResultsViewAccessible() override;

    static constexpr int kKeptCells = 1024;

    // QAccessibleInterface
    bool isValid() const override;
    QAccessible::Role role() const override;
    QAccessible::State state() const override;
    int childCount() const override;
    QAccessibleInterface* child(int index) const override;
    int indexOfChild(const QAccessibleInterface* child) const override;
    QAccessibleInterface* childAt(int x, int y) const override;
    QAccessibleInterface* focusChild() const override;
    void* interface_cast(QAccessible::InterfaceType type) override;

    // QAccessibleTableInterface
    QAccessibleInterface* caption() const override { return nullptr; }
    QAccessibleInterface* summary() const override { return nullptr; }
    QAccessibleInterface* cellAt(int row, int column) const override;
    int selectedCellCount() const override;
    QList<QAccessibleInterface*> selectedCells() const override;
    QString columnDescription(int column) const override;
    QString rowDescription(int) const override { return {}; }
    int selectedColumnCount() const override { return 0; }
    int selectedRowCount() const override;
    int columnCount() const override;
    int rowCount() const override;
    QList<int> selectedColumns() const override { return {}; }
    QList<int> selectedRows() const override;
    bool isColumnSelected(int) const override { return false; }
    bool isRowSelected(int row) const override;
    bool selectRow(int row) override;
    bool selectColumn(int) override { return false; }
    bool unselectRow(int row) override;
    bool unselectColumn(int) override { return false; }
    void modelChange(QAccessibleTableModelChangeEvent* event) override;

    // The child index of the cell at `row` and `column` (from 0), or -1.
    int childIndex(int row, int column) const;
    // The column header cell of `column`, or nullptr while the header is hidden.
    QAccessibleInterface* headerCell(int column) const;
    // How many cell objects are held now.
    int heldCells() const { return static_cast<int>(m_cells.size()); }

    QTreeView* view() const;

private:
    QAbstractItemModel* model() const;
    int headerCount() const;
    // Lets go of the cells of rows from `firstRow` on (all of them for 0).
    void dropCells(int firstRow);

    // Cells by key (row * columns + column, or -1 - column for header cells).
    mutable QHash<qint64, QAccessible::Id> m_cells;
    mutable bool m_trimPending = false;
};

}  // namespace strandel
