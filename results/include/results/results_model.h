#pragma once

#include "common/list_position.h"
#include "results/result_rows.h"

#include <QAbstractTableModel>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

namespace strandel {

// The results list as an item model over compact row storage. Owned by the
// main window and shown by its results view. It speaks as the source file
// list does: rows are addressed by their ListPosition (from 1), and the
// shared operations have the same names (Count, AddBatch, Clear). The rows
// are shared copy-on-write: a command that works through the rows while it
// yields keeps a snapshot, so a change of the list in the meantime does not
// alter what that command sees.
//
// Each row keeps its origin (see RowOrigin): the file, as an index into the
// list of paths the run that found it was given, and its line. The list keeps
// those paths beside the rows, shared the same way, so that a command working
// through a snapshot finds the paths of its rows with originPaths().
class ResultsModel final : public QAbstractTableModel {
    Q_OBJECT

public:
    // Rows longer than this many bytes are shown cut, with an ellipsis; copy
    // and save use the whole row.
    static constexpr size_t kDisplayPrefixBytes = 4096;
    // The row's full text decoded for display, for readers that need all of it.
    static constexpr int FullTextRole = Qt::UserRole + 1;

    explicit ResultsModel(QObject* parent = nullptr);

    // Adds a column with the given header (the window adds one at start-up).
    void addColumn(const QString& header);

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

    ListCount Count() const {
        finishChange();
        return ListCount(m_rows->count());
    }
    // The rows as they are now; unaffected by later changes of the list.
    std::shared_ptr<const ResultRows> snapshot() const {
        finishChange();
        return m_rows;
    }
    // A number that changes with every change of the rows.
    quint64 generation() const { return m_generation; }

    // Where a row came from: the path of its file, and its line from 1 (0
    // where unknown).
    struct Origin {
        QString path;
        std::uint32_t line = 0;

        friend bool operator==(const Origin&, const Origin&) = default;
    };
    // The paths the files of the rows' origins are indices into: those of the
    // source list as they were when the run that is to fill the list started
    // (later changes of the source list leave them as they are). Set on an
    // empty list, before its rows come; Clear() drops them with the rows,
    // replaceAll() keeps them.
    void setOrigins(QStringList paths);
    // The paths as they are now; the rows of a snapshot taken at the same time
    // name these. Never null.
    std::shared_ptr<const QStringList> originPaths() const { return m_originPaths; }
    // The path of file `file`; empty where unknown.
    QString originPath(int file) const { return pathOf(*m_originPaths, file); }
    // The origin of row `row` (from 0, as the views address rows), read as
    // the views read rows; nothing where the row is past the end or its file
    // is unknown.
    std::optional<Origin> originOf(qsizetype row) const {
        return originOf(*m_rows, *m_originPaths, row);
    }
    // The same for the rows and paths of a snapshot.
    static std::optional<Origin> originOf(const ResultRows& rows, const QStringList& paths,
                                          qsizetype row);

    // Empties the list; a change left unfinished is dropped with the rows.
    void Clear();
    // Appends a batch of rows at the end.
    void AddBatch(const ResultRows& batch);
    // Appends a batch of rows at the end, taking over their storage.
    void AddBatch(ResultRows&& batch);
    // Removes the last `count` rows (all when there are fewer).
    void removeLast(qsizetype count);
    // Gives back memory the rows hold beyond what they need.
    void shrinkToFit();
    // Replaces every row at once, keeping the paths of their origins; a
    // change left unfinished is dropped with the old rows.
    void replaceAll(ResultRows rows);

    // What became of a change of the rows where they are.
    enum class InPlace {
        Made,
        // Nothing done: the list changed since `generation`.
        ListChanged,
        // Nothing done: a snapshot shares the rows, which must stay as they are.
        RowsShared,
    };
    // Lets `change` change the rows where they are, when the list is still at
    // `generation` and no snapshot shares them, and tells the views that every
    // row may have changed.
    InPlace changeInPlace(quint64 generation, const std::function<void(ResultRows&)>& change);

    // A change made in place in several steps, with the window's events in
    // between (a pruning's removal), leaves the rows half changed between two
    // steps. For the time it yields, its maker leaves `finish` here, which
    // makes the steps left at once: whatever reads the rows as a whole
    // (Count, snapshot) or changes them calls it first, so that no command
    // ever sees the change half made; only the views show its steps. Clear
    // and replaceAll drop it with the rows. An empty function takes it back.
    void setUnfinishedChange(std::function<void()> finish) { m_unfinished = std::move(finish); }

private:
    void detach();
    static QString pathOf(const QStringList& paths, int file) {
        return file >= 0 && file < paths.size() ? paths.at(file) : QString();
    }
    // Makes the steps left of an unfinished change, if any.
    void finishChange() const {
        if (m_unfinished)
            std::exchange(m_unfinished, {})();
    }

    std::shared_ptr<ResultRows> m_rows;
    // Replaced, never changed: snapshots share it.
    std::shared_ptr<const QStringList> m_originPaths;
    QStringList m_headers;
    quint64 m_generation = 0;
    // Called from const readers too: it changes the rows through its maker's
    // own hold on the list.
    mutable std::function<void()> m_unfinished;
};

}  // namespace strandel
