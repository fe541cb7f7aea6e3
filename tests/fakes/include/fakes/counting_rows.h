#pragma once

#include <QAbstractTableModel>
#include <QString>

namespace strandel::testing {

// A list of generated rows ("row 0", "row 1", ...) under the results list's
// header that counts how often a view, or whatever reads it, asks for its
// items: a view that keeps nothing per row asks a bounded number of times,
// however many rows there are.
class CountingRows final : public QAbstractTableModel {
public:
    int rowCount(const QModelIndex& parent = QModelIndex()) const override {
        return parent.isValid() ? 0 : m_rows;
    }
    int columnCount(const QModelIndex& parent = QModelIndex()) const override {
        return parent.isValid() ? 0 : 1;
    }
    QModelIndex index(int row, int column, const QModelIndex& parent = {}) const override {
        ++indexCalls;
        return QAbstractTableModel::index(row, column, parent);
    }
    QVariant data(const QModelIndex& index, int role) const override {
        ++dataCalls;
        if (role != Qt::DisplayRole)
            return {};
        return QStringLiteral("row %1").arg(index.row());
    }
    QVariant headerData(int, Qt::Orientation orientation, int role) const override {
        if (orientation == Qt::Horizontal && role == Qt::DisplayRole)
            return QStringLiteral("Result(s)");
        return {};
    }
    void grow(int rows) {
        beginInsertRows(QModelIndex(), m_rows, m_rows + rows - 1);
        m_rows += rows;
        endInsertRows();
    }
    void shrinkBy(int rows) {
        beginRemoveRows(QModelIndex(), m_rows - rows, m_rows - 1);
        m_rows -= rows;
        endRemoveRows();
    }
    void clear() {
        beginResetModel();
        m_rows = 0;
        endResetModel();
    }

    mutable qint64 indexCalls = 0;
    mutable qint64 dataCalls = 0;

private:
    int m_rows = 0;
};

}  // namespace strandel::testing
