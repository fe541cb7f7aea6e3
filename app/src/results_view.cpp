/*
 * Shows a flat list model in a tree view whose geometry is worked out from row numbers alone.
 * Every row is taken to be as tall as row 0, whose height is cached in m_rowHeight, and the
 * vertical scroll bar counts whole rows, so its value is the first row in sight. Placement, hit
 * testing, scrolling, keyboard moves, selection and painting all derive from rowTop and rowAtY
 * instead of a per-item layout. One column can be fitted to its content: scheduleFit queues a
 * single fitColumn call, which only ever widens that column until reset or setFittedColumn. Focus
 * and selection changes are also reported as accessibility events.
 */
#include "app/results_view.h"

#include "app/accessibility.h"

#include <QAccessible>
#include <QHeaderView>
#include <QPaintEvent>
#include <QPainter>
#include <QScrollBar>

#include <algorithm>

namespace strandel {

namespace {

// Row tops far outside the viewport are clamped to keep within int.
constexpr qint64 kFarAway = qint64{1} << 30;

// A selection change over more rows than this is told as one change within
// the list rather than row by row.
constexpr int kRowsToldOneByOne = 64;

}  // namespace

ResultsView::ResultsView(QWidget* parent) : QTreeView(parent) {
    setUniformRowHeights(true);
    // Rows are scrolled one at a time, as the tree view of the source list does.
    setVerticalScrollMode(ScrollPerItem);
    installAccessibility();
}

int ResultsView::rowCount() const {
    return model() == nullptr ? 0 : model()->rowCount(rootIndex());
}

// The scroll bar counts rows, not pixels, so its value is the row at the top of the viewport.
int ResultsView::firstVisibleRow() const {
    return verticalScrollBar()->value();
}

// Counts the whole rows that fit, at least one: a 200-pixel viewport with 18-pixel rows holds 11.
// Before any height has been measured, all rows are taken to fit.
int ResultsView::rowsInViewport() const {
    const int rows = rowCount();
    if (rows == 0)
        return 0;
    if (m_rowHeight <= 0)
        return rows;
    return std::max(1, viewport()->height() / m_rowHeight);
}

// Pixel top of a row relative to the viewport, negative above it: row 10 with first row 4 and
// height 20 gives 120. The product is taken in 64 bits before clamping, so a far row cannot
// overflow.
int ResultsView::rowTop(int row) const {
    const qint64 top = (static_cast<qint64>(row) - firstVisibleRow()) * m_rowHeight;
    return static_cast<int>(std::clamp(top, -kFarAway, kFarAway));
}

// Returns -1 when no height is known or the point lies past the last row. For example, y 45 with
// first row 4 and height 20 gives 125 content pixels, which is row 6.
int ResultsView::rowAtY(int y) const {
    if (m_rowHeight <= 0)
        return -1;
    // Integer division as the tree view does it: the few pixels above the top
    // row still belong to it.
    const qint64 contents = y + static_cast<qint64>(firstVisibleRow()) * m_rowHeight;
    const qint64 row = contents / m_rowHeight;
    return row < 0 || row >= rowCount() ? -1 : static_cast<int>(row);
}

// The size hint of the first cell under the root stands for every row's height; it is 0 while the
// list is empty, which the other methods treat as no known height.
void ResultsView::measureRowHeight() {
    m_rowHeight = rowCount() > 0 ? indexRowSizeHint(model()->index(0, 0, rootIndex())) : 0;
}

void ResultsView::doItemsLayout() {
    // The tree view's layout would make an item for every row; here the
    // rows' places follow from their numbers.
    measureRowHeight();
    QAbstractItemView::doItemsLayout();
    header()->doItemsLayout();
}

// Clears the cached height and fitted width, so a new model is measured from scratch and its
// fitted column may come out narrower.
void ResultsView::reset() {
    QTreeView::reset();
    m_rowHeight = 0;
    m_fittedWidth = 0;
    scheduleFit();
}

// A negative column turns fitting off, since scheduleFit and fitColumn both return early for it.
void ResultsView::setFittedColumn(int column) {
    m_fittedColumn = column;
    m_fittedWidth = 0;
    scheduleFit();
}

// m_fitPending folds any number of requests made before the event loop runs into one queued
// fitColumn call.
void ResultsView::scheduleFit() {
    if (m_fittedColumn < 0 || m_fitPending)
        return;
    m_fitPending = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            m_fitPending = false;
            fitColumn();
        },
        Qt::QueuedConnection);
}

void ResultsView::fitColumn() {
    if (m_fittedColumn < 0 || model() == nullptr || m_fittedColumn >= header()->count())
        return;
    // Pending layout is carried out first, so the height and header sections measured below are
    // current.
    executeDelayedItemsLayout();
    if (m_rowHeight <= 0)
        measureRowHeight();
    int width = header()->sectionSizeHint(m_fittedColumn);
    const int rows = rowCount();
    if (rows > 0 && m_rowHeight > 0) {
        ensurePolished();
        QStyleOptionViewItem option;
        initViewItemOption(&option);
        const int first = firstVisibleRow();
        // Also covers one row past the whole rows in sight, for a partly shown last row, but never
        // goes past the end of the list.
        const int last = std::min(rows - 1, first + viewport()->height() / m_rowHeight);
        for (int row = first; row <= last; ++row) {
            const QModelIndex index = model()->index(row, m_fittedColumn, rootIndex());
            width = std::max(width, itemDelegateForIndex(index)->sizeHint(option, index).width());
        }
    }
    // The width only grows, so scrolling rows with short text into view never narrows the column:
    // with 120 already fitted, a new measure of 100 leaves it at 120.
    if (width > m_fittedWidth) {
        m_fittedWidth = width;
        setColumnWidth(m_fittedColumn, width);
    }
}

void ResultsView::resizeEvent(QResizeEvent* event) {
    QTreeView::resizeEvent(event);
    scheduleFit();
}

void ResultsView::changeEvent(QEvent* event) {
    QTreeView::changeEvent(event);
    // A new font or style changes the row size hint, so the height and the scroll ranges are
    // worked out again.
    if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange) {
        measureRowHeight();
        updateGeometries();
    }
}

void ResultsView::rowsInserted(const QModelIndex& parent, int start, int end) {
    QAbstractItemView::rowsInserted(parent, start, end);
    if (parent != rootIndex())
        return;
    if (m_rowHeight <= 0)
        measureRowHeight();
    updateGeometries();
    // Repainting and refitting happen only when the new rows start within or just below the rows
    // in sight: with row 100 at the top and 20 rows in view, rows added from 150 only update the
    // scroll range.
    if (start <= firstVisibleRow() + rowsInViewport()) {
        viewport()->update();
        scheduleFit();
    }
}

void ResultsView::rowsAboutToBeRemoved(const QModelIndex& parent, int start, int end) {
    QAbstractItemView::rowsAboutToBeRemoved(parent, start, end);
}

void ResultsView::dataChanged(const QModelIndex& topLeft, const QModelIndex& bottomRight,
                              const QList<int>& roles) {
    // A change that touches row 0 may change the height every row takes, so the height is measured
    // again and the layout is redone only when it differs.
    if (topLeft.isValid() && topLeft.row() == 0 && topLeft.parent() == rootIndex()) {
        const int before = m_rowHeight;
        measureRowHeight();
        if (before != m_rowHeight) {
            updateGeometries();
            viewport()->update();
        }
    }
    QAbstractItemView::dataChanged(topLeft, bottomRight, roles);
}

void ResultsView::updateGeometries() {
    // The flag makes any nested call return at once while the header and margins are being set.
    if (m_updatingGeometries)
        return;
    m_updatingGeometries = true;
    QHeaderView* head = header();
    int height = 0;
    if (!head->isHidden()) {
        height = std::max(head->minimumHeight(), head->sizeHint().height());
        height = std::min(height, head->maximumHeight());
    }
    // The header sits in a top margin of the viewport, as tall as its size hint within its minimum
    // and maximum height.
    setViewportMargins(0, height, 0, 0);
    const QRect area = viewport()->geometry();
    head->setGeometry(area.left(), area.top() - height, area.width(), height);
    // QHeaderView's updateGeometries is protected, so it is reached by name through the
    // meta-object system.
    QMetaObject::invokeMethod(head, "updateGeometries");

    if (m_rowHeight <= 0)
        measureRowHeight();
    const int rows = rowCount();
    const int inView = rowsInViewport();
    QScrollBar* vertical = verticalScrollBar();
    // The range stops where the last page is full: 100 rows with 20 in view give values 0 to 80
    // and a page step of 20.
    vertical->setRange(0, std::max(0, rows - inView));
    vertical->setPageStep(inView);
    vertical->setSingleStep(1);

    // Horizontally by pixels, half a viewport a step, over the header's length.
    const int width = viewport()->width();
    int columnsInView = 0;
    // Counts how many columns, taken leftwards from the last visual one, fit side by side. A
    // 300-pixel viewport with sections of 100, 150 and 120 from the right fits 2, which gives a
    // step of 300 / 3 = 100.
    for (int visual = head->count() - 1, used = 0; visual >= 0; --visual) {
        used += head->sectionSize(head->logicalIndex(visual));
        if (used > width)
            break;
        ++columnsInView;
    }
    if (head->count() > 0)
        columnsInView = std::max(1, columnsInView);
    QScrollBar* horizontal = horizontalScrollBar();
    horizontal->setPageStep(width);
    horizontal->setRange(0, std::max(head->length() - width, 0));
    horizontal->setSingleStep(std::max(width / (columnsInView + 1), 2));
    m_updatingGeometries = false;
    QAbstractItemView::updateGeometries();
}

void ResultsView::scrollContentsBy(int dx, int dy) {
    if (dx != 0)
        header()->setOffset(horizontalScrollBar()->value());
    if (rowCount() == 0 || m_rowHeight <= 0)
        return;
    if (dy != 0)
        scheduleFit();
    if (std::abs(dy) > rowsInViewport()) {
        // Everything in sight changes: paint it anew rather than move it.
        verticalScrollBar()->update();
        viewport()->update();
        return;
    }
    // dy arrives in rows, because the vertical bar counts rows, and is turned into pixels here; dx
    // is mirrored for right-to-left layouts.
    QAbstractItemView::scrollContentsBy(isRightToLeft() ? -dx : dx, dy * m_rowHeight);
}

int ResultsView::verticalOffset() const {
    return firstVisibleRow() * m_rowHeight;
}

QModelIndex ResultsView::indexAt(const QPoint& point) const {
    const int row = rowAtY(point.y());
    const int column = header()->logicalIndexAt(point.x());
    if (row < 0 || column < 0)
        return {};
    return model()->index(row, column, rootIndex());
}

QRect ResultsView::visualRect(const QModelIndex& index) const {
    // Rows outside the root, rows past the end and hidden columns get an empty rectangle; all
    // others are computed from the row number without any item layout.
    if (!index.isValid() || index.parent() != rootIndex() || index.row() >= rowCount() ||
        isIndexHidden(index))
        return {};
    return {columnViewportPosition(index.column()), rowTop(index.row()),
            columnWidth(index.column()), m_rowHeight};
}

void ResultsView::scrollTo(const QModelIndex& index, ScrollHint hint) {
    if (!index.isValid() || index.parent() != rootIndex() || index.row() >= rowCount())
        return;
    // Pending layout and the scroll ranges are brought up to date first, so the bar's value and
    // page step read below are current.
    executeDelayedItemsLayout();
    updateGeometries();
    int row = index.row();
    const QRect area = viewport()->rect();
    QScrollBar* vertical = verticalScrollBar();
    const int top = vertical->value();
    const int bottom = top + vertical->pageStep();
    if (hint == EnsureVisible && row >= top && row < bottom) {
        // in sight already
    } else if (hint == PositionAtTop || (hint == EnsureVisible && row < top)) {
        vertical->setValue(row);
    } else if (m_rowHeight > 0) {
        // At the bottom, or in the middle with a preference for the row above.
        const int space =
            hint == PositionAtCenter ? area.height() / 2 + m_rowHeight - 1 : area.height();
        // With a 200-pixel viewport, height 20 and row 50: at the bottom the space holds 10 rows
        // and the top becomes 41, so row 50 is the last one shown; centred, the space is 119
        // pixels, or 5 rows, and the top becomes 46.
        if (space > m_rowHeight)
            row = std::max(0, row - space / m_rowHeight + 1);
        vertical->setValue(row);
    }

    const int viewportWidth = viewport()->width();
    const int offset = header()->offset();
    const int position = header()->sectionPosition(index.column());
    const int cellWidth = header()->sectionSize(index.column());
    QScrollBar* horizontal = horizontalScrollBar();
    // Horizontally, the cell is centred, or aligned on its left edge when that edge is hidden or
    // the cell is wider than the viewport, or aligned on its right edge when that edge lies past
    // the viewport; otherwise the bar stays where it is.
    if (hint == PositionAtCenter) {
        horizontal->setValue(position - ((viewportWidth - cellWidth) / 2));
    } else if (position - offset < 0 || cellWidth > viewportWidth) {
        horizontal->setValue(position);
    } else if (position - offset + cellWidth > viewportWidth) {
        horizontal->setValue(position - viewportWidth + cellWidth);
    }
}

QModelIndex ResultsView::moveCursor(CursorAction cursorAction, Qt::KeyboardModifiers) {
    executeDelayedItemsLayout();
    const int rows = rowCount();
    const QModelIndex current = currentIndex();
    // With no current cell, any move lands on the first cell, or nowhere when there are no rows or
    // no columns.
    if (!current.isValid()) {
        if (rows == 0 || header()->count() == 0)
            return {};
        return model()->index(0, 0, rootIndex());
    }
    const int row = current.row();
    const auto at = [&](int r) { return model()->index(r, current.column(), rootIndex()); };
    switch (cursorAction) {
        case MoveNext:
        case MoveDown:
            return at(std::min(row + 1, rows - 1));
        case MovePrevious:
        case MoveUp:
            return at(std::max(row - 1, 0));
        case MovePageUp: {
            // Page moves pick the row one viewport height above or below the current row's top,
            // falling back to the first or last row when that point is off the list.
            const int up = rowAtY(rowTop(row) - viewport()->height());
            return at(up < 0 ? 0 : up);
        }
        case MovePageDown: {
            const int down = rowAtY(rowTop(row) + viewport()->height());
            return at(down < 0 ? rows - 1 : down);
        }
        case MoveHome:
            return at(0);
        case MoveEnd:
            return at(rows - 1);
        case MoveLeft:
        case MoveRight: {
            // A row has nothing to open or close: the keys scroll sideways.
            QScrollBar* bar = horizontalScrollBar();
            const int step = cursorAction == MoveLeft ? -bar->singleStep() : bar->singleStep();
            bar->setValue(bar->value() + step);
            updateGeometries();
            viewport()->update();
            break;
        }
    }
    return current;
}

void ResultsView::setSelection(const QRect& rect, QItemSelectionModel::SelectionFlags command) {
    if (selectionModel() == nullptr || rect.isNull())
        return;
    executeDelayedItemsLayout();
    const QRect normal = rect.normalized();
    // In right-to-left layouts the rectangle's x ends are swapped, so each point lands on its own
    // corner's cell.
    const QPoint topLeftPoint(isRightToLeft() ? normal.right() : normal.left(), normal.top());
    const QPoint bottomRightPoint(isRightToLeft() ? normal.left() : normal.right(),
                                  normal.bottom());
    QModelIndex topLeft = indexAt(topLeftPoint);
    QModelIndex bottomRight = indexAt(bottomRightPoint);
    if (!topLeft.isValid() && !bottomRight.isValid()) {
        if (command & QItemSelectionModel::Clear)
            selectionModel()->clear();
        return;
    }
    const int rows = rowCount();
    // A corner that falls outside the rows is replaced by the list's first cell, or by the last
    // row's last visual column.
    if (!topLeft.isValid())
        topLeft = model()->index(0, 0, rootIndex());
    if (!bottomRight.isValid())
        bottomRight =
            model()->index(rows - 1, header()->logicalIndex(header()->count() - 1), rootIndex());
    if (!(model()->flags(topLeft) & Qt::ItemIsEnabled) ||
        !(model()->flags(bottomRight) & Qt::ItemIsEnabled))
        return;
    // The two corner cells may be in either order, so the selection spans their smallest and
    // largest rows and columns.
    const int first = std::min(topLeft.row(), bottomRight.row());
    const int last = std::max(topLeft.row(), bottomRight.row());
    const int left = std::min(topLeft.column(), bottomRight.column());
    const int right = std::max(topLeft.column(), bottomRight.column());
    selectionModel()->select(QItemSelection(model()->index(first, left, rootIndex()),
                                            model()->index(last, right, rootIndex())),
                             command);
}

// Builds one rectangle per range under the root, from its top row's top to its bottom row's last
// pixel, clipped to the viewport enlarged by one pixel above and below.
QRegion ResultsView::visualRegionForSelection(const QItemSelection& selection) const {
    QRegion region;
    const QRect viewportRect = viewport()->rect();
    for (const QItemSelectionRange& range : selection) {
        if (!range.isValid() || range.parent() != rootIndex())
            continue;
        const int top = rowTop(range.top());
        const int bottom = rowTop(range.bottom()) + m_rowHeight - 1;
        const int left = columnViewportPosition(range.left());
        const int right = columnViewportPosition(range.right()) + columnWidth(range.right());
        const QRect combined(QPoint(left, top), QPoint(right - 1, bottom));
        if (viewportRect.intersects(combined))
            region += combined.intersected(viewportRect.adjusted(0, -1, 0, 1));
    }
    return region;
}

void ResultsView::mouseDoubleClickEvent(QMouseEvent* event) {
    // No branches to open: a double click is a plain item view's.
    QAbstractItemView::mouseDoubleClickEvent(event);
}

void ResultsView::keyboardSearch(const QString& search) {
    QAbstractItemView::keyboardSearch(search);
}

// Returns -1 for an empty list; otherwise returns the widest size hint among the rows that were
// measured.
int ResultsView::sizeHintForColumn(int column) const {
    const int rows = rowCount();
    if (rows == 0)
        return -1;
    ensurePolished();
    QStyleOptionViewItem option;
    initViewItemOption(&option);
    // The rows in sight first, then rows above and below them in turn, up to
    // the header's precision (all rows when it is negative).
    const int precision = header()->resizeContentsPrecision();
    int start = firstVisibleRow();
    int end =
        m_rowHeight > 0 ? std::min(rows - 1, start + viewport()->height() / m_rowHeight) : rows - 1;
    // When the rows in sight reach the end of the list, start moves back: to row 0 for a negative
    // precision, by the rows in view for precision 0, or else by precision rows. With 1000 rows
    // and precision 100, start becomes 899.
    if (end == rows - 1) {
        if (precision < 0)
            start = 0;
        else if (precision == 0)
            start = std::max(0, end - std::max(1, rowsInViewport()));
        else
            start = std::max(0, end - precision);
    }
    int width = 0;
    const auto measure = [&](int row) {
        const QModelIndex index = model()->index(row, column, rootIndex());
        width = std::max(width, itemDelegateForIndex(index)->sizeHint(option, index).width());
    };
    int processed = 0;
    for (int row = start; row <= end; ++row) {
        measure(row);
        if (++processed == precision)
            return width;
    }
    if (precision == 0)
        return width;
    int above = start;
    int below = end;
    // The remaining rows are taken alternately above and below the measured block, taking rows
    // above once the block has reached the last row. This continues until precision rows are done
    // or the list runs out; a negative precision never matches, so every row is measured.
    while (processed != precision && (above > 0 || below < rows - 1)) {
        if ((processed % 2 != 0 && above > 0) || below == rows - 1)
            measure(--above);
        else
            measure(++below);
        ++processed;
    }
    return width;
}

void ResultsView::currentChanged(const QModelIndex& current, const QModelIndex& previous) {
    QAbstractItemView::currentChanged(current, previous);
    if (allColumnsShowFocus()) {
        // The focus rectangle spans the whole row.
        const int width = viewport()->width();
        // The previous and current rows are repainted across the full width of the viewport.
        for (const QModelIndex& row : {previous, current}) {
            if (row.isValid())
                viewport()->update(0, rowTop(row.row()), width, m_rowHeight);
        }
    }
    // Assistive tools are told of the new focus cell only when one is listening and the view has
    // focus.
    if (!QAccessible::isActive() || !current.isValid() || !hasFocus())
        return;
    auto* table = dynamic_cast<ResultsViewAccessible*>(QAccessible::queryAccessibleInterface(this));
    if (table == nullptr)
        return;
    QAccessibleEvent focus(this, QAccessible::Focus);
    focus.setChild(table->childIndex(current.row(), current.column()));
    QAccessible::updateAccessibility(&focus);
}

void ResultsView::selectionChanged(const QItemSelection& selected,
                                   const QItemSelection& deselected) {
    QAbstractItemView::selectionChanged(selected, deselected);
    if (!QAccessible::isActive())
        return;
    auto* table = dynamic_cast<ResultsViewAccessible*>(QAccessible::queryAccessibleInterface(this));
    if (table == nullptr)
        return;
    // Each cell of a range under the root is reported on its own; a range taller than
    // kRowsToldOneByOne rows gets a single SelectionWithin event instead.
    const auto tell = [&](const QItemSelection& selection, QAccessible::Event type) {
        for (const QItemSelectionRange& range : selection) {
            if (!range.isValid() || range.parent() != rootIndex())
                continue;
            if (range.height() > kRowsToldOneByOne) {
                QAccessibleEvent within(this, QAccessible::SelectionWithin);
                QAccessible::updateAccessibility(&within);
                continue;
            }
            for (int row = range.top(); row <= range.bottom(); ++row) {
                for (int column = range.left(); column <= range.right(); ++column) {
                    QAccessibleEvent event(this, type);
                    event.setChild(table->childIndex(row, column));
                    QAccessible::updateAccessibility(&event);
                }
            }
        }
    };
    tell(deselected, QAccessible::SelectionRemove);
    tell(selected, QAccessible::SelectionAdd);
}

void ResultsView::drawBranches(QPainter*, const QRect&, const QModelIndex&) const {
    // Rows of a flat list have no branches to draw.
}

void ResultsView::paintEvent(QPaintEvent* event) {
    executeDelayedItemsLayout();
    QPainter painter(viewport());
    const int rows = rowCount();
    if (rows == 0 || header()->count() == 0 || m_rowHeight <= 0)
        return;
    QStyleOptionViewItem option;
    initViewItemOption(&option);
    const QStyle::State state = option.state;
    const QRect area = event->region().boundingRect();
    const int width = viewport()->width();
    // Painting starts at the row under the top of the dirty area and stops at the first row whose
    // top lies below that area.
    int row = rowAtY(std::max(0, area.top()));
    if (row < 0)
        return;
    for (; row < rows; ++row) {
        const int top = rowTop(row);
        if (top > area.bottom())
            break;
        option.rect = QRect(0, top, width, m_rowHeight);
        // The state is restored for each row, so State_Sibling set for one row does not carry over
        // to the next.
        option.state = state;
        // Every row but the last has a sibling after it, as the tree view tells the style.
        if (row + 1 < rows)
            option.state |= QStyle::State_Sibling;
        // Each row is drawn once, through its first cell's index; QTreeView's drawRow paints all
        // of that row's cells.
        drawRow(&painter, option, model()->index(row, 0, rootIndex()));
    }
}

}  // namespace strandel
