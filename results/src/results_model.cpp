/*
 * Presents result rows as an item model whose row storage sits behind a shared pointer that
 * snapshots may also hold. Every write path first calls detach or checks use_count, so rows a
 * snapshot holds are copied or left alone rather than changed under it. Each change bumps
 * m_generation, which changeInPlace compares against a caller's token to refuse stale edits.
 * Origins map a row to a file index into m_originPaths plus a line.
 */
#include "results/results_model.h"

#include "text/text_decoding.h"

#include <algorithm>
#include <climits>

namespace strandel {

ResultsModel::ResultsModel(QObject* parent)
    : QAbstractTableModel(parent),
      m_rows(std::make_shared<ResultRows>()),
      m_originPaths(std::make_shared<const QStringList>()) {}

void ResultsModel::addColumn(const QString& header) {
    beginInsertColumns(QModelIndex(), static_cast<int>(m_headers.size()),
                       static_cast<int>(m_headers.size()));
    m_headers.append(header);
    endInsertColumns();
}

int ResultsModel::rowCount(const QModelIndex& parent) const {
    if (parent.isValid())
        return 0;
    // Counts past INT_MAX are capped, since Qt addresses rows by int; rows beyond it stay stored
    // but are not shown.
    return static_cast<int>(std::min<qsizetype>(m_rows->count(), INT_MAX));
}

int ResultsModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(m_headers.size());
}

QVariant ResultsModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= m_rows->count() || index.column() != 0)
        return {};
    const ResultRows::Row row = m_rows->row(index.row());
    const std::string_view bytes = row.text;
    if (role == FullTextRole)
        return decodeLine(bytes);
    // Rows carry no tool tip of their own: the list's tool tip shows over them.
    if (role != Qt::DisplayRole)
        return {};
    if (bytes.size() <= kDisplayPrefixBytes)
        return decodeLine(bytes);
    // Cut at a character boundary so the shown prefix does not end in a broken sequence.
    size_t cut = kDisplayPrefixBytes;
    // Bytes of the form 10xxxxxx continue a UTF-8 sequence; while bytes[cut] is one, cut steps
    // back, at most three times, since a sequence is at most four bytes long. Example: a 3-byte
    // character starting at N-1 makes bytes[N] a continuation, so cut becomes N-1 and the whole
    // character is dropped.
    while (cut > kDisplayPrefixBytes - 3 && (static_cast<unsigned char>(bytes[cut]) & 0xC0) == 0x80)
        --cut;
    return QString(decodeLine(bytes.substr(0, cut)) + QChar(0x2026));
}

QVariant ResultsModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole || section < 0 ||
        section >= m_headers.size())
        return {};
    return m_headers.at(section);
}

void ResultsModel::detach() {
    // Copies the rows only while a snapshot shares them, so later writes never show through the
    // snapshot.
    if (m_rows.use_count() > 1)
        m_rows = std::make_shared<ResultRows>(*m_rows);
}

void ResultsModel::setOrigins(QStringList paths) {
    m_originPaths = std::make_shared<const QStringList>(std::move(paths));
}

// Static and given the rows and paths explicitly, so it can resolve a row against a snapshot; an
// out-of-range row or file index yields nullopt.
std::optional<ResultsModel::Origin> ResultsModel::originOf(const ResultRows& rows,
                                                           const QStringList& paths,
                                                           qsizetype row) {
    if (row < 0 || row >= rows.count())
        return std::nullopt;
    const RowOrigin origin = rows.origin(row);
    if (origin.file < 0 || origin.file >= paths.size())
        return std::nullopt;
    return Origin{paths.at(origin.file), origin.line};
}

// Unlike replaceAll, this also drops the origin paths.
void ResultsModel::Clear() {
    m_unfinished = {};
    beginResetModel();
    m_rows = std::make_shared<ResultRows>();
    m_originPaths = std::make_shared<const QStringList>();
    ++m_generation;
    endResetModel();
}

void ResultsModel::AddBatch(const ResultRows& batch) {
    finishChange();
    if (batch.isEmpty())
        return;
    // Room first: a failure then leaves the list as it was.
    detach();
    m_rows->reserveFor(batch, false);
    const int first = rowCount();
    beginInsertRows(QModelIndex(), first, first + static_cast<int>(batch.count()) - 1);
    m_rows->append(batch);
    ++m_generation;
    endInsertRows();
}

void ResultsModel::AddBatch(ResultRows&& batch) {
    finishChange();
    if (batch.isEmpty())
        return;
    detach();
    m_rows->reserveFor(batch, true);
    const int first = rowCount();
    beginInsertRows(QModelIndex(), first, first + static_cast<int>(batch.count()) - 1);
    m_rows->append(std::move(batch));
    ++m_generation;
    endInsertRows();
}

void ResultsModel::removeLast(qsizetype count) {
    finishChange();
    const qsizetype rows = m_rows->count();
    // Example: with 10 rows and count 3, rows 7 through 9 are removed and 7 remain; a count above
    // the row count removes all.
    count = std::min(count, rows);
    if (count <= 0)
        return;
    // Rows a snapshot shares stay as they are for it: the list takes a copy
    // of those it keeps, first, so that a failure leaves it as it was.
    std::shared_ptr<ResultRows> kept;
    if (m_rows.use_count() > 1) {
        kept = std::make_shared<ResultRows>();
        for (size_t b = 0; b < m_rows->blockCount(); ++b) {
            const ResultRows::PinnedBlock pinned = m_rows->block(b);
            const ResultRows::Block& block = pinned.view;
            const qsizetype end =
                std::min(block.firstRow + static_cast<qsizetype>(block.count), rows - count);
            if (end > block.firstRow)
                kept->appendRows(block, 0, static_cast<size_t>(end - block.firstRow));
        }
    }
    const auto first = static_cast<int>(std::min<qsizetype>(rows - count, INT_MAX));
    const int last = static_cast<int>(std::min<qsizetype>(rows, INT_MAX)) - 1;
    // shown is false only when every removed row lies beyond INT_MAX and so was never reported to
    // views.
    const bool shown = first <= last;
    if (shown)
        beginRemoveRows(QModelIndex(), first, last);
    if (kept)
        m_rows = std::move(kept);
    else
        m_rows->truncate(rows - count);
    ++m_generation;
    if (shown)
        endRemoveRows();
}

void ResultsModel::shrinkToFit() {
    finishChange();
    // Rows shared with a snapshot are left as they are.
    if (m_rows.use_count() == 1)
        m_rows->shrinkToFit();
}

void ResultsModel::replaceAll(ResultRows rows) {
    m_unfinished = {};
    beginResetModel();
    m_rows = std::make_shared<ResultRows>(std::move(rows));
    ++m_generation;
    endResetModel();
}

ResultsModel::InPlace ResultsModel::changeInPlace(quint64 generation,
                                                  const std::function<void(ResultRows&)>& change) {
    finishChange();
    // A stale generation means another change came between the caller's read and this edit, so
    // nothing is done.
    if (m_generation != generation)
        return InPlace::ListChanged;
    if (m_rows.use_count() != 1)
        return InPlace::RowsShared;
    beginResetModel();
    // Ends the reset and bumps the generation from a destructor, so both happen even when change
    // throws.
    struct EndReset {
        ResultsModel& model;
        ~EndReset() {
            ++model.m_generation;
            model.endResetModel();
        }
    } endReset{*this};
    change(*m_rows);
    return InPlace::Made;
}

}  // namespace strandel
