#pragma once

#include "results/results_model.h"

#include <QAbstractTableModel>
#include <QPointer>

namespace strandel {

// The results list with one more column after its own, "File and Line": for
// each row the name of its file and its line ("app.log.2.gz:1234"; the name
// alone where the line is unknown, nothing where the file is), the full path
// as the cell's tool tip and accessible description. The results view shows
// it in place of the list while the user asks for the column. It is display
// only: every other answer is the list's own, and the commands (copy, save)
// keep reading the rows from the ResultsModel. It keeps nothing per row: each
// cell is read from the list when it is asked for.
class OriginColumnModel final : public QAbstractTableModel {
    Q_OBJECT

public:
    explicit OriginColumnModel(ResultsModel& results, QObject* parent = nullptr);

    // The column of the origins: the one after the list's own.
    int originColumn() const { return m_results.isNull() ? 0 : m_results->columnCount(); }
    // The text the column shows for a row of `origin`.
    static QString shownOrigin(const ResultsModel::Origin& origin);

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

private:
    // Null once the list has gone (the window that owns both is being
    // destroyed): the model then answers as an empty one.
    QPointer<ResultsModel> m_results;
};

}  // namespace strandel
