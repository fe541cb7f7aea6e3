#pragma once

#include <QTreeView>

namespace strandel {

// The view of the results list. It looks and behaves as the tree view of the
// source list (the same row painting, header, selection, keys and scrolling;
// the skin styles it as a tree view), but keeps no state for each row: every
// row has the height of the first, the rows' positions follow from their
// numbers, and only the rows in sight are painted. Tens of millions of rows
// cost it no memory and no time when they come, go or are scrolled through.
// It shows a flat, single-level model.
class ResultsView final : public QTreeView {
    Q_OBJECT

public:
    explicit ResultsView(QWidget* parent = nullptr);

    QModelIndex indexAt(const QPoint& point) const override;
    QRect visualRect(const QModelIndex& index) const override;
    void scrollTo(const QModelIndex& index, ScrollHint hint = EnsureVisible) override;
    void doItemsLayout() override;
    void reset() override;
    void keyboardSearch(const QString& search) override;
    int sizeHintForColumn(int column) const override;

    // The first row (from 0) at the top of the view.
    int firstVisibleRow() const;

    // Keeps column `column` (-1: none) as wide as the widest of its cells in
    // the rows in sight and its header: it widens as wider cells come into
    // sight, and fits anew when the list is reset. Only the rows in sight are
    // measured, once the events at hand are done.
    void setFittedColumn(int column);
    int fittedColumn() const { return m_fittedColumn; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void updateGeometries() override;
    void scrollContentsBy(int dx, int dy) override;
    int verticalOffset() const override;
    QModelIndex moveCursor(CursorAction cursorAction, Qt::KeyboardModifiers modifiers) override;
    void setSelection(const QRect& rect, QItemSelectionModel::SelectionFlags command) override;
    QRegion visualRegionForSelection(const QItemSelection& selection) const override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void changeEvent(QEvent* event) override;
    // The tree view tells assistive technology about the current row and the
    // selection by its own row items, which this view does not keep: these
    // tell it by the rows' numbers (see ResultsViewAccessible).
    void currentChanged(const QModelIndex& current, const QModelIndex& previous) override;
    void selectionChanged(const QItemSelection& selected,
                          const QItemSelection& deselected) override;
    void drawBranches(QPainter* painter, const QRect& rect,
                      const QModelIndex& index) const override;

protected Q_SLOTS:
    void rowsInserted(const QModelIndex& parent, int start, int end) override;
    void rowsAboutToBeRemoved(const QModelIndex& parent, int start, int end) override;
    void dataChanged(const QModelIndex& topLeft, const QModelIndex& bottomRight,
                     const QList<int>& roles = QList<int>()) override;

private:
    int rowCount() const;
    // Rows that fit whole in the viewport (at least 1 while there are rows).
    int rowsInViewport() const;
    // The top of row `row` in viewport coordinates.
    int rowTop(int row) const;
    // The row at viewport height `y`, or -1.
    int rowAtY(int y) const;
    void measureRowHeight();
    // Fits the fitted column once the events at hand are done.
    void scheduleFit();
    void fitColumn();

    int m_rowHeight = 0;
    int m_fittedColumn = -1;
    // The width the fitted column was last given, 0 once the list was reset.
    int m_fittedWidth = 0;
    bool m_fitPending = false;
    bool m_updatingGeometries = false;
};

}  // namespace strandel
