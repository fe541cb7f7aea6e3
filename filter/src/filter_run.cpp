#include "filter/filter_run.h"
#include "filter/restart_points.h"

#include "common/failure.h"
#include "filter/source_file.h"
#include "platform/mapped_window.h"
#include "results/raw_buffer.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <exception>
#include <limits>
#include <mutex>
#include <new>
#include <thread>
#include <utility>
#include <vector>

namespace strandel {

namespace {

int workerCount(const FilterRunOptions& options) {
    if (options.threads > 0)
        return options.threads;
    return std::max(1, static_cast<int>(std::thread::hardware_concurrency()));
}

QString notEnoughMemory(const QString& path) {
    return QStringLiteral("Not enough memory to filter \"%1\"").arg(path);
}

// The description of what stopped a worker short of a file `path`: no memory
// for the run's own bookkeeping, mostly.
QString cannotGoOn(const std::exception& error, const QString& path) {
    if (const auto* failure = dynamic_cast<const Failure*>(&error))
        return failure->description();
    if (dynamic_cast<const std::bad_alloc*>(&error) != nullptr)
        return notEnoughMemory(path);
    return QStringLiteral("Cannot filter \"%1\": %2")
        .arg(path, QString::fromLocal8Bit(error.what()));
}

// How long stopping a run waits for its workers to end before it leaves those
// that are stuck (in a read that does not come back) to end on their own.
constexpr auto kStopGrace = std::chrono::milliseconds(5);
// How long the results' thread waits for a whole batch before it takes the
// results that are ready.
constexpr auto kBatchWait = std::chrono::milliseconds(4);
// How long a worker holds the files it has read in a run before it hands
// them over ahead of the next file, and how long the results' thread leaves
// them with a worker whose open of the next file has not come back; longer
// than reading a whole run takes on a disk, so that only files slow to come
// (a share) are handed over early.
constexpr auto kLongestHeldFiles = std::chrono::milliseconds(20);
// The file bytes the workers together map at a time: each maps its share, up
// to a whole part, in one window (and 16 blocks at least). Mapped pages count
// in the program's memory while they are mapped, so the share shrinks as
// workers are added; fewer, larger windows cost fewer unmappings, each of
// which flushes the other workers' address caches.
constexpr qint64 kMappedTogether = qint64{16} << 20;
// How long a stop that keeps the rows found waits for the workers to hand
// over those of the parts they are reading: a worker stops within a block
// (well under a millisecond) unless a read hangs.
constexpr auto kLastPiecesWait = std::chrono::milliseconds(50);
// Bytes of rows a part hands over as a piece, however short a while it took
// to find them.
constexpr size_t kPieceBytes = size_t{8} << 20;

}  // namespace

// The workers still running. Each worker leaves it after it has let go of the
// pool, so that a FilterRun that has seen every worker leave destroys the pool
// itself.
struct FilterRun::Workers {
    std::mutex mutex;
    std::condition_variable ended;
    int running = 0;

    void leave() {
        const std::lock_guard<std::mutex> lock(mutex);
        --running;
        ended.notify_all();
    }
    // True when every worker left within `timeout`.
    bool waitForAll(std::chrono::milliseconds timeout) {
        std::unique_lock<std::mutex> lock(mutex);
        return ended.wait_for(lock, timeout, [&] { return running == 0; });
    }
    void waitForAll() {
        std::unique_lock<std::mutex> lock(mutex);
        ended.wait(lock, [&] { return running == 0; });
    }
};

// Everything the workers share with the thread taking the results. Each worker
// holds the pool, so that a worker finishing after the FilterRun is gone finds
// it still in place.
//
// Files are taken in list order, a run of files next to each other at a time,
// by the worker that opens them one after another; a file longer than one
// part is cut into parts once it is open, and those parts go out before the
// next files are taken, the earliest file's first. The rows of a run's files
// that pass whole go into one storage, which the results' thread takes over
// whole rather than row by row. The thread taking the results takes the
// finished parts in list order, a batch at a time.
struct FilterRun::Pool {
    // A piece of work: a part of an open file, or the opening of a run of
    // files (from `file` on), each together with its first part.
    struct Part {
        int file = 0;
        int index = 0;  // of the part within its file
        bool opens = false;
        int files = 1;  // of the run it opens
        std::shared_ptr<SourceFile> source;
        qint64 begin = 0;
        qint64 end = -1;
        // A part after one whose text broke off in damage: its text comes
        // after the damage, and it gives nothing.
        bool afterDamage = false;
        // The restart points the parts of a compressed file after the first
        // begin at, when it is cut at points (FileSlot::points).
        std::shared_ptr<const std::vector<RestartPoint>> points;
        // Those points are the ones a run before kept (RestartPointStore):
        // the store keeps them as they are.
        bool pointsKept = false;
    };
    struct Outcome {
        bool ready = false;
        qint64 bytes = 0;  // of the part, counted against the window
        // The files from the part's on whose rows `rows` holds: more than one
        // for whole files of a run that all passed. The outcomes of the files
        // after the first are ready and empty.
        int files = 1;
        ResultRows rows;
        bool failed = false;
        FileFailure kind = FileFailure::None;
        QString failure;
        // The rows the part has handed over while it was read, before its
        // other rows, not yet taken; they stay with the slot's outcome when
        // the part's own outcome is stored.
        std::vector<ResultRows> pieces;
        // The lines that start in the part: the rows of the parts after it
        // are numbered on from there.
        quint64 lines = 0;
        // The run stopped while the part was read: it is not done, and
        // what it found, if anything, went as a piece.
        bool stopped = false;
        // A part of a file read in several (ReadBuffer::partRestarts): the
        // places its lines can be read again from, and the length of its
        // text, which the results' thread turns into the file's.
        bool split = false;
        std::vector<LineRestart> restarts;
        qint64 textLength = -1;
        qint64 fileSize = 0;
        // The parts after it whose text it read as its own (ReadBuffer::
        // partReadsOn): they give nothing, whatever they found.
        int readsOn = 0;
        // The part was entered at a place only taken for a block's start (a
        // bzip2 block found by a scan): its damage is its own only where the
        // part before ends there.
        bool unsureStart = false;

        void fail(FileFailure why, QString description) {
            failed = true;
            kind = why;
            failure = std::move(description);
        }
    };
    // The whole files that passed that a worker has read of its run and not
    // handed over: `segment.files` of them, from `start` on, their rows in
    // `segment.rows`, one storage. While the worker opens the next file they
    // are published (Pool::published), and the results' thread takes them
    // over when that open does not come back in time.
    struct HeldFiles {
        Outcome segment;
        int start = 0;
        // When the open of the first file began.
        std::chrono::steady_clock::time_point began;
        // When they were last published.
        std::chrono::steady_clock::time_point publishedAt;
    };
    // A file taken and not yet wholly taken by the results' thread.
    struct FileSlot {
        std::shared_ptr<SourceFile> source;  // while parts of it are left to hand out
        // Where the parts after the first start, when they are not cut every
        // partSize bytes (a compressed file cut where its frames start).
        std::vector<qint64> cuts;
        // When the parts after the first are entered at restart points (an
        // xz file's blocks, a bzip2 file's, the points a run before kept):
        // those points, one for each cut, and whether a run before kept them.
        std::shared_ptr<const std::vector<RestartPoint>> points;
        bool pointsKept = false;
        int parts = 0;  // 0 until it is open
        int handedOut = 0;
        int taken = 0;        // parts taken by the results' thread
        qint64 bytesOut = 0;  // of the parts handed out and not taken
        std::vector<Outcome> outcomes;
        // The first part whose text broke off in damage, once one has.
        int damagedPart = std::numeric_limits<int>::max();
    };

    Pool(const FilterRule& rule, QStringList paths, FilterRunOptions options)
        : filter(rule),
          paths(std::move(paths)),
          options(std::move(options)),
          partSize(std::max<qint64>(this->options.partSize, 1)),
          windowBytes((qint64{2} * workerCount(this->options) + 2) * partSize) {}

    void stop();
    // Ends the run at `file` with `description` (`lock` held): the results of
    // the files before it come first, then this failure, for want of room.
    // For what no file's outcome can carry: no memory for the bookkeeping of
    // the files a worker takes or hands back.
    void failAt(int file, QString description);
    FileSlot& slot(int file) { return slots[static_cast<size_t>(file - firstSlot)]; }
    std::optional<Part> takePart(std::unique_lock<std::mutex>& lock);
    std::shared_ptr<SourceFile> open(const QString& path) const;
    // Opens the file of `part`, cuts it into parts and makes `part` its first;
    // false when it could not be opened (`outcome` then holds the failure).
    // Takes the lock for the parts.
    bool openFile(Part& part, Outcome& outcome);
    // Where a zstd file is cut into runs of frames of about a part of text
    // each; none when it is one frame, or damaged early.
    std::vector<qint64> zstdCuts(const SourceFile& source) const;
    // Where an xz file of several blocks is cut at block starts into parts of
    // about a part of text each; none when it is one block.
    std::vector<RestartPoint> xzCuts(const SourceFile& source) const;
    // Where a bzip2 file is cut at the blocks a scan finds into parts of
    // about a part of text each; none when it holds fewer blocks.
    std::vector<RestartPoint> bzip2Cuts(const SourceFile& source) const;
    // Where a compressed file is cut at the restart points a run before kept
    // of it, when it is the file they were kept of (its size and time), in
    // parts of about a part of text each; none when there are none.
    std::vector<RestartPoint> keptCuts(const SourceFile& source) const;
    // Compressed text takes at most this many bytes of text a byte in the
    // usual cases (log text at the usual levels takes 5-15).
    static constexpr qint64 kMostTextPerByte = 32;
    void work();
    // Reads the files of a run that opens them (the lock not held, on entry
    // and on return); false when the run was stopped. What stops it short of
    // the run's end (no memory) ends the whole run at that file (failAt()).
    bool workRun(const Part& run, ReadBuffer& buffer);
    // The hand-overs of a worker's held files. Each takes the lock and lets
    // go of it, and is false, with nothing handed over, when the run is
    // stopping.
    //
    // Before the open of the file after them: the files held become the
    // results' thread's to take over (takeOverHeld()) while the open lasts,
    // or, when they have been held kLongestHeldFiles, are handed over now
    // (the next file may not answer in its reads either).
    bool publish(HeldFiles& held);
    // After that open: the files held are the worker's again, unless the
    // results' thread has taken them over (then none are held).
    bool takeBack(HeldFiles& held);
    // Hands the files held over, then the outcome of the file `alone` on its
    // own when given, and holds the files from `next` on.
    bool handOver(HeldFiles& held, int next, const Part* alone = nullptr,
                  Outcome* aloneOutcome = nullptr);
    // Hands the files held over and holds the files from `next` on (the lock
    // held).
    void handOverHeld(HeldFiles& held, int next);
    // On the results' thread (the lock held): takes over the files that a
    // worker published kLongestHeldFiles or more before `now` when they are
    // the next to take; false when there are none.
    bool takeOverHeld(std::chrono::steady_clock::time_point now);
    // Appends the part's rows to `rows`, handing those found so far over as
    // pieces while it reads a long while or finds many; when it fails, the
    // rows it appended go again and `outcome` holds the failure, save those
    // before damage, which go to `outcome.rows`. `held`: the files read before
    // it in a run, whose rows `rows` holds before the part's; they are handed
    // over ahead of the part's first piece. Returns where the part's rows
    // left in `rows` start.
    qsizetype filterOnePart(Part& part, ReadBuffer& buffer, Outcome& outcome, ResultRows& rows,
                            HeldFiles* held = nullptr);
    // Hands rows [start, end) of `rows`, the part's, over as a piece (after the
    // files `held` when given); false when the run is stopping.
    bool handPiece(const Part& part, ResultRows& rows, qsizetype start, HeldFiles* held);
    // True while a stop waits for the rows the workers have found.
    bool keepsFound() const;
    // The run stopped while a worker read its run of files: a stop that
    // keeps the rows found takes those of the files it has read whole (up to
    // `next`). Returns false, for the worker to leave.
    bool handOverWhenKeeping(HeldFiles& held, int next);
    // A worker reading a part, for as long as it lives.
    struct Reading {
        explicit Reading(Pool& pool) : pool(pool) {
            const std::lock_guard<std::mutex> lock(pool.mutex);
            ++pool.reading;
        }
        ~Reading() {
            const std::lock_guard<std::mutex> lock(pool.mutex);
            --pool.reading;
            pool.readerLeft.notify_all();
        }
        Reading(const Reading&) = delete;
        Reading& operator=(const Reading&) = delete;
        Pool& pool;
    };
    // True when the text of `part`'s file, compressed and read whole, is to
    // be made on a thread of its own (ReadBuffer::readAhead): it is the last
    // file of the list and no other worker is reading, so that a core would
    // otherwise wait. (Made ahead while the others still read, it would
    // only take their cores.)
    bool readsAhead(const Part& part) const {
        return options.readAhead && workerCount(options) >= 2 &&
               part.file == static_cast<int>(paths.size()) - 1 &&
               busyWorkers.load(std::memory_order_relaxed) <= 1;
    }
    // Workers with a part or a run of files taken and not done with.
    std::atomic<int> busyWorkers{0};
    struct Busy {
        explicit Busy(std::atomic<int>& count) : count(count) { ++count; }
        ~Busy() { --count; }
        Busy(const Busy&) = delete;
        Busy& operator=(const Busy&) = delete;
        std::atomic<int>& count;
    };
    void store(const Part& part, Outcome&& outcome);
    // Wakes the results' thread when it waits and a batch is worth taking, or
    // `always` when anything is ready for it.
    void offerResults(bool always);
    // Moves the finished parts from the front of the list, in order, into
    // `into` (file index, last of its file, outcome); up to a batch.
    struct Finished {
        int file = 0;
        bool lastOfFile = false;  // of its files
        bool piece = false;       // rows a part handed over while it was read
        Outcome outcome;
    };
    void takeFinished(std::vector<Finished>& into);
    // Keeps the restart points of the file at `path`, read to its end, in
    // place of those kept before (none: those go).
    void keepRestarts(const QString& path, qint64 size, std::vector<LineRestart> points) const {
        FileRestarts restarts;
        if (!points.empty()) {
            restarts = {size, RestartPointStore::modifiedOf(path), std::move(points)};
        }
        options.restartPoints->keep(path, std::move(restarts));
    }

    const LineFilter filter;
    const QStringList paths;
    const FilterRunOptions options;
    const qint64 partSize;
    // Bytes of parts that the workers may have out ahead of the results taken.
    const qint64 windowBytes;
    // Files the workers may have taken ahead of the results taken.
    static constexpr int kFilesAhead = 1024;
    // The most files a worker takes at once. Fewer towards the end of the
    // list, so that the workers finish together.
    static constexpr int kRunFiles = 256;
    // A worker that has read this many bytes of a run's files gives the rest
    // of the run back, for whichever worker is free to take: a run of large
    // files never keeps the other workers waiting.
    const qint64 runBytes = std::min(partSize, qint64{8} << 20);
    const int workers = workerCount(options);
    // Finished files that make a batch worth waking the results' thread for.
    static constexpr int kBatchFiles = 128;

    mutable std::mutex mutex;
    std::condition_variable partDone;     // the results' thread waits on it
    std::condition_variable workChanged;  // idle workers wait on it
    bool stopping = false;
    // Set with `stopping`, read by the part readers without the lock.
    std::atomic<bool> stopRequested{false};
    // Set, with stopRequested, while a stop that keeps the rows found waits
    // for the workers reading a part to hand over what they found: they
    // take no further work.
    bool collecting = false;
    // Workers reading a part, and the results' thread waiting for them to
    // leave it (readerLeft).
    int reading = 0;
    std::condition_variable readerLeft;
    bool resultsWaiting = false;  // the results' thread waits for partDone
    int nextFile = 0;             // the next file to take
    int opening = 0;              // files being opened
    // The files taken and not yet wholly taken by the results' thread, from
    // file firstSlot on; the opened ones with parts left to hand out.
    std::deque<FileSlot> slots;
    int firstSlot = 0;
    std::vector<int> splitting;  // in list order
    // The files held by workers that are opening the next file (publish()).
    std::vector<HeldFiles*> published;
    qint64 bytesOut = 0;   // of parts handed out and not taken
    qint64 bytesDone = 0;  // of those, finished
    int filesDone = 0;     // files all of whose parts are finished, not taken
    std::atomic<int> filesDelivered{0};
    std::atomic<qsizetype> rowsFound{0};
    // The progress through the files' bytes: those read (of a compressed
    // file, the compressed bytes consumed), and the sizes of the files opened
    // so far, of `filesOpened` files (those that could not be opened count
    // as empty).
    std::atomic<qint64> bytesRead{0};
    std::atomic<qint64> bytesOpened{0};
    std::atomic<int> filesOpened{0};
    // Counts a part of `bytes` bytes, read, as read: those its reader has not
    // counted already (ReadBuffer::bytesCounted).
    void countRead(ReadBuffer& buffer, qint64 bytes) {
        bytesRead += bytes - buffer.bytesCounted;
        buffer.bytesCounted = 0;
    }
    // Runs of files taken and given back unopened, [first, end), in list order.
    std::vector<std::pair<int, int>> returned;
    // The file the run ends at (see failAt()); past the list while none does.
    int failedAt = std::numeric_limits<int>::max();
    QString failedWith;
};

void FilterRun::Pool::stop() {
    // Results not taken are dropped now, not when the last worker ends, and
    // outside the lock that the workers wait for.
    std::deque<FileSlot> dropped;
    {
        const std::lock_guard<std::mutex> lock(mutex);
        stopping = true;
        stopRequested.store(true);
        dropped.swap(slots);
        splitting.clear();
        returned.clear();
    }
    workChanged.notify_all();
    partDone.notify_all();
}

void FilterRun::Pool::failAt(int file, QString description) {
    if (file >= failedAt)
        return;
    failedAt = file;
    failedWith = std::move(description);
    // No file at or after it is taken any more; the results' thread learns
    // of the failure once it has taken the files before it.
    partDone.notify_all();
}

std::shared_ptr<SourceFile> FilterRun::Pool::open(const QString& path) const {
    if (options.open)
        return options.open(path);
    return std::make_shared<SourceFile>(path);
}

std::optional<FilterRun::Pool::Part> FilterRun::Pool::takePart(std::unique_lock<std::mutex>& lock) {
    for (;;) {
        if (stopping || collecting)
            return std::nullopt;
        // The parts of the earliest open file first. The file the results'
        // thread waits for always gets its next part within a window of its
        // own, so that later files filling the window never hold it up.
        for (auto at = splitting.begin(); at != splitting.end(); ++at) {
            FileSlot& file = slot(*at);
            if (bytesOut >= windowBytes && (*at != firstSlot || file.bytesOut >= windowBytes))
                continue;
            Part part;
            part.file = *at;
            part.index = file.handedOut++;
            part.source = file.source;
            part.afterDamage = part.index > file.damagedPart;
            part.points = file.points;
            part.pointsKept = file.pointsKept;
            const bool last = file.handedOut == file.parts;
            if (file.cuts.empty()) {
                part.begin = part.index * partSize;
                part.end = last ? -1 : part.begin + partSize;
            } else {
                part.begin = file.cuts[static_cast<size_t>(part.index - 1)];
                part.end = last ? -1 : file.cuts[static_cast<size_t>(part.index)];
            }
            const qint64 bytes = (last ? file.source->size() : part.end) - part.begin;
            file.bytesOut += bytes;
            bytesOut += bytes;
            if (last) {
                file.source.reset();
                splitting.erase(at);
            }
            return part;
        }
        // Files given back come before any not yet taken; the window holds
        // them up, save the file the results' thread waits for.
        if (!returned.empty() && (bytesOut < windowBytes || returned.front().first == firstSlot)) {
            Part part;
            part.opens = true;
            part.file = returned.front().first;
            part.files = returned.front().second - part.file;
            returned.erase(returned.begin());
            return part;
        }
        if (returned.empty() && nextFile < paths.size() && nextFile < failedAt &&
            bytesOut < windowBytes && static_cast<int>(slots.size()) < kFilesAhead) {
            const auto left = static_cast<int>(paths.size()) - nextFile;
            const int room = kFilesAhead - static_cast<int>(slots.size());
            Part part;
            part.file = nextFile;
            part.opens = true;
            part.files = std::min({std::max(1, left / (4 * workers)), kRunFiles, room});
            const size_t had = slots.size();
            try {
                for (int i = 0; i < part.files; ++i) {
                    FileSlot& file = slots.emplace_back();
                    file.handedOut = 1;
                    file.outcomes.resize(1);
                }
            } catch (const std::bad_alloc&) {
                while (slots.size() > had)
                    slots.pop_back();
                failAt(nextFile, notEnoughMemory(paths.at(nextFile)));
                continue;
            }
            nextFile += part.files;
            opening += part.files;
            return part;
        }
        if ((nextFile >= paths.size() || nextFile >= failedAt) && splitting.empty() && opening == 0)
            return std::nullopt;
        // Nothing to do until results are taken or a file is open: the
        // results' thread takes what is ready now rather than at its next look.
        offerResults(true);
        workChanged.wait(lock);
    }
}

namespace {

// What `scan` finds in the bytes of `source`, given as an input to read and,
// where the file can be mapped, all of them at once, so that a search touches
// only the pages of what it looks at (otherwise it reads the file once);
// nothing where reading fails (it fails again, and is reported, when the file
// is read) or where what it looked at is in pages the file has lost since.
template <typename Found, typename Scan>
Found scanOf(const SourceFile& source, Scan&& scan) {
    try {
        MappedWindow window;
        std::string_view whole;
        if (source.mappable() != nullptr && MappedWindow::available() &&
            window.map(*source.mappable(), 0, static_cast<size_t>(source.size())))
            whole = std::string_view(window.data(), window.length());
        Found found = scan([&source](char* into, size_t length,
                                     qint64 offset) { return source.read(into, length, offset); },
                           whole);
        if (window.lostPages())
            return {};
        return found;
    } catch (const std::exception&) {
        return {};
    }
}

}  // namespace

std::vector<qint64> FilterRun::Pool::zstdCuts(const SourceFile& source) const {
    return scanOf<std::vector<qint64>>(source, [&](const auto& input, std::string_view whole) {
        return zstdFrameRuns(input, source.size(), partSize, &stopRequested, whole);
    });
}

std::vector<RestartPoint> FilterRun::Pool::xzCuts(const SourceFile& source) const {
    try {
        return xzBlockCuts([&source](char* into, size_t length,
                                     qint64 offset) { return source.read(into, length, offset); },
                           source.size(), partSize, &stopRequested);
    } catch (const std::exception&) {
        // Reading fails again, and is reported, when the file is read.
        return {};
    }
}

std::vector<RestartPoint> FilterRun::Pool::bzip2Cuts(const SourceFile& source) const {
    return scanOf<std::vector<RestartPoint>>(
        source, [&](const auto& input, std::string_view whole) {
            return bzip2BlockCuts(input, source.size(), partSize, &stopRequested, whole);
        });
}

std::vector<RestartPoint> FilterRun::Pool::keptCuts(const SourceFile& source) const {
    if (options.restartPoints == nullptr)
        return {};
    const std::shared_ptr<const FileRestarts> kept = options.restartPoints->find(
        source.path(), source.size(), RestartPointStore::modifiedOf(source.path()));
    if (kept == nullptr)
        return {};
    std::vector<RestartPoint> cuts;
    qint64 partStart = 0;
    qint64 lastByte = 0;
    for (const LineRestart& restart : kept->points) {
        const RestartPoint& point = restart.point;
        // Points in the order of both the text and the bytes, inside the file.
        if (point.text < 0 || point.text - partStart < partSize || point.compressed <= lastByte ||
            point.compressed >= source.size())
            continue;
        cuts.push_back(point);
        partStart = point.text;
        lastByte = point.compressed;
    }
    return cuts;
}

bool FilterRun::Pool::openFile(Part& part, Outcome& outcome) {
    // Opened without the lock, so that a slow open (a network share) holds up
    // neither the other workers nor the results' thread.
    const QString& path = paths.at(part.file);
    std::shared_ptr<SourceFile> opened;
    try {
        opened = open(path);
    } catch (const FileChanged& changed) {
        outcome.fail(FileFailure::Changed, changed.description());
    } catch (const Failure& failure) {
        outcome.fail(FileFailure::Unreadable, failure.description());
    } catch (const std::bad_alloc&) {
        outcome.fail(FileFailure::NoRoom, notEnoughMemory(path));
    } catch (const std::exception& error) {
        outcome.fail(FileFailure::Unreadable, QStringLiteral("Cannot open \"%1\": %2")
                                                  .arg(path, QString::fromLocal8Bit(error.what())));
    }
    if (opened == nullptr) {
        ++filesOpened;
        return false;
    }
    part.source = std::move(opened);
    const qint64 size = part.source->size();
    bytesOpened += size;
    ++filesOpened;
    std::vector<qint64> cuts;
    std::shared_ptr<std::vector<RestartPoint>> points;
    bool pointsKept = false;
    switch (part.source->compression()) {
        case Compression::None:
            if (size <= partSize)
                return true;  // one part, this one: the slot learns so with its outcome
            break;
        case Compression::Zstd:
            // Runs of whole frames, each about a part of text, when the file
            // may hold more than one.
            if (size > partSize / kMostTextPerByte)
                cuts = zstdCuts(*part.source);
            if (cuts.empty())
                return true;
            break;
        case Compression::Gzip:
        case Compression::Xz:
        case Compression::Bzip2: {
            if (size <= partSize / kMostTextPerByte)
                return true;
            // Entered at the points a run before kept of it, where there
            // are such; otherwise an xz file at the blocks its indexes list,
            // a bzip2 file at those a scan finds, in runs of about a part of
            // text each (a gzip file is read from its start: one part).
            //
            // A bzip2 scan also finds look-alikes of a block's magic inside a
            // block's data; no wrong row and no false damage comes of a cut
            // there. Each part's reader goes block by block, each block's
            // end found by decoding it (its CRC checked, or its symbols
            // read), never by the scan, so it meets the next part's cut
            // exactly when that is a block's start; where it passes the cut
            // inside a block, it reads on to the next cut that is one, and
            // tells how many parts it read through (partReadsOn). Those give
            // nothing, whatever they found: a part entered at a look-alike
            // mostly fails to decode its first block at once, and that damage
            // is not the file's (unsureStart) unless the part before ended
            // right there.
            points = std::make_shared<std::vector<RestartPoint>>(keptCuts(*part.source));
            pointsKept = !points->empty();
            if (!pointsKept && part.source->compression() == Compression::Xz)
                *points = xzCuts(*part.source);
            else if (!pointsKept && part.source->compression() == Compression::Bzip2)
                *points = bzip2Cuts(*part.source);
            for (const RestartPoint& point : *points)
                cuts.push_back(point.compressed);
            if (cuts.empty())
                return true;
            part.points = points;
            part.pointsKept = pointsKept;
            break;
        }
        default:
            // The text of other compressed files is read from its start: one part.
            return true;
    }
    // The other parts go to whichever worker is free.
    const auto parts = cuts.empty() ? static_cast<int>((size + partSize - 1) / partSize)
                                    : static_cast<int>(cuts.size()) + 1;
    part.end = cuts.empty() ? partSize : cuts.front();
    std::unique_lock<std::mutex> lock(mutex);
    if (!stopping) {
        FileSlot& file = slot(part.file);
        // What may find no memory comes first: a failure leaves the file as
        // it was, for the caller to end the run at.
        splitting.reserve(splitting.size() + 1);
        file.outcomes.resize(static_cast<size_t>(parts));
        file.source = part.source;
        file.cuts = std::move(cuts);
        file.points = std::move(points);
        file.pointsKept = pointsKept;
        file.parts = parts;
        file.bytesOut += part.end;
        bytesOut += part.end;
        --opening;
        splitting.insert(std::upper_bound(splitting.begin(), splitting.end(), part.file),
                         part.file);
    }
    lock.unlock();
    workChanged.notify_all();
    return true;
}

namespace {

// Rows [from, end) of `rows`, taken away from it: its storage itself when
// that is all of them, else a copy. Throws when there is no room for the
// copy; `rows` is as it was then.
ResultRows splitOff(ResultRows& rows, qsizetype from) {
    if (from <= 0) {
        ResultRows taken = std::exchange(rows, ResultRows());
        rows.setFile(taken.file());  // the rows still to come are of the same file
        return taken;
    }
    ResultRows tail;
    for (size_t b = 0; b < rows.blockCount(); ++b) {
        const ResultRows::PinnedBlock pinned = rows.block(b);
        const ResultRows::Block& block = pinned.view;
        const qsizetype blockEnd = block.firstRow + static_cast<qsizetype>(block.count);
        if (blockEnd <= from)
            continue;
        const auto first = static_cast<size_t>(std::max<qsizetype>(from - block.firstRow, 0));
        tail.appendRows(block, first, block.count);
    }
    rows.truncate(from);
    return tail;
}

}  // namespace

qsizetype FilterRun::Pool::filterOnePart(Part& part, ReadBuffer& buffer, Outcome& outcome,
                                         ResultRows& rows, HeldFiles* held) {
    qsizetype before = rows.count();
    if (part.source->failed.load())
        return before;  // another part of the file has failed and reports it
    // The part's rows count towards the run's progress as they come; those
    // handed over as pieces stay counted, the others are taken back once it
    // is done, for the caller to count them with the part's.
    struct Hook {
        Pool& pool;
        const Part& part;
        HeldFiles* held;
        qsizetype& before;
        qsizetype counted;
        size_t bytesBefore;
        std::chrono::steady_clock::time_point lastPiece;
        // The room reserved for the rows of the next piece, once one is
        // handed over (0: none, the part's rows grow from nothing).
        size_t pieceRoom;

        void operator()(ResultRows& out) {
            const qsizetype count = out.count();
            pool.rowsFound.fetch_add(count - counted);
            counted = count;
            if (count == before)
                return;
            if (out.byteCount() - bytesBefore < kPieceBytes) {
                const auto now = std::chrono::steady_clock::now();
                if (now - lastPiece < pool.options.handOverEvery)
                    return;
                lastPiece = now;
            }
            if (!pool.handPiece(part, out, before, held))
                return;  // the run is over; the reader stops at its next block
            before = out.count();
            counted = before;
            bytesBefore = out.byteCount();
            // The piece took the room of the rows with it: the next piece's
            // is reserved (address space until rows fill it), so that its
            // storage does not grow step by step, copying its rows each time.
            if (pieceRoom > 0) {
                try {
                    out.reserve(pieceRoom / 16, pieceRoom);
                } catch (...) {
                    pieceRoom = 0;  // the rows grow as they come, or report the want of room
                }
            }
        }
    };
    // Room for the rows of a large part is only address space until rows
    // fill it; reserving it spares the storage from growing step by step.
    // A small part's rows grow from nothing: most small files give few.
    const qint64 length =
        (part.end < 0 ? part.source->size() : part.end) - part.begin + qint64{4096};
    const bool reserves = length >= buffer.mapFrom;
    Hook hook{
        *this,
        part,
        held,
        before,
        before,
        rows.byteCount(),
        std::chrono::steady_clock::now(),
        reserves ? std::min(static_cast<size_t>(length), kPieceBytes + 4 * buffer.blockSize) : 0};
    // One pointer: the hook is set without fresh memory.
    buffer.linesFiltered = [hook = &hook](ResultRows& out) { (*hook)(out); };
    struct TakeBack {
        ReadBuffer& buffer;
        std::atomic<qsizetype>& found;
        const qsizetype& counted;
        const qsizetype& before;
        ~TakeBack() {
            buffer.linesFiltered = nullptr;
            found.fetch_sub(counted - before);
        }
    } takeBack{buffer, rowsFound, hook.counted, before};
    // Until the rows found are handed over, also when the run stops.
    const Reading reading(*this);
    try {
        if (reserves)
            rows.reserve(static_cast<size_t>(length) / 16, static_cast<size_t>(length));
        rows.setFile(part.file);
        buffer.readAhead = readsAhead(part);
        PartPoints points;
        if (part.points != nullptr) {
            if (part.index > 0) {
                points.from = &(*part.points)[static_cast<size_t>(part.index - 1)];
                outcome.unsureStart = points.from->text < 0;
            }
            if (part.end >= 0)
                points.to = std::span<const RestartPoint>(*part.points)
                                .subspan(static_cast<size_t>(part.index));
        }
        outcome.lines = readPart(filter, *part.source, part.begin, part.end, buffer, rows, points);
    } catch (const ReadStopped&) {
        outcome.stopped = true;
        // A stop that keeps the rows found takes those of the whole lines
        // read so far; otherwise the run is over, and nobody takes them.
        if (!keepsFound() || rows.count() == before || !handPiece(part, rows, before, held)) {
            rows.clear();
        } else {
            before = rows.count();
            hook.counted = before;
        }
    } catch (const raw_memory::RowStorageFull& full) {
        outcome.fail(FileFailure::NoRoom, full.description());
    } catch (const FileChanged& changed) {
        outcome.fail(FileFailure::Changed, changed.description());
    } catch (const DamagedText& damaged) {
        outcome.fail(FileFailure::Damaged, damaged.description());
    } catch (const Failure& failure) {
        outcome.fail(FileFailure::Unreadable, failure.description());
    } catch (const std::bad_alloc&) {
        outcome.fail(FileFailure::NoRoom, notEnoughMemory(part.source->path()));
    } catch (const std::exception& error) {
        outcome.fail(FileFailure::Unreadable,
                     QStringLiteral("Cannot read \"%1\": %2")
                         .arg(part.source->path(), QString::fromLocal8Bit(error.what())));
    }
    // A file cut at the points a run before kept keeps those: its parts'
    // first lines are among them.
    if (options.restartPoints != nullptr && !outcome.stopped && !part.pointsKept &&
        (!outcome.failed || outcome.kind == FileFailure::Damaged)) {
        if (part.begin == 0 && part.end < 0) {
            keepRestarts(part.source->path(), part.source->size(), std::move(buffer.partRestarts));
        } else {
            outcome.split = true;
            outcome.restarts = std::move(buffer.partRestarts);
            outcome.textLength = buffer.partTextLength;
            outcome.fileSize = part.source->size();
        }
    }
    outcome.readsOn = buffer.partReadsOn;
    if (outcome.kind == FileFailure::Damaged) {
        // The rows of the lines before the damage are the file's, and go
        // with the failure. The parts before this one are read all the same.
        if (&rows != &outcome.rows) {
            try {
                outcome.rows = splitOff(rows, before);
            } catch (const std::exception&) {
                rows.truncate(before);
            }
            // Counted as they came; the caller counts only the rows left.
            rowsFound.fetch_add(outcome.rows.count());
        }
    } else if (outcome.failed) {
        part.source->failed.store(true);
        rows.truncate(before);
    }
    // A large buffer grown for a long line is not kept for the next part.
    if (buffer.bytes.capacity() > 4 * buffer.blockSize)
        buffer.bytes = RawBuffer<char>();
    return before;
}

bool FilterRun::Pool::handOverWhenKeeping(HeldFiles& held, int next) {
    held.segment.rows.shrinkToFit();
    const std::lock_guard<std::mutex> lock(mutex);
    if (collecting && !stopping)
        handOverHeld(held, next);
    return false;
}

bool FilterRun::Pool::keepsFound() const {
    const std::lock_guard<std::mutex> lock(mutex);
    return collecting && !stopping;
}

bool FilterRun::Pool::handPiece(const Part& part, ResultRows& rows, qsizetype start,
                                HeldFiles* held) {
    ResultRows piece = splitOff(rows, start);
    piece.shrinkToFit();
    bool handed = false;
    {
        const std::lock_guard<std::mutex> lock(mutex);
        if (!stopping) {
            std::vector<ResultRows>& pieces =
                slot(part.file).outcomes[static_cast<size_t>(part.index)].pieces;
            pieces.reserve(pieces.size() + 1);
            // The files before go first, with the rows they hold.
            if (held != nullptr && held->segment.files > 0)
                handOverHeld(*held, part.file);
            pieces.push_back(std::move(piece));
            handed = true;
            if (resultsWaiting)
                partDone.notify_one();
        }
    }
    return handed;
}

void FilterRun::Pool::store(const Part& part, Outcome&& outcome) {
    // The files after the first of a run's whole files: their rows are the
    // first's.
    for (int covered = part.file + 1; covered < part.file + outcome.files; ++covered) {
        FileSlot& file = slot(covered);
        file.parts = 1;
        file.outcomes.front().ready = true;
        --opening;
        ++filesDone;
    }
    FileSlot& file = slot(part.file);
    if (file.parts == 0) {
        // A file of one part (or one that could not be opened), done by the
        // worker that opened it.
        file.parts = 1;
        file.bytesOut += outcome.bytes;
        bytesOut += outcome.bytes;
        --opening;
    }
    outcome.ready = true;
    bytesDone += outcome.bytes;
    // Damage met at a place only taken for a block's start may be no
    // damage: the part before tells (Taken::gather()).
    if (outcome.kind == FileFailure::Damaged && !outcome.unsureStart)
        file.damagedPart = std::min(file.damagedPart, part.index);
    Outcome& stored = file.outcomes[static_cast<size_t>(part.index)];
    outcome.pieces = std::move(stored.pieces);
    stored = std::move(outcome);
    if (file.handedOut == file.parts &&
        std::all_of(file.outcomes.begin() + file.taken, file.outcomes.end(),
                    [](const Outcome& o) { return o.ready; }))
        ++filesDone;
    offerResults(false);
}

void FilterRun::Pool::offerResults(bool always) {
    if (!resultsWaiting || (filesDone == 0 && bytesDone == 0))
        return;
    if (always || filesDone >= kBatchFiles || bytesDone * 4 >= windowBytes)
        partDone.notify_one();
}

void FilterRun::Pool::work() {
    ReadBuffer buffer(options.blockSize);
    buffer.longLineThreads = workerCount(options);
    buffer.stop = &stopRequested;
    buffer.bytesRead = &bytesRead;
    buffer.mapFrom = options.mapFrom;
    buffer.keepRestarts = options.restartPoints != nullptr;
    buffer.restartEvery = options.restartEvery;
    buffer.mapWindow =
        std::min(kMappedTogether / workers, partSize + static_cast<qint64>(buffer.blockSize));
    std::unique_lock<std::mutex> lock(mutex);
    for (;;) {
        std::optional<Part> part = takePart(lock);
        if (!part)
            break;
        const Busy busy(busyWorkers);
        lock.unlock();
        if (part->opens) {
            const bool goOn = workRun(*part, buffer);
            lock.lock();
            if (!goOn)
                break;
            continue;
        }
        Outcome outcome;
        if (!part->afterDamage)
            filterOnePart(*part, buffer, outcome, outcome.rows);
        if (outcome.stopped) {
            lock.lock();
            break;
        }
        outcome.rows.shrinkToFit();
        outcome.bytes = (part->end < 0 ? part->source->size() : part->end) - part->begin;
        rowsFound += outcome.rows.count();
        countRead(buffer, outcome.bytes);
        // The file closes once its last part is done, outside the lock.
        part->source.reset();
        lock.lock();
        if (stopping)
            break;
        store(*part, std::move(outcome));
    }
    // The last results go to the results' thread now rather than at its next look.
    offerResults(true);
    lock.unlock();
    workChanged.notify_all();
}

bool FilterRun::Pool::publish(HeldFiles& held) {
    const auto now = std::chrono::steady_clock::now();
    const bool handNow = held.segment.files > 0 && now - held.began >= kLongestHeldFiles;
    if (handNow)
        held.segment.rows.shrinkToFit();
    const std::lock_guard<std::mutex> lock(mutex);
    if (stopping)
        return false;
    if (handNow)
        handOverHeld(held, held.start + held.segment.files);
    if (held.segment.files == 0) {
        // The open that begins now is that of the first file held next.
        held.began = now;
        return true;
    }
    held.publishedAt = now;
    published.push_back(&held);
    return true;
}

bool FilterRun::Pool::takeBack(HeldFiles& held) {
    const std::lock_guard<std::mutex> lock(mutex);
    // Never left published once the worker goes on, stopping or not: the
    // results' thread may touch the files only while the worker opens.
    const auto at = std::find(published.begin(), published.end(), &held);
    if (at != published.end())
        published.erase(at);
    return !stopping;
}

bool FilterRun::Pool::handOver(HeldFiles& held, int next, const Part* alone,
                               Outcome* aloneOutcome) {
    held.segment.rows.shrinkToFit();
    const std::lock_guard<std::mutex> lock(mutex);
    if (stopping)
        return false;
    handOverHeld(held, next);
    if (alone != nullptr)
        store(*alone, std::move(*aloneOutcome));
    return true;
}

void FilterRun::Pool::handOverHeld(HeldFiles& held, int next) {
    if (held.segment.files > 0) {
        Part first;
        first.file = held.start;
        store(first, std::move(held.segment));
    }
    held.segment = Outcome();
    held.segment.files = 0;
    held.start = next;
    held.began = std::chrono::steady_clock::now();
}

bool FilterRun::Pool::takeOverHeld(std::chrono::steady_clock::time_point now) {
    for (auto at = published.begin(); at != published.end(); ++at) {
        HeldFiles& held = **at;
        if (held.start != firstSlot || now - held.publishedAt < kLongestHeldFiles)
            continue;
        // Rare (an open that hangs): the storage is shrunk here, under the lock.
        held.segment.rows.shrinkToFit();
        handOverHeld(held, held.start + held.segment.files);
        // The worker's next file, should its open come back, is the first
        // it holds; its open began when the files were published.
        held.began = held.publishedAt;
        published.erase(at);
        return true;
    }
    return false;
}

bool FilterRun::Pool::workRun(const Part& run, ReadBuffer& buffer) {
    HeldFiles held;
    held.segment.files = 0;
    held.start = run.file;
    held.began = std::chrono::steady_clock::now();
    const int end = run.file + run.files;
    qint64 bytesRead = 0;
    int at = run.file;
    // Until the files read are handed over, also when the run stops.
    const Reading reading(*this);
    try {
        for (; at < end; ++at) {
            if (stopRequested.load())
                return handOverWhenKeeping(held, at);
            if (bytesRead >= runBytes) {
                // The rest of the run goes back, for whichever worker is free.
                held.segment.rows.shrinkToFit();
                {
                    const std::lock_guard<std::mutex> lock(mutex);
                    if (stopping)
                        return false;
                    handOverHeld(held, at);
                    returned.insert(
                        std::upper_bound(returned.begin(), returned.end(), std::make_pair(at, end)),
                        std::make_pair(at, end));
                }
                workChanged.notify_one();
                return true;
            }
            // The next file may not answer (a share that hangs): the files
            // read before it are not held back behind its open.
            if (!publish(held))
                return false;
            Part part;
            part.file = at;
            part.opens = true;
            Outcome outcome;
            const bool opened = openFile(part, outcome);
            if (!takeBack(held))
                return false;
            if (!opened) {
                // Fails alone, in its place, after the files before it.
                if (!handOver(held, at + 1, &part, &outcome))
                    return false;
                continue;
            }
            const qint64 size = part.source->size();
            bytesRead += size;
            if (part.end >= 0) {
                // Cut into parts: the files before it go now, and its first part
                // is read like any other.
                filterOnePart(part, buffer, outcome, outcome.rows);
                if (outcome.stopped)
                    return handOverWhenKeeping(held, at);
                outcome.rows.shrinkToFit();
                outcome.bytes = part.end - part.begin;
                rowsFound += outcome.rows.count();
                countRead(buffer, outcome.bytes);
                part.source.reset();
                if (!handOver(held, at + 1, &part, &outcome))
                    return false;
                continue;
            }
            // The rows of the files held before this file's (none once it has
            // handed rows over, and the files before with them).
            qsizetype before = filterOnePart(part, buffer, outcome, held.segment.rows, &held);
            if (outcome.stopped)
                return handOverWhenKeeping(held, at);
            if (outcome.kind == FileFailure::NoRoom && before > 0) {
                // The storage the rows share found no room to grow: the files
                // before go as they are, and this one is read again on its own,
                // where it finds the room it would find alone.
                if (!handOver(held, at))
                    return false;
                before = 0;
                outcome = Outcome();
                part.source->failed.store(false);
                before = filterOnePart(part, buffer, outcome, held.segment.rows, &held);
            }
            part.source.reset();
            countRead(buffer, size);
            if (outcome.failed) {
                outcome.bytes = size;
                if (!handOver(held, at + 1, &part, &outcome))
                    return false;
                continue;
            }
            rowsFound += held.segment.rows.count() - before;
            held.segment.bytes += size;
            ++held.segment.files;
            if (before == 0 && !held.segment.rows.isEmpty()) {
                // Room for the bytes of the rows of the rest of the run, as
                // address space only: they are then never moved as they grow.
                // Where there is no such room, they grow as they come. (Their
                // ends, an eighth of the bytes or less, grow as they come: room
                // kept for them would stay with the rows of a run.)
                try {
                    held.segment.rows.reserve(0, static_cast<size_t>(runBytes));
                } catch (const raw_memory::RowStorageFull&) {
                } catch (const std::bad_alloc&) {
                }
            }
        }
        return handOver(held, end);
    } catch (const std::exception& error) {
        // What stops the worker here (no memory for the bookkeeping of the
        // files, say) ends the run at this file. The files held are those it
        // counts, and no more: those go as they are.
        const std::lock_guard<std::mutex> lock(mutex);
        const auto left = std::find(published.begin(), published.end(), &held);
        if (left != published.end())
            published.erase(left);
        if (stopping)
            return false;
        at = std::min(at, end - 1);
        handOverHeld(held, at);
        failAt(at, cannotGoOn(error, paths.at(at)));
        return true;
    }
}

void FilterRun::Pool::takeFinished(std::vector<Finished>& into) {
    constexpr size_t kMost = 4 * kBatchFiles;
    // Room first: a part taken is the results' thread's.
    into.reserve(kMost);
    while (!slots.empty() && into.size() < kMost && firstSlot < failedAt) {
        FileSlot& file = slots.front();
        if (file.outcomes.size() <= static_cast<size_t>(file.taken))
            break;
        Outcome& outcome = file.outcomes[static_cast<size_t>(file.taken)];
        // The rows the part the results wait for has handed over so far.
        if (!outcome.pieces.empty()) {
            into.reserve(into.size() + outcome.pieces.size());
            for (ResultRows& rows : outcome.pieces) {
                Finished& piece = into.emplace_back();
                piece.file = firstSlot;
                piece.piece = true;
                piece.outcome.rows = std::move(rows);
            }
            outcome.pieces.clear();
        }
        if (file.parts == 0 || !outcome.ready)
            break;
        ++file.taken;
        file.bytesOut -= outcome.bytes;
        bytesOut -= outcome.bytes;
        bytesDone -= outcome.bytes;
        const bool last = file.taken == file.parts;
        const int files = outcome.files;
        into.push_back({firstSlot, last, false, std::move(outcome)});
        if (last) {
            for (int i = 0; i < files; ++i)
                slots.pop_front();
            firstSlot += files;
            filesDone -= files;
        }
    }
}

// What the results' thread holds of the run: the results of a batch not yet
// returned, and how the file whose parts are being taken fares.
struct FilterRun::Taken {
    std::vector<Pool::Finished> finished;
    std::deque<FileFilterResult> ready;
    // The file being taken part by part has failed: the rows of its later
    // parts are not its own.
    bool failing = false;
    FileFailure failingKind = FileFailure::None;
    QString failingWith;
    int failingFile = 0;
    // Rows of the file being taken given in partial results.
    qsizetype fileRows = 0;
    // The lines of the parts of that file taken whole: its next part's rows
    // are numbered from its own first line, and on from these in the file.
    quint64 fileLines = 0;
    // The parts of that file still to come whose text a part before read.
    int partsReadOn = 0;
    // The restart points of the parts of that file taken so far, numbered in
    // the file, and the length of those parts' text while it is known.
    FileRestarts fileRestarts;
    qint64 fileText = 0;
    bool fileTextKnown = true;
    bool fileSplit = false;
    std::atomic<qsizetype>* rowsFound = nullptr;
    const Pool* pool = nullptr;

    // Turns the parts and pieces taken, in order, into results: the rows of
    // each as soon as they come, a file's end (with its last rows, or its
    // failure after the rows before its damage) once its last part comes.
    // Each part gives one result or none; room for it comes first, so that
    // a part is taken again, as it was, after no memory was found.
    void gather() {
        size_t done = 0;
        try {
            for (; done < finished.size(); ++done) {
                Pool::Finished& part = finished[done];
                Pool::Outcome& outcome = part.outcome;
                // A part whose text the part before read as its own gives
                // nothing: its start was no block's.
                const bool readOn = partsReadOn > 0;
                if (readOn && !part.piece) {
                    --partsReadOn;
                    outcome.failed = false;
                    outcome.split = false;
                    outcome.lines = 0;
                    outcome.readsOn = 0;
                }
                const bool fails = !failing && !readOn && outcome.failed;
                // The rows before damage stay; a file that fails otherwise
                // gives none, also of its parts before.
                const bool keep = !failing && !readOn &&
                                  (!outcome.failed || outcome.kind == FileFailure::Damaged);
                const bool ends = part.lastOfFile;
                FileFilterResult* result = nullptr;
                if (ends || (keep && !outcome.rows.isEmpty()))
                    result = &ready.emplace_back();
                if (fails) {
                    failing = true;
                    failingKind = outcome.kind;
                    failingWith = outcome.failure;
                    failingFile = part.file;
                    if (!keep) {
                        rowsFound->fetch_sub(fileRows);
                        fileRows = 0;
                    }
                }
                if (!keep)
                    rowsFound->fetch_sub(outcome.rows.count());
                if (keep)
                    outcome.rows.offsetLines(fileLines);
                if (!part.piece && outcome.split)
                    gatherRestarts(outcome, keep);
                if (!part.piece) {
                    fileLines += outcome.lines;
                    partsReadOn += outcome.readsOn;
                }
                if (ends) {
                    partsReadOn = 0;
                    if (fileSplit && (!failing || failingKind == FileFailure::Damaged))
                        pool->keepRestarts(pool->paths.at(part.file), fileRestarts.size,
                                           std::move(fileRestarts.points));
                    fileLines = 0;
                    forgetRestarts();
                }
                if (result == nullptr)
                    continue;
                result->index = part.file;
                if (keep)
                    result->rows = std::move(outcome.rows);
                if (!ends) {
                    result->files = 0;
                    result->partial = true;
                    fileRows += result->rows.count();
                    continue;
                }
                result->files = failing ? 1 : outcome.files;
                if (failing)
                    endFailing(*result);
                fileRows = 0;
            }
        } catch (...) {
            finished.erase(finished.begin(), finished.begin() + static_cast<ptrdiff_t>(done));
            throw;
        }
        finished.clear();
    }

    // Adds the restart points of a part of the file being taken, numbered
    // from its own first line and text, to the file's.
    void gatherRestarts(Pool::Outcome& outcome, bool keep) {
        fileSplit = true;
        fileRestarts.size = outcome.fileSize;
        if (keep && fileTextKnown) {
            for (LineRestart& restart : outcome.restarts) {
                restart.point.text += fileText;
                restart.lineOffset += fileText;
                restart.line += fileLines;
                fileRestarts.points.push_back(std::move(restart));
            }
        }
        // Past a part whose text's length is not known, the text offsets of
        // the later parts are not known either.
        if (outcome.textLength < 0)
            fileTextKnown = false;
        else
            fileText += outcome.textLength;
        outcome.restarts.clear();
    }
    void forgetRestarts() {
        fileRestarts = {};
        fileText = 0;
        fileTextKnown = true;
        fileSplit = false;
    }

    // The end of the failing file, which `result` reports.
    void endFailing(FileFilterResult& result) {
        result.failed = true;
        result.kind = failingKind;
        result.failure = std::move(failingWith);
        failing = false;
        failingKind = FileFailure::None;
        failingWith.clear();
    }

    void clear() {
        finished.clear();
        ready.clear();
        failing = false;
        failingKind = FileFailure::None;
        failingWith.clear();
        fileRows = 0;
        fileLines = 0;
        partsReadOn = 0;
        forgetRestarts();
    }
};

FilterRun::FilterRun(const FilterRule& rule, QStringList paths, FilterRunOptions options)
    : m_pool(std::make_shared<Pool>(rule, std::move(paths), std::move(options))),
      m_workers(std::make_shared<Workers>()),
      m_taken(std::make_unique<Taken>()) {
    m_taken->rowsFound = &m_pool->rowsFound;
    m_taken->pool = m_pool.get();
    const int threads = workerCount(m_pool->options);
    try {
        for (int i = 0; i < threads; ++i) {
            {
                const std::lock_guard<std::mutex> lock(m_workers->mutex);
                ++m_workers->running;
            }
            try {
                std::thread([pool = m_pool, workers = m_workers]() mutable {
                    pool->work();
                    pool.reset();
                    workers->leave();
                }).detach();
            } catch (...) {
                m_workers->leave();
                throw;
            }
        }
    } catch (...) {
        m_pool->stop();
        m_workers->waitForAll(kStopGrace);
        throw;
    }
}

FilterRun::~FilterRun() {
    const bool finished = atEnd() && !isCancelled();
    m_pool->stop();
    m_taken->clear();
    // After the last result no worker can be in a read: they are all leaving.
    // Otherwise a worker stuck in a read is left to end on its own.
    if (finished)
        m_workers->waitForAll();
    else
        m_workers->waitForAll(kStopGrace);
}

void FilterRun::cancel() {
    m_pool->stop();
    m_taken->clear();
}

bool FilterRun::isCancelled() const {
    const std::lock_guard<std::mutex> lock(m_pool->mutex);
    return m_pool->stopping;
}

std::optional<FileFilterResult> FilterRun::next(std::chrono::milliseconds timeout) {
    Pool& pool = *m_pool;
    Taken& taken = *m_taken;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        if (pool.stopRequested.load())
            return std::nullopt;
        if (!taken.ready.empty()) {
            FileFilterResult result = std::move(taken.ready.front());
            taken.ready.pop_front();
            pool.filesDelivered += result.files;
            return result;
        }
        if (pool.filesDelivered.load() >= pool.paths.size())
            return std::nullopt;
        std::optional<FileFilterResult> failure;
        {
            std::unique_lock<std::mutex> lock(pool.mutex);
            for (;;) {
                if (pool.stopping)
                    return std::nullopt;
                pool.takeFinished(taken.finished);
                if (!taken.finished.empty())
                    break;
                if (pool.firstSlot >= pool.failedAt) {
                    // Every file before the one the run ends at has been taken.
                    failure.emplace();
                    failure->index = pool.failedAt;
                    failure->failed = true;
                    failure->kind = FileFailure::NoRoom;
                    failure->failure = pool.failedWith;
                    break;
                }
                const auto now = std::chrono::steady_clock::now();
                // Files a worker has left while its open of the next hangs.
                if (pool.takeOverHeld(now))
                    continue;
                if (now >= deadline)
                    return std::nullopt;
                // The workers wake this thread for a batch; what is ready in
                // smaller amounts is taken after a short while.
                pool.resultsWaiting = true;
                pool.partDone.wait_until(lock, std::min(deadline, now + kBatchWait));
                pool.resultsWaiting = false;
            }
        }
        if (failure) {
            // The run ends here: the workers stop, and what they found after
            // the file goes.
            pool.stop();
            taken.clear();
            pool.filesDelivered += failure->files;
            return failure;
        }
        // Room in the window for the workers.
        pool.workChanged.notify_all();
        taken.gather();
    }
}

std::deque<FileFilterResult> FilterRun::stopAndTakeFound() {
    Pool& pool = *m_pool;
    Taken& taken = *m_taken;
    {
        // The workers reading a part stop at their next block and hand over
        // the rows of the whole lines they have read; one stuck in a read is
        // not waited for long.
        std::unique_lock<std::mutex> lock(pool.mutex);
        if (!pool.stopping) {
            pool.collecting = true;
            pool.stopRequested.store(true);
            pool.readerLeft.wait_for(lock, kLastPiecesWait,
                                     [&] { return pool.reading == 0 || pool.stopping; });
        }
    }
    {
        const std::lock_guard<std::mutex> lock(pool.mutex);
        if (!pool.stopping) {
            // What is ready in order, and the files a worker holds while its
            // open of the next one hangs.
            const auto late = std::chrono::steady_clock::now() + kLongestHeldFiles;
            for (;;) {
                const size_t had = taken.finished.size();
                try {
                    pool.takeFinished(taken.finished);
                } catch (const std::bad_alloc&) {
                    break;
                }
                if (!pool.takeOverHeld(late) && taken.finished.size() == had)
                    break;
            }
        }
    }
    pool.stop();
    std::deque<FileFilterResult> found;
    try {
        taken.gather();
        if (taken.failing) {
            // Known to have failed: its report, in its place.
            FileFilterResult& result = taken.ready.emplace_back();
            result.index = taken.failingFile;
            taken.endFailing(result);
        }
    } catch (const std::bad_alloc&) {
        // What was gathered before goes as it is.
    }
    found.swap(taken.ready);
    taken.clear();
    for (const FileFilterResult& result : found)
        pool.filesDelivered += result.files;
    return found;
}

bool FilterRun::atEnd() const {
    if (m_pool->filesDelivered.load() >= m_pool->paths.size())
        return true;
    const std::lock_guard<std::mutex> lock(m_pool->mutex);
    return m_pool->stopping;
}

int FilterRun::fileCount() const {
    return static_cast<int>(m_pool->paths.size());
}

int FilterRun::filesDelivered() const {
    return m_pool->filesDelivered.load();
}

qsizetype FilterRun::rowsFound() const {
    return m_pool->rowsFound.load();
}

double FilterRun::shareRead() const {
    const Pool& pool = *m_pool;
    const qint64 read = pool.bytesRead.load();
    const qint64 opened = pool.bytesOpened.load();
    const int files = pool.filesOpened.load();
    const auto all = static_cast<double>(pool.paths.size());
    if (opened <= 0 || files <= 0) {
        // No bytes known yet (or only empty files): the files taken tell.
        return all > 0 ? pool.filesDelivered.load() / all : 0.0;
    }
    const double total = static_cast<double>(opened) * std::max(1.0, all / files);
    return std::clamp(static_cast<double>(read) / total, 0.0, 1.0);
}

}  // namespace strandel
