#include "results/result_pruning.h"

#include "text/matcher.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <system_error>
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

// Which rows of a piece stay: a bit a row, set for a row that stays.
struct PieceResult {
    std::vector<std::uint64_t> keeps;
    qsizetype removed = 0;
};

// The stretches of rows that stay in a run of pieces of one block, in order,
// counted within the block.
class StayingStretches {
public:
    StayingStretches(const std::vector<Piece>& pieces, const std::vector<PieceResult>& results,
                     size_t begin, size_t end)
        : m_pieces(pieces), m_results(results), m_piece(begin), m_end(end) {}

    bool next(size_t& first, size_t& last) {
        for (; m_piece < m_end; ++m_piece, m_row = 0) {
            const Piece& piece = m_pieces[m_piece];
            const std::vector<std::uint64_t>& keeps = m_results[m_piece].keeps;
            const size_t rows = piece.last - piece.first;
            const size_t begin = findBit(keeps, m_row, rows, true);
            if (begin == rows)
                continue;
            const size_t end = findBit(keeps, begin, rows, false);
            first = piece.first + begin;
            last = piece.first + end;
            m_row = end;
            return true;
        }
        return false;
    }

    static bool next(void* self, size_t& first, size_t& last) {
        return static_cast<StayingStretches*>(self)->next(first, last);
    }

private:
    // The first row from `from` on whose bit is `value`, or `rows`.
    static size_t findBit(const std::vector<std::uint64_t>& bits, size_t from, size_t rows,
                          bool value) {
        while (from < rows) {
            std::uint64_t word = bits[from / 64];
            if (!value)
                word = ~word;
            word &= ~std::uint64_t{0} << (from % 64);
            if (word != 0)
                return std::min(rows, from / 64 * 64 + static_cast<size_t>(std::countr_zero(word)));
            from = from / 64 * 64 + 64;
        }
        return rows;
    }

    const std::vector<Piece>& m_pieces;
    const std::vector<PieceResult>& m_results;
    size_t m_piece;
    const size_t m_end;
    size_t m_row = 0;  // in the current piece
};

std::vector<Piece> cutIntoPieces(const ResultRows& rows, size_t pieceBytes) {
    std::vector<Piece> pieces;
    for (size_t b = 0; b < rows.blockCount(); ++b) {
        const ResultRows::PinnedBlock pinned = rows.block(b);
        const ResultRows::Block& block = pinned.view;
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
// their rows, which are marked to stay or go.
void scanPiece(const ResultRows& rows, const Piece& piece, const LineMatcher& matcher,
               bool removeWhenFound, PieceResult& result) {
    const ResultRows::PinnedBlock pinned = rows.block(piece.block);
    const ResultRows::Block& block = pinned.view;
    const std::uint64_t start = piece.first == 0 ? 0 : block.ends[piece.first - 1];
    const std::uint64_t end = block.ends[piece.last - 1];
    const RowRun run{{block.bytes + start, static_cast<size_t>(end - start)},
                     block.ends + piece.first,
                     piece.last - piece.first,
                     start};
    result.keeps.assign((run.count + 63) / 64, 0);
    const size_t found = matcher.markRows(run, result.keeps.data());
    if (removeWhenFound) {
        for (std::uint64_t& word : result.keeps)
            word = ~word;
        if (run.count % 64 != 0)
            result.keeps.back() &= (std::uint64_t{1} << (run.count % 64)) - 1;
    }
    result.removed = static_cast<qsizetype>(removeWhenFound ? found : run.count - found);
}

// Work in pieces, taken one at a time by `threads` threads, the calling one
// among them. The calling thread yields to `eventLoop` between its pieces and
// while it waits for the others, unless `yield` is false. A failure on any
// thread stops the others and is thrown here.
class PieceWork {
public:
    PieceWork(size_t count, std::function<void(size_t)> task)
        : m_count(count), m_task(std::move(task)) {}

    ~PieceWork() {
        m_stop = true;
        for (std::thread& helper : m_helpers)
            helper.join();
    }
    PieceWork(const PieceWork&) = delete;
    PieceWork& operator=(const PieceWork&) = delete;

    void run(int threads, EventLoop& eventLoop, bool yield) {
        const auto helpers = std::min(static_cast<size_t>(std::max(threads, 1)) - 1, m_count);
        for (size_t i = 0; i < helpers; ++i) {
            try {
                m_helpers.emplace_back([this] { helperWork(); });
            } catch (const std::system_error&) {
                break;  // no more threads to be had: fewer do the work
            }
        }
        while (!m_stop) {
            if (yield)
                eventLoop.yieldIfDue();
            if (!doNextPiece())
                break;
        }
        std::unique_lock lock(m_mutex);
        while (m_helpersDone < m_helpers.size()) {
            // Short waits, so that the window stays responsive.
            m_done.wait_for(lock, std::chrono::milliseconds(2));
            if (yield) {
                lock.unlock();
                eventLoop.yieldIfDue();
                lock.lock();
            }
        }
        if (m_failure)
            std::rethrow_exception(m_failure);
    }

private:
    bool doNextPiece() {
        const size_t i = m_nextPiece.fetch_add(1);
        if (i >= m_count)
            return false;
        m_task(i);
        return true;
    }

    void helperWork() {
        try {
            while (!m_stop && doNextPiece()) {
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

    const size_t m_count;
    const std::function<void(size_t)> m_task;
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
    const int threads = options.threads > 0
                            ? options.threads
                            : static_cast<int>(std::max(1U, std::thread::hardware_concurrency()));
    // The snapshot shares the rows with the list; a change of the list while
    // the scan yields gives the list new rows and leaves these as they are.
    std::shared_ptr<const ResultRows> rows = list.snapshot();
    const quint64 generation = list.generation();
    const LineMatcher matcher(text, /*matchCase*/ false);

    const std::vector<Piece> pieces = cutIntoPieces(*rows, std::max<size_t>(options.pieceBytes, 1));
    std::vector<PieceResult> results(pieces.size());
    PieceWork(pieces.size(), [&](size_t i) {
        scanPiece(*rows, pieces[i], matcher, removeWhenFound, results[i]);
    }).run(threads, eventLoop, true);
    qsizetype removed = 0;
    for (const PieceResult& result : results)
        removed += result.removed;

    // Rows found in a list that has since been replaced would bring its rows
    // back: leave the new list alone.
    if (removed == 0 || list.generation() != generation)
        return 0;

    // The pieces of each block, which follow one another.
    std::vector<size_t> blockPieces(rows->blockCount() + 1, pieces.size());
    for (size_t i = pieces.size(); i-- > 0;)
        blockPieces[pieces[i].block] = i;
    for (size_t b = rows->blockCount(); b-- > 0;)
        blockPieces[b] = std::min(blockPieces[b], blockPieces[b + 1]);

    // Held by the list alone, the rows that stay move to the front of their
    // blocks, over the rows that go, on every core: they need no fresh memory,
    // and only the blocks' spare ends are let go of. Nothing may read rows
    // while they move, so a few blocks are done at a time, from the last, and
    // the list is told of each step before the window takes its events; its
    // views then show the blocks done pruned. Any command that reads or
    // changes the rows meanwhile first has the steps left made at once, so
    // that it sees the list whole and pruned, never half of it.
    std::vector<qsizetype> blockRemoved(rows->blockCount(), 0);
    for (size_t i = 0; i < pieces.size(); ++i)
        blockRemoved[pieces[i].block] += results[i].removed;
    const ResultRows* const scanned = rows.get();
    rows.reset();
    const auto step = static_cast<size_t>(std::max(threads, 1));
    // Blocks from `end` on are done; the list's blocks before it are those
    // scanned, with their numbers.
    size_t end = blockRemoved.size();
    qsizetype removedInPlace = 0;
    quint64 expected = generation;
    const auto moveStep = [&] {
        const size_t begin = end > step ? end - step : 0;
        const ResultsModel::InPlace outcome = list.changeInPlace(expected, [&](ResultRows& owned) {
            Q_ASSERT(&owned == scanned);
            PieceWork(end - begin, [&](size_t k) {
                const size_t b = begin + k;
                StayingStretches stretches(pieces, results, blockPieces[b], blockPieces[b + 1]);
                owned.keepInBlock(b, &StayingStretches::next, &stretches);
            }).run(threads, eventLoop, false);
            owned.settleBlocks(begin);
        });
        if (outcome == ResultsModel::InPlace::Made) {
            for (size_t b = begin; b < end; ++b)
                removedInPlace += blockRemoved[b];
            end = begin;
            expected = list.generation();
        }
        return outcome;
    };
    ResultsModel::InPlace outcome = ResultsModel::InPlace::Made;
    while (end > 0) {
        outcome = moveStep();
        if (outcome != ResultsModel::InPlace::Made || end == 0)
            break;
        // While the window takes its events, the list has the steps left.
        struct Unfinished {
            ResultsModel& list;
            ~Unfinished() { list.setUnfinishedChange({}); }
        } unfinished{list};
        list.setUnfinishedChange([&] {
            while (end > 0 && moveStep() == ResultsModel::InPlace::Made) {
            }
        });
        eventLoop.yieldIfDue();
    }
    if (end == 0)
        return removed;
    // "Clear List" dropped the rows while the window took its events: the new
    // list is left alone.
    if (outcome == ResultsModel::InPlace::ListChanged)
        return removedInPlace;

    // Another command still reads these rows: the rows that stay are copied,
    // a piece at a time on every core, while the window takes its events;
    // those of blocks already done, whole.
    rows = list.snapshot();
    const size_t piecesLeft = blockPieces[end];
    std::vector<ResultRows> copies(piecesLeft + 1);
    PieceWork(piecesLeft + 1, [&](size_t i) {
        if (i == piecesLeft) {
            for (size_t b = end; b < rows->blockCount(); ++b) {
                const ResultRows::PinnedBlock pinned = rows->block(b);
                copies[i].appendRows(pinned.view, 0, pinned.view.count);
            }
            return;
        }
        StayingStretches stretches(pieces, results, i, i + 1);
        const ResultRows::PinnedBlock pinned = rows->block(pieces[i].block);
        const ResultRows::Block& block = pinned.view;
        size_t first = 0;
        size_t last = 0;
        while (stretches.next(first, last))
            copies[i].appendRows(block, first, last);
    }).run(threads, eventLoop, true);
    if (list.generation() != expected)
        return removedInPlace;
    ResultRows kept;
    for (ResultRows& copy : copies)
        kept.append(std::move(copy));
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
