#pragma once

#include "platform/platform.h"

#include <QIODevice>
#include <QList>
#include <QString>

#include <functional>
#include <memory>
#include <vector>

namespace strandel {

class SaveTarget;

// The steps of a save's worker, as a gate (setSaveWorkerGate) sees them.
enum class SaveWorkerStep {
    WaitForEarlierSave,  // begin() waits for an earlier save of the same path
    Begin,
    Write,
    Commit,
    Discard,  // asked for, given up, or at the end of a target not committed
};

// A SaveTarget whose file calls run on a worker thread of its own, one after
// another, while the calling (window) thread waits in short slices and yields
// to an event loop between them: a target on a mount that stopped answering
// keeps neither the window, nor Escape, nor a close waiting.
//
// Whatever a yield throws (Escape, the end of the program) leaves the wait at
// once and goes on to the caller; the call itself still runs on the worker,
// and so does everything asked of the target afterwards, in order. Destroying
// this object never waits: the worker discards what was not committed (the new
// file removed, or the old content put back) as soon as the file system lets
// it, then ends. finishAbandonedSaves() waits for that.
//
// The saves of one path keep the order in which they began, whatever became
// of the objects that began them: begin() waits, on the worker, until every
// earlier save of the same path has finished the calls asked of it, the
// discard of one given up or cut off included. So an earlier save never writes
// over, puts back its old content over, or renames over a later one.
//
// Each call waits for the one before it, so a write that fails is reported by
// that write, as SaveTarget reports it.
class OffThreadSaveTarget final : public QIODevice {
public:
    OffThreadSaveTarget(QString path, EventLoop& waiting);
    ~OffThreadSaveTarget() override;
    OffThreadSaveTarget(const OffThreadSaveTarget&) = delete;
    OffThreadSaveTarget& operator=(const OffThreadSaveTarget&) = delete;

    // As SaveTarget's; a throw from the yield leaves them with the call under
    // way on the worker. begin() also fails, before the target is examined,
    // when an earlier save of the path was given up (giveUp(), or cut off by
    // a throw from the yield, or destroyed) and its old content could not be
    // put back, which nobody has reported yet: earlierSaveNotPutBack() then
    // says so, and restoreError() and keptCopy() tell that save's cause and
    // copy.
    bool begin();
    bool commit();
    bool discard();
    // Gives up what was written without waiting: the worker discards it after
    // the calls already asked of it, and nothing more is asked of it (the
    // device closes, later calls fail or do nothing). Should the old content
    // not go back, the next save of the same path says so (begin()).
    void giveUp();

    QString restoreError() const { return m_restoreError; }
    QString keptCopy() const { return m_keptCopy; }
    bool earlierSaveNotPutBack() const { return m_earlierNotPutBack; }

    bool isSequential() const override { return true; }

    struct Worker;

protected:
    qint64 readData(char* data, qint64 maxSize) override;
    qint64 writeData(const char* data, qint64 size) override;

private:
    // Runs `call` on the worker and waits for its answer, yielding meanwhile.
    bool run(SaveWorkerStep step, std::function<bool(SaveTarget&)> call);

    EventLoop& m_waiting;
    std::shared_ptr<Worker> m_worker;
    std::shared_ptr<std::vector<char>> m_buffer;  // the bytes of the last write
    QString m_restoreError;
    QString m_keptCopy;
    bool m_earlierNotPutBack = false;
    bool m_givenUp = false;
};

// A save whose worker the program's end waits for.
struct UnfinishedSave {
    QString path;
    // True while it puts its new content in place (the final flush and
    // rename, which then completes the save); false while it gives up what it
    // wrote (the new file removed, or the old content put back).
    bool committing = false;
};

// Waits until every save target given up while its worker was busy has
// finished with the file system: its commit done, or the new file removed, or
// the old content put back. The program calls it on its way out, after the
// window has gone, so a close or a signal during a save never leaves a
// half-written target behind. `waiting` is told once, with those saves, when
// that takes more than a moment.
void finishAbandonedSaves(
    const std::function<void(const QList<UnfinishedSave>& saves)>& waiting = {});

// For tests: `gate` runs on the worker of each save target made afterwards,
// with the target's path, before each of its steps, so that a test can hold a
// step as a file system that stopped answering holds a call. Empty, the
// default, runs nothing.
void setSaveWorkerGate(std::function<void(const QString& path, SaveWorkerStep step)> gate);

}  // namespace strandel
