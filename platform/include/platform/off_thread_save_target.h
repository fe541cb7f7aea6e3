#pragma once

#include "platform/platform.h"

#include <QIODevice>
#include <QString>

#include <functional>
#include <memory>
#include <vector>

namespace strandel {

class SaveTarget;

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
// Each call waits for the one before it, so a write that fails is reported by
// that write, as SaveTarget reports it.
class OffThreadSaveTarget final : public QIODevice {
public:
    OffThreadSaveTarget(QString path, EventLoop& waiting);
    ~OffThreadSaveTarget() override;
    OffThreadSaveTarget(const OffThreadSaveTarget&) = delete;
    OffThreadSaveTarget& operator=(const OffThreadSaveTarget&) = delete;

    // As SaveTarget's; a throw from the yield leaves them with the call under
    // way on the worker.
    bool begin();
    bool commit();
    bool discard();

    QString restoreError() const { return m_restoreError; }
    QString keptCopy() const { return m_keptCopy; }

    bool isSequential() const override { return true; }

    struct Worker;

protected:
    qint64 readData(char* data, qint64 maxSize) override;
    qint64 writeData(const char* data, qint64 size) override;

private:
    // Runs `call` on the worker and waits for its answer, yielding meanwhile.
    bool run(std::function<bool(SaveTarget&)> call);

    EventLoop& m_waiting;
    std::shared_ptr<Worker> m_worker;
    std::shared_ptr<std::vector<char>> m_buffer;  // the bytes of the last write
    QString m_restoreError;
    QString m_keptCopy;
};

// Waits until every save target given up while its worker was busy has
// finished with the file system: the new file removed, or the old content put
// back. The program calls it on its way out, after the window has gone, so a
// close or a signal during a save never leaves a half-written target behind.
// `waiting` is told once, with the paths, when that takes more than a moment.
void finishAbandonedSaves(const std::function<void(const QStringList& paths)>& waiting = {});

}  // namespace strandel
