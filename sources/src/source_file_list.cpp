/*
 * Holds a list of text rows as a Qt table model in which only column 0 holds text, while the
 * columns added by addColumn give the column count and the header captions. Each change is wrapped
 * in the matching begin/end call or dataChanged signal, so attached views stay in step. Positions
 * that fail isPosition are ignored by the mutators, and the readers give an empty string or an
 * invalid index for them.
 */
#include "sources/source_file_list.h"

namespace strandel {

SourceFileList::SourceFileList(QObject* parent) : QAbstractTableModel(parent) {}

void SourceFileList::addColumn(const QString& header) {
    // The new header goes at the end, so its column number is the current header count.
    const int column = static_cast<int>(m_headers.size());
    beginInsertColumns(QModelIndex(), column, column);
    m_headers.append(header);
    endInsertColumns();
}

void SourceFileList::Add(const QString& text) {
    AddBatch(QStringList{text});
}

void SourceFileList::AddBatch(const QStringList& texts) {
    // An empty batch returns before beginInsertRows, which would otherwise get a last row one
    // before its first.
    if (texts.isEmpty())
        return;
    const int first = static_cast<int>(m_rows.size());
    beginInsertRows(QModelIndex(), first, first + static_cast<int>(texts.size()) - 1);
    m_rows.append(texts);
    endInsertRows();
}

QString SourceFileList::Text(ListPosition position) const {
    return isPosition(position) ? m_rows.at(position.row()) : QString();
}

void SourceFileList::SetText(ListPosition position, const QString& text) {
    if (!isPosition(position))
        return;
    m_rows[position.row()] = text;
    // Only column 0 is signalled, the one column for which data() returns text.
    const QModelIndex changed = index(position.row(), 0);
    Q_EMIT dataChanged(changed, changed);
}

void SourceFileList::Remove(ListPosition position) {
    if (!isPosition(position))
        return;
    beginRemoveRows(QModelIndex(), position.row(), position.row());
    m_rows.removeAt(position.row());
    endRemoveRows();
}

QModelIndex SourceFileList::indexOf(ListPosition position) const {
    return isPosition(position) ? index(position.row(), 0) : QModelIndex();
}

void SourceFileList::Clear() {
    beginResetModel();
    m_rows.clear();
    endResetModel();
}

int SourceFileList::rowCount(const QModelIndex& parent) const {
    // A flat table has no children, so any valid parent gets zero rows; columnCount does the same.
    return parent.isValid() ? 0 : static_cast<int>(m_rows.size());
}

int SourceFileList::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(m_headers.size());
}

QVariant SourceFileList::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.column() != 0 || index.row() >= m_rows.size())
        return {};
    if (role == Qt::DisplayRole || role == Qt::EditRole)
        return m_rows.at(index.row());
    return {};
}

QVariant SourceFileList::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole || section < 0 ||
        section >= m_headers.size())
        return {};
    return m_headers.at(section);
}

bool ListHasItem(const SourceFileList& list, const QString& text) {
    return list.rows().contains(text, Qt::CaseSensitive);
}

}  // namespace strandel
