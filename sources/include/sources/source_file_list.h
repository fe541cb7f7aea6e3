#pragma once

#include "common/list_position.h"

#include <QAbstractTableModel>
#include <QStringList>

namespace strandel {

// The source file list as an item model: ordered rows, each the path of one
// file exactly as the adding operation produced it; duplicates allowed; never
// sorted. Rows are addressed by their ListPosition, counted from 1 as the
// window's commands address them; an operation on a position that does not
// exist does nothing. Owned by the main
// window and shown by its source view.
class SourceFileList final : public QAbstractTableModel {
    Q_OBJECT

public:
    explicit SourceFileList(QObject* parent = nullptr);

    // Adds a column with the given header (the window adds one at start-up).
    void addColumn(const QString& header);

    void Add(const QString& text);
    // Appends many rows in one step.
    void AddBatch(const QStringList& texts);
    ListCount Count() const { return ListCount(m_rows.size()); }
    QString Text(ListPosition position) const;
    void SetText(ListPosition position, const QString& text);
    void Remove(ListPosition position);
    void Clear();
    const QStringList& rows() const { return m_rows; }
    // The item model's index of a position; invalid where there is no row.
    QModelIndex indexOf(ListPosition position) const;

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

private:
    bool isPosition(ListPosition position) const { return position.isIn(Count()); }

    QStringList m_rows;
    QStringList m_headers;
};

// True when at least one row's text equals `text`, case-sensitively.
bool ListHasItem(const SourceFileList& list, const QString& text);

}  // namespace strandel
