#include "results/result_pruning.h"

#include "text/matcher.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace strandel {

namespace {

// Rows [first, last) of one block of the list.
struct Piece {
    size_t block = 0;
    size_t first = 0;
    size_t last = 0;
};

struct PieceResult {
    ResultRows kept;
    qsizetype removed = 0;
};

std::vector<Piece> cutIntoPieces(const ResultRows& rows, size_t pieceBytes) {
    std::vector<Piece> pieces;
    for (size_t b = 0; b < rows.blockCount(); ++b) {
        const ResultRows::Block block = rows.block(b);
        size_t first = 0;
        while (first < block.count) {
            const std::uint64_t start = first == 0 ? 0 : block.ends[first - 1];
            // Up to and with the row that reaches past the piece's size.
            const std::uint64_t* end =
                std::upper_bound(block.ends + first, block.ends + block.count, start + pieceBytes);
            const size_t last = std::min(block.count, static_cast<size_t>(end - block.ends) + 1);
            pieces.push_back({b, first, last});
            first = last;
        }
    }
    return pieces;
}

// Scans one piece as one run of bytes: the hits of the text are mapped back to
// their rows, and the rows that stay are copied a stretch at a time.
void prunePiece(const ResultRows& rows, const Piece& piece, const LineMatcher& matcher,
                bool removeWhenFound, PieceResult& result) {
    const ResultRows::Block block = rows.block(piece.block);
    const std::uint64_t start = piece.first == 0 ? 0 : block.ends[piece.first - 1];
    const std::uint64_t end = block.ends[piece.last - 1];
    const RowRun run{{block.bytes + start, static_cast<size_t>(end - start)},
                     block.ends + piece.first,
                     piece.last - piece.first,
                     start};
    LineMatcher::Scan scan(matcher, run);
    size_t next = 0;  // the first row not yet decided, in the piece
    // Rows found that stay (when rows without the text go), a stretch at a time.
    size_t stretchBegin = 0;
    size_t stretchEnd = 0;
    size_t from = 0;
    LineBounds found;
    while (scan.next(from, found)) {
        if (removeWhenFound) {
            result.kept.appendRows(block, piece.first + next, piece.first + found.row);
            ++result.removed;
        } else {
            if (found.row != stretchEnd) {
                result.kept.appendRows(block, piece.first + stretchBegin, piece.first + stretchEnd);
                stretchBegin = found.row;
            }
            stretchEnd = found.row + 1;
            result.removed += static_cast<qsizetype>(found.row - next);
        }
        next = found.row + 1;
        from = found.next;
    }
    if (removeWhenFound) {
        result.kept.appendRows(block, piece.first + next, piece.last);
    } else {
        result.kept.appendRows(block, piece.first + stretchBegin, piece.first + stretchEnd);
        result.removed += static_cast<qsizetype>(run.count - next);
    }
}

// The pieces of a pruning, taken one at a time by the threads that scan them.
class PieceWork {
public:
    PieceWork(const ResultRows& rows, const LineMatcher& matcher, bool removeWhenFound,
              size_t pieceBytes)
        : m_rows(rows),
          m_matcher(matcher),
          m_removeWhenFound(removeWhenFound),
          m_pieces(cutIntoPieces(rows, pieceBytes)),
          m_results(m_pieces.size()) {}

    ~PieceWork() {
        m_stop = true;
        for (std::thread& helper : m_helpers)
            helper.join();
    }
    PieceWork(const PieceWork&) = delete;
    PieceWork& operator=(const PieceWork&) = delete;

    // Scans every piece, on `threads` threads with the calling one, which
    // yields to `eventLoop` between its pieces and while it waits for the
    // others. A failure on any thread stops the others and is thrown here.
    std::vector<PieceResult>& run(int threads, EventLoop& eventLoop) {
        const auto helpers =
            std::min(static_cast<size_t>(std::max(threads, 1)) - 1, m_pieces.size());
        for (size_t i = 0; i < helpers; ++i)
            m_helpers.emplace_back([this] { helperWork(); });
        while (!m_stop) {
            eventLoop.yieldIfDue();
            if (!scanNextPiece())
                break;
        }
        std::unique_lock lock(m_mutex);
        while (m_helpersDone < m_helpers.size()) {
            // Short waits, so that the window stays responsive.
            m_done.wait_for(lock, std::chrono::milliseconds(2));
            lock.unlock();
            eventLoop.yieldIfDue();
            lock.lock();
        }
        if (m_failure)
            std::rethrow_exception(m_failure);
        return m_results;
    }

private:
    bool scanNextPiece() {
        const size_t i = m_nextPiece.fetch_add(1);
        if (i >= m_pieces.size())
            return false;
        prunePiece(m_rows, m_pieces[i], m_matcher, m_removeWhenFound, m_results[i]);
        return true;
    }

    void helperWork() {
        try {
            while (!m_stop && scanNextPiece()) {
            }
        } catch (...) {
            const std::lock_guard lock(m_mutex);
            if (!m_failure)
                m_failure = std::current_exception();
            m_stop = true;
        }
        const std::lock_guard lock(m_mutex);
        ++m_helpersDone;
        m_done.notify_all();
    }

    const ResultRows& m_rows;
    const LineMatcher& m_matcher;
    const bool m_removeWhenFound;
    const std::vector<Piece> m_pieces;
    std::vector<PieceResult> m_results;
    std::atomic<size_t> m_nextPiece{0};
    std::atomic<bool> m_stop{false};
    std::mutex m_mutex;
    std::condition_variable m_done;
    size_t m_helpersDone = 0;
    std::exception_ptr m_failure;
    std::vector<std::thread> m_helpers;  // last: joined before the rest goes
};

qsizetype removeRows(ResultsModel& list, const QString& text, bool removeWhenFound,
                     EventLoop& eventLoop, const PruneOptions& options) {
    // The snapshot shares the rows with the list; a change of the list while
    // the scan yields gives the list new rows and leaves these as they are.
    std::shared_ptr<const ResultRows> rows = list.snapshot();
    const quint64 generation = list.generation();
    const LineMatcher matcher(text, /*matchCase*/ false);

    // The rows that stay are gathered as the scan goes, so that taking them
    // out of the list at the end costs no time the window would be frozen for.
    ResultRows kept;
    qsizetype removed = 0;
    {
        PieceWork work(*rows, matcher, removeWhenFound, std::max<size_t>(options.pieceBytes, 1));
        const int threads =
            options.threads > 0
                ? options.threads
                : static_cast<int>(std::max(1U, std::thread::hardware_concurrency()));
        for (PieceResult& piece : work.run(threads, eventLoop)) {
            removed += piece.removed;
            kept.append(std::move(piece.kept));
        }
    }

    // Rows gathered from a list that has since been replaced would bring its
    // rows back: leave the new list alone.
    if (removed == 0 || list.generation() != generation)
        return 0;
    kept.shrinkToFit();
    list.replaceAll(std::move(kept));
    // Letting go of millions of rows at once would freeze the window for a
    // while: the old rows, when nothing else holds them, go a chunk at a time.
    if (rows.use_count() == 1) {
        const std::shared_ptr<ResultRows> owned = std::const_pointer_cast<ResultRows>(rows);
        rows.reset();
        while (owned->releaseLastChunk())
            eventLoop.yieldIfDue();
    }
    return removed;
}

}  // namespace

qsizetype RemoveResultsContaining(ResultsModel& list, const QString& text, EventLoop& eventLoop,
                                  const PruneOptions& options) {
    return removeRows(list, text, true, eventLoop, options);
}

qsizetype RemoveResultsNotContaining(ResultsModel& list, const QString& text, EventLoop& eventLoop,
                                     const PruneOptions& options) {
    return removeRows(list, text, false, eventLoop, options);
}

}  // namespace strandel
