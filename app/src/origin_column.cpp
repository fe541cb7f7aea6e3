/*
 * Presents a ResultsModel as a flat table with one extra column that shows where each row came
 * from, as a file name with an optional line number. The constructor relays the list's row,
 * column, reset, data and header signals one to one, so rows and columns keep the same numbers in
 * both models. Cells outside the origin column and most header queries are answered by the list.
 * The origin cell is built from originOf for its row, and every cell takes the flags of its row's
 * first cell.
 */
#include "app/origin_column.h"

namespace strandel {

OriginColumnModel::OriginColumnModel(ResultsModel& results, QObject* parent)
    : QAbstractTableModel(parent), m_results(&results) {
    // The list's changes are this model's, at the same rows and columns: the
    // origin column comes after every column of the list.
    connect(&results, &QAbstractItemModel::rowsAboutToBeInserted, this,
            [this](const QModelIndex&, int first, int last) { beginInsertRows({}, first, last); });
    connect(&results, &QAbstractItemModel::rowsInserted, this, [this] { endInsertRows(); });
    connect(&results, &QAbstractItemModel::rowsAboutToBeRemoved, this,
            [this](const QModelIndex&, int first, int last) { beginRemoveRows({}, first, last); });
    connect(&results, &QAbstractItemModel::rowsRemoved, this, [this] { endRemoveRows(); });
    connect(
        &results, &QAbstractItemModel::columnsAboutToBeInserted, this,
        [this](const QModelIndex&, int first, int last) { beginInsertColumns({}, first, last); });
    connect(&results, &QAbstractItemModel::columnsInserted, this, [this] { endInsertColumns(); });
    connect(&results, &QAbstractItemModel::modelAboutToBeReset, this,
            [this] { beginResetModel(); });
    connect(&results, &QAbstractItemModel::modelReset, this, [this] { endResetModel(); });
    connect(&results, &QAbstractItemModel::dataChanged, this,
            [this](const QModelIndex& topLeft, const QModelIndex& bottomRight,
                   const QList<int>& roles) {
                // The list's corner indexes are rebuilt as this model's indexes at the same row
                // and column, because an index of one model cannot stand for another model's.
                Q_EMIT dataChanged(index(topLeft.row(), topLeft.column()),
                                   index(bottomRight.row(), bottomRight.column()), roles);
            });
    connect(&results, &QAbstractItemModel::headerDataChanged, this,
            &QAbstractItemModel::headerDataChanged);
}

QString OriginColumnModel::shownOrigin(const ResultsModel::Origin& origin) {
    const QString name = origin.path.mid(origin.path.lastIndexOf(QLatin1Char('/')) + 1);
    if (origin.line == 0)
        return name;
    return name + QLatin1Char(':') + QString::number(origin.line);
}

int OriginColumnModel::rowCount(const QModelIndex& parent) const {
    return m_results.isNull() ? 0 : m_results->rowCount(parent);
}

int OriginColumnModel::columnCount(const QModelIndex& parent) const {
    // There is one more column than the list has, and none under any valid parent, so the model
    // stays flat.
    return parent.isValid() || m_results.isNull() ? 0 : m_results->columnCount() + 1;
}

QVariant OriginColumnModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || m_results.isNull())
        return {};
    if (index.column() != originColumn())
        return m_results->data(m_results->index(index.row(), index.column()), role);
    // Only the text roles have a value in the origin column; decoration, font and other roles stay
    // empty.
    switch (role) {
        case Qt::DisplayRole:
        case Qt::ToolTipRole:
        case Qt::AccessibleDescriptionRole:
            break;
        default:
            return {};
    }
    const std::optional<ResultsModel::Origin> origin = m_results->originOf(index.row());
    if (!origin)
        return {};
    // The cell shows the short form, while the tooltip and the accessible description give the
    // full path.
    return role == Qt::DisplayRole ? shownOrigin(*origin) : origin->path;
}

QVariant OriginColumnModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (m_results.isNull())
        return {};
    if (section != originColumn() || orientation != Qt::Horizontal)
        return m_results->headerData(section, orientation, role);
    return role == Qt::DisplayRole ? QVariant(QStringLiteral("File and Line")) : QVariant();
}

Qt::ItemFlags OriginColumnModel::flags(const QModelIndex& index) const {
    if (!index.isValid() || m_results.isNull())
        return Qt::NoItemFlags;
    // The origin of a row is selected and current with the row.
    return m_results->flags(m_results->index(index.row(), 0));
}

}  // namespace strandel
