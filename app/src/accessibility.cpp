/*
 * Presents the results view, and the source list, to assistive technology as a table without
 * keeping anything per row. Headers come first among the table's children, then the cells row by
 * row. Each cell or header object is made only when asked for and reads the model afresh each
 * time. Made objects are registered with Qt and kept in a map keyed by row and column, so that
 * asking twice gives the same object. Model changes drop the entries whose rows have moved, and a
 * map that has grown too large is emptied once the request at hand is answered.
 */
#include "app/accessibility.h"

#include "app/results_view.h"

#include <QHeaderView>
#include <QItemSelectionModel>
#include <QScrollBar>

#include <algorithm>
#include <limits>

namespace strandel {

namespace {

// The row goes in the high bits and the column in the low 16, so row 3, column 1 gives 3 × 65536 +
// 1 = 196609; keys of cells are never negative, and dropCells recovers the row with key >> 16.
qint64 cellKey(int row, int column) {
    return (static_cast<qint64>(row) << 16) | column;
}

// Negative keys keep headers apart from cells in the same map: column 0 gives -1, column 2 gives
// -3.
qint64 headerKey(int column) {
    return -1 - static_cast<qint64>(column);
}

// Null when the view's interface is not one made by this file's factory.
ResultsViewAccessible* tableOf(const QTreeView* view) {
    return dynamic_cast<ResultsViewAccessible*>(
        QAccessible::queryAccessibleInterface(const_cast<QTreeView*>(view)));
}

// One cell of the results table: a row's text in one column, read from the
// model each time it is asked for.
class ResultsCellAccessible final : public QAccessibleInterface,
                                    public QAccessibleTableCellInterface {
public:
    // Holds only the view, the row and the column; the text, place and state are all worked out
    // from the model on each request.
    ResultsCellAccessible(QTreeView* view, int row, int column)
        : m_view(view), m_row(row), m_column(column) {}

    // Stale cells, such as those past the end after rows were removed, report themselves invalid
    // instead of reading outside the model.
    bool isValid() const override {
        return !m_view.isNull() && m_view->model() != nullptr &&
               m_row < m_view->model()->rowCount(m_view->rootIndex()) &&
               m_column < m_view->model()->columnCount(m_view->rootIndex());
    }
    // No QObject stands behind a cell; it exists only as this interface.
    QObject* object() const override { return nullptr; }
    QAccessibleInterface* parent() const override {
        return QAccessible::queryAccessibleInterface(m_view.data());
    }
    QAccessibleInterface* child(int) const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface*) const override { return -1; }
    QAccessibleInterface* childAt(int, int) const override { return nullptr; }

    QString text(QAccessible::Text kind) const override {
        if (!isValid())
            return {};
        const QModelIndex cell = index();
        switch (kind) {
            case QAccessible::Name: {
                // A spoken text the model gives for the cell wins over the shown text.
                const QVariant spoken = cell.data(Qt::AccessibleTextRole);
                return spoken.isValid() ? spoken.toString() : cell.data(Qt::DisplayRole).toString();
            }
            case QAccessible::Description:
                return cell.data(Qt::AccessibleDescriptionRole).toString();
            default:
                return {};
        }
    }
    void setText(QAccessible::Text, const QString&) override {}

    QRect rect() const override {
        if (!isValid())
            return {};
        // visualRect is in viewport coordinates; mapping its corner through the viewport gives the
        // screen position that assistive technology expects.
        const QRect place = m_view->visualRect(index());
        return {m_view->viewport()->mapToGlobal(place.topLeft()), place.size()};
    }
    QAccessible::Role role() const override { return QAccessible::Cell; }
    QAccessible::State state() const override {
        QAccessible::State state;
        if (!isValid()) {
            state.invalid = true;
            return state;
        }
        state.selectable = true;
        state.focusable = true;
        state.selected = isSelected();
        // Only the row is compared, so each cell of the current row reads as focused while the
        // view has the focus.
        state.focused = m_view->hasFocus() && m_view->currentIndex().row() == m_row;
        const QRect place = m_view->visualRect(index());
        // Cells scrolled out of sight keep answering, but are marked both invisible and offscreen.
        if (!m_view->viewport()->rect().intersects(place)) {
            state.invisible = true;
            state.offscreen = true;
        }
        return state;
    }
    void* interface_cast(QAccessible::InterfaceType type) override {
        if (type == QAccessible::TableCellInterface)
            return static_cast<QAccessibleTableCellInterface*>(this);
        return nullptr;
    }

    bool isSelected() const override {
        const QItemSelectionModel* selection = m_view->selectionModel();
        return selection != nullptr && selection->isSelected(index());
    }
    // The header is asked of the table, so the cell and the table's child list hand out the same
    // header object.
    QList<QAccessibleInterface*> columnHeaderCells() const override {
        const ResultsViewAccessible* table = tableOf(m_view);
        QAccessibleInterface* header = table != nullptr ? table->headerCell(m_column) : nullptr;
        return header != nullptr ? QList<QAccessibleInterface*>{header}
                                 : QList<QAccessibleInterface*>{};
    }
    QList<QAccessibleInterface*> rowHeaderCells() const override { return {}; }
    int columnIndex() const override { return m_column; }
    int rowIndex() const override { return m_row; }
    int columnExtent() const override { return 1; }
    int rowExtent() const override { return 1; }
    QAccessibleInterface* table() const override { return parent(); }

private:
    QModelIndex index() const {
        return m_view->model()->index(m_row, m_column, m_view->rootIndex());
    }

    QPointer<QTreeView> m_view;
    int m_row;
    int m_column;
};

// The header of one column.
class ResultsHeaderAccessible final : public QAccessibleInterface {
public:
    ResultsHeaderAccessible(QTreeView* view, int column) : m_view(view), m_column(column) {}

    // With the header hidden, its cells turn invalid, matching headerCount, which then counts no
    // headers.
    bool isValid() const override {
        return !m_view.isNull() && m_view->model() != nullptr && !m_view->header()->isHidden() &&
               m_column < m_view->model()->columnCount(m_view->rootIndex());
    }
    QObject* object() const override { return nullptr; }
    QAccessibleInterface* parent() const override {
        return QAccessible::queryAccessibleInterface(m_view.data());
    }
    QAccessibleInterface* child(int) const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface*) const override { return -1; }
    QAccessibleInterface* childAt(int, int) const override { return nullptr; }
    QString text(QAccessible::Text kind) const override {
        if (kind != QAccessible::Name || !isValid())
            return {};
        return m_view->model()->headerData(m_column, Qt::Horizontal, Qt::DisplayRole).toString();
    }
    void setText(QAccessible::Text, const QString&) override {}
    QRect rect() const override {
        if (!isValid())
            return {};
        const QHeaderView* header = m_view->header();
        // sectionViewportPosition follows horizontal scrolling, so the rectangle moves with the
        // section before it is mapped to the screen.
        const QRect place(header->sectionViewportPosition(m_column), 0,
                          header->sectionSize(m_column), header->height());
        return {header->mapToGlobal(place.topLeft()), place.size()};
    }
    QAccessible::Role role() const override { return QAccessible::ColumnHeader; }
    QAccessible::State state() const override {
        QAccessible::State state;
        if (!isValid())
            state.invalid = true;
        return state;
    }

private:
    QPointer<QTreeView> m_view;
    int m_column;
};

// Chooses by class name and, for the source list, by object name as well; every other object gets
// Qt's default interface.
QAccessibleInterface* windowAccessibleFactory(const QString& className, QObject* object) {
    if (object == nullptr || !object->isWidgetType())
        return nullptr;
    if (className == QLatin1String("strandel::ResultsView"))
        return new ResultsViewAccessible(static_cast<ResultsView*>(object));
    // The source list reads as the results list does: Qt's own tree would
    // call its current row focused while the focus is elsewhere, so a screen
    // reader would find two focused objects.
    if (className == QLatin1String("QTreeView") &&
        object->objectName() == QLatin1String("ListView1"))
        return new ResultsViewAccessible(static_cast<QTreeView*>(object));
    // The main window is a plain widget, which Qt would present as a client
    // area (a "filler") rather than as the window it is.
    if (className == QLatin1String("strandel::Form1"))
        return new QAccessibleWidget(static_cast<QWidget*>(object), QAccessible::Window);
    return nullptr;
}

}  // namespace

void installAccessibility() {
    // The static's initialiser runs only once, so repeated calls never install the factory a
    // second time.
    static const bool installed = [] {
        QAccessible::installFactory(windowAccessibleFactory);
        return true;
    }();
    Q_UNUSED(installed);
}

ResultsViewAccessible::ResultsViewAccessible(QTreeView* view)
    : QAccessibleWidget(view, QAccessible::Table) {}

// Cells and headers are registered with Qt; they are deleted here so that none outlives the table
// that made it.
ResultsViewAccessible::~ResultsViewAccessible() {
    dropCells(0);
}

QTreeView* ResultsViewAccessible::view() const {
    return static_cast<QTreeView*>(widget());
}

QAbstractItemModel* ResultsViewAccessible::model() const {
    return view() != nullptr ? view()->model() : nullptr;
}

bool ResultsViewAccessible::isValid() const {
    return QAccessibleWidget::isValid() && model() != nullptr;
}

QAccessible::Role ResultsViewAccessible::role() const {
    return QAccessible::Table;
}

QAccessible::State ResultsViewAccessible::state() const {
    QAccessible::State state = QAccessibleWidget::state();
    if (!isValid())
        return state;
    // Only the multi-row selection modes are reported as multi-selectable.
    state.multiSelectable = view()->selectionMode() == QAbstractItemView::MultiSelection ||
                            view()->selectionMode() == QAbstractItemView::ExtendedSelection;
    return state;
}

void* ResultsViewAccessible::interface_cast(QAccessible::InterfaceType type) {
    if (type == QAccessible::TableInterface)
        return static_cast<QAccessibleTableInterface*>(this);
    return QAccessibleWidget::interface_cast(type);
}

int ResultsViewAccessible::rowCount() const {
    return isValid() ? model()->rowCount(view()->rootIndex()) : 0;
}

int ResultsViewAccessible::columnCount() const {
    return isValid() ? model()->columnCount(view()->rootIndex()) : 0;
}

int ResultsViewAccessible::headerCount() const {
    return isValid() && !view()->header()->isHidden() ? columnCount() : 0;
}

// With the header shown, 3 columns and 10,000,000 rows this gives 3 + 30,000,000; the 64-bit sum
// is capped at the largest int, since the count may exceed it.
int ResultsViewAccessible::childCount() const {
    const qint64 count =
        headerCount() + static_cast<qint64>(rowCount()) * static_cast<qint64>(columnCount());
    return static_cast<int>(std::min<qint64>(count, std::numeric_limits<int>::max()));
}

// Same layout as child(): headers first, then cells row-major; an index beyond int range gives -1.
int ResultsViewAccessible::childIndex(int row, int column) const {
    const int columns = columnCount();
    if (row < 0 || column < 0 || row >= rowCount() || column >= columns)
        return -1;
    const qint64 index = headerCount() + static_cast<qint64>(row) * columns + column;
    return index > std::numeric_limits<int>::max() ? -1 : static_cast<int>(index);
}

// With 2 headers and 2 columns, index 7 gives cell 5, which is row 2, column 1.
QAccessibleInterface* ResultsViewAccessible::child(int index) const {
    const int headers = headerCount();
    const int columns = columnCount();
    if (index < 0 || columns == 0)
        return nullptr;
    if (index < headers)
        return headerCell(index);
    const int cell = index - headers;
    return cellAt(cell / columns, cell % columns);
}

int ResultsViewAccessible::indexOfChild(const QAccessibleInterface* child) const {
    if (child == nullptr)
        return -1;
    // Headers are found by identity among the kept header objects, never by key.
    if (child->role() == QAccessible::ColumnHeader) {
        for (int column = 0; column < headerCount(); ++column) {
            if (headerCell(column) == child)
                return column;
        }
        return -1;
    }
    // A cell belongs to this table only when its table() is this object, so cells of the other
    // list are rejected.
    auto* cell = const_cast<QAccessibleInterface*>(child)->tableCellInterface();
    if (cell == nullptr || cell->table() != this)
        return -1;
    return childIndex(cell->rowIndex(), cell->columnIndex());
}

// Gives back the kept object for a cell when there is one; otherwise it makes, registers and keeps
// a new one.
QAccessibleInterface* ResultsViewAccessible::cellAt(int row, int column) const {
    if (row < 0 || column < 0 || row >= rowCount() || column >= columnCount())
        return nullptr;
    const qint64 key = cellKey(row, column);
    // The map holds registration ids, and Qt turns an id back into the interface it stands for.
    if (const auto kept = m_cells.constFind(key); kept != m_cells.cend())
        return QAccessible::accessibleInterface(*kept);
    // The flag lets only one drop be queued while the map stays over kKeptCells; cells keep being
    // made and kept until that drop runs.
    if (m_cells.size() >= kKeptCells && !m_trimPending) {
        // Let go of them once the request that asks for this many is answered:
        // its caller may still hold the cells it was given.
        m_trimPending = true;
        QMetaObject::invokeMethod(
            view(),
            [view = view()] {
                // The table is looked up again when the drop runs, and a queued call bound to the
                // view does not run once the view is gone.
                if (ResultsViewAccessible* table = tableOf(view)) {
                    table->m_trimPending = false;
                    table->dropCells(0);
                }
            },
            Qt::QueuedConnection);
    }
    auto* cell = new ResultsCellAccessible(view(), row, column);
    // Registering gives Qt ownership and an id; this map keeps the id so the same cell is handed
    // out again.
    m_cells.insert(key, QAccessible::registerAccessibleInterface(cell));
    return cell;
}

// Headers are kept in the same map under negative keys, but making one never counts toward the
// drop.
QAccessibleInterface* ResultsViewAccessible::headerCell(int column) const {
    if (column < 0 || column >= headerCount())
        return nullptr;
    const qint64 key = headerKey(column);
    if (const auto kept = m_cells.constFind(key); kept != m_cells.cend())
        return QAccessible::accessibleInterface(*kept);
    auto* cell = new ResultsHeaderAccessible(view(), column);
    m_cells.insert(key, QAccessible::registerAccessibleInterface(cell));
    return cell;
}

QAccessibleInterface* ResultsViewAccessible::childAt(int x, int y) const {
    if (!isValid())
        return nullptr;
    // Cells are tried first in viewport coordinates; only a point outside every row falls through
    // to the header.
    const QPoint inViewport = view()->viewport()->mapFromGlobal(QPoint(x, y));
    const QModelIndex index = view()->indexAt(inViewport);
    if (index.isValid())
        return cellAt(index.row(), index.column());
    const QHeaderView* header = view()->header();
    const QPoint inHeader = header->mapFromGlobal(QPoint(x, y));
    // logicalIndexAt maps the point to the section under it, which may have been moved by the
    // user.
    if (!header->isHidden() && header->rect().contains(inHeader))
        return headerCell(header->logicalIndexAt(inHeader.x()));
    return nullptr;
}

// With the focus elsewhere there is no focused cell, so a screen reader finds at most one focused
// object.
QAccessibleInterface* ResultsViewAccessible::focusChild() const {
    if (!isValid() || !view()->hasFocus())
        return nullptr;
    const QModelIndex current = view()->currentIndex();
    return current.isValid() ? cellAt(current.row(), current.column()) : nullptr;
}

// Lists every selected row of the top level one by one, taking each selection range from top to
// bottom.
QList<int> ResultsViewAccessible::selectedRows() const {
    QList<int> rows;
    const QItemSelectionModel* selection = isValid() ? view()->selectionModel() : nullptr;
    if (selection == nullptr)
        return rows;
    for (const QItemSelectionRange& range : selection->selection()) {
        // Ranges under any other parent are skipped; the model is flat, so rows belong to the
        // root.
        if (range.parent() != view()->rootIndex())
            continue;
        for (int row = range.top(); row <= range.bottom(); ++row)
            rows.append(row);
    }
    return rows;
}

int ResultsViewAccessible::selectedRowCount() const {
    int count = 0;
    const QItemSelectionModel* selection = isValid() ? view()->selectionModel() : nullptr;
    if (selection == nullptr)
        return 0;
    for (const QItemSelectionRange& range : selection->selection()) {
        if (range.parent() == view()->rootIndex())
            count += range.height();
    }
    return count;
}

// Selection is by whole rows, so the selected cells number the selected rows times the columns.
int ResultsViewAccessible::selectedCellCount() const {
    return selectedRowCount() * columnCount();
}

QList<QAccessibleInterface*> ResultsViewAccessible::selectedCells() const {
    QList<QAccessibleInterface*> cells;
    const int columns = columnCount();
    for (int row : selectedRows()) {
        for (int column = 0; column < columns; ++column)
            cells.append(cellAt(row, column));
    }
    return cells;
}

QString ResultsViewAccessible::columnDescription(int column) const {
    if (column < 0 || column >= columnCount())
        return {};
    return model()->headerData(column, Qt::Horizontal, Qt::DisplayRole).toString();
}

bool ResultsViewAccessible::isRowSelected(int row) const {
    const QItemSelectionModel* selection = isValid() ? view()->selectionModel() : nullptr;
    return selection != nullptr && row >= 0 && row < rowCount() &&
           selection->isRowSelected(row, view()->rootIndex());
}

bool ResultsViewAccessible::selectRow(int row) {
    if (!isValid() || row < 0 || row >= rowCount() ||
        view()->selectionMode() == QAbstractItemView::NoSelection)
        return false;
    const QModelIndex index = model()->index(row, 0, view()->rootIndex());
    auto flags = QItemSelectionModel::Select | QItemSelectionModel::Rows;
    // In single selection the previous row is cleared first, so only the requested row stays
    // selected.
    if (view()->selectionMode() == QAbstractItemView::SingleSelection)
        flags |= QItemSelectionModel::Clear;
    view()->selectionModel()->select(index, flags);
    return true;
}

// Deselects the row's cells in every column; it returns false only for an invalid table or a row
// out of range.
bool ResultsViewAccessible::unselectRow(int row) {
    if (!isValid() || row < 0 || row >= rowCount())
        return false;
    const QModelIndex index = model()->index(row, 0, view()->rootIndex());
    view()->selectionModel()->select(index,
                                     QItemSelectionModel::Deselect | QItemSelectionModel::Rows);
    return true;
}

// Cells stand for positions, not for rows' contents, so a change has to drop the cells whose
// positions now mean other rows.
void ResultsViewAccessible::modelChange(QAccessibleTableModelChangeEvent* event) {
    switch (event->modelChangeType()) {
        case QAccessibleTableModelChangeEvent::RowsInserted:
        case QAccessibleTableModelChangeEvent::RowsRemoved:
            // Rows after the change have moved: their cells stand for other rows now.
            dropCells(std::max(0, event->firstRow()));
            break;
        default:
            dropCells(0);
            break;
    }
}

// Deletes the kept cells of rows from `firstRow` on, and the headers too when it is 0,
// unregistering each from Qt.
void ResultsViewAccessible::dropCells(int firstRow) {
    for (auto cell = m_cells.begin(); cell != m_cells.end();) {
        const qint64 key = cell.key();
        const bool header = key < 0;
        // Row 3's cell key 196609 >> 16 gives 3, so it is dropped for any `firstRow` up to 3;
        // headers have negative keys and go only when everything does.
        if ((header && firstRow == 0) || (!header && (key >> 16) >= firstRow)) {
            QAccessible::deleteAccessibleInterface(cell.value());
            cell = m_cells.erase(cell);
        } else {
            ++cell;
        }
    }
}

}  // namespace strandel
