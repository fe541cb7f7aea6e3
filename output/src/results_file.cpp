#include "output/results_file.h"

#include "common/failure.h"

#include <QDir>
#include <QIODevice>

#include <algorithm>
#include <vector>

namespace strandel {

namespace {

// Rows are gathered into blocks of this size, so a million short rows take a
// few hundred writes rather than two million.
constexpr size_t kBlockBytes = 1 << 20;

void writeBlock(QIODevice& device, const std::vector<char>& block, const QString& name) {
    if (block.empty())
        return;
    const auto size = static_cast<qint64>(block.size());
    if (device.write(block.data(), size) != size)
        throw Failure(QStringLiteral("The results could not be written to %1: %2")
                          .arg(name, device.errorString()));
}

}  // namespace

void writeResultRows(const ResultRows& rows, QIODevice& device, EventLoop& eventLoop,
                     const QString& name) {
    std::vector<char> block;
    block.reserve(kBlockBytes + 2);
    for (qsizetype i = 0; i < rows.count(); ++i) {
        eventLoop.yieldIfDue();
        const ResultRows::Row pinned = rows.row(i);
        const std::string_view row = pinned.text;
        if (block.size() + row.size() + 2 > kBlockBytes) {
            writeBlock(device, block, name);
            block.clear();
        }
        if (row.size() + 2 > kBlockBytes) {
            // A row longer than a block goes out on its own.
            const auto size = static_cast<qint64>(row.size());
            if (device.write(row.data(), size) != size)
                throw Failure(QStringLiteral("The results could not be written to %1: %2")
                                  .arg(name, device.errorString()));
        } else {
            block.insert(block.end(), row.begin(), row.end());
        }
        block.push_back('\r');
        block.push_back('\n');
    }
    writeBlock(device, block, name);
}

namespace {

// The writers that have opened their target and not yet committed, on the
// window's thread, in the order they opened.
std::vector<ResultsFileWriter*>& writersAtWork() {
    static std::vector<ResultsFileWriter*> writers;
    return writers;
}

void forget(ResultsFileWriter* writer) {
    std::vector<ResultsFileWriter*>& writers = writersAtWork();
    writers.erase(std::remove(writers.begin(), writers.end(), writer), writers.end());
}

// Thrown out of a yield of a writer that a later one superseded.
struct Superseded {};

// The caller's event loop; after each yield, stops a writer that was
// superseded meanwhile.
class SupersedableLoop final : public EventLoop {
public:
    SupersedableLoop(EventLoop& inner, const bool& superseded)
        : m_inner(inner), m_superseded(superseded) {}

    void yieldIfDue() override {
        m_inner.yieldIfDue();
        if (m_superseded)
            throw Superseded();
    }
    bool isYieldDue() override { return m_inner.isYieldDue(); }

private:
    EventLoop& m_inner;
    const bool& m_superseded;
};

}  // namespace

ResultsFileWriter::ResultsFileWriter(QString path, EventLoop& eventLoop)
    : m_path(std::move(path)),
      m_key(QDir::cleanPath(QDir::current().absoluteFilePath(m_path))),
      m_eventLoop(eventLoop),
      m_target(std::make_unique<OffThreadSaveTarget>(m_path, eventLoop)) {}

// The target discards what was not committed: it removes the new file, or puts
// the old content back.
ResultsFileWriter::~ResultsFileWriter() {
    forget(this);
}

void ResultsFileWriter::supersede() {
    m_superseded = true;
    forget(this);
    // Without waiting: the later save's target waits, off this thread, until
    // this one's worker has done what was asked of it and given this up.
    m_target->giveUp();
}

void ResultsFileWriter::fail(const QString& cause) const {
    throw Failure(QStringLiteral("The results could not be saved to %1: %2").arg(m_path, cause));
}

namespace {

// The rare case that deserves a word: the old content is safe, but elsewhere.
QString notPutBack(const OffThreadSaveTarget& target) {
    return QStringLiteral("; its old content could not be put back (%1) and is kept in %2")
        .arg(target.restoreError(), target.keptCopy());
}

}  // namespace

void ResultsFileWriter::discardAndFail(const QString& cause) {
    QString description =
        QStringLiteral("The results could not be saved to %1: %2").arg(m_path, cause);
    if (!m_target->discard())
        description += notPutBack(*m_target);
    throw Failure(description);
}

void ResultsFileWriter::open() {
    // Earlier saves of this path give up before the target is examined, so
    // that a file one of them rewrites in place holds its old content again
    // (the target's begin waits for that). This writer counts as at work from
    // here on: a later one that opens while this one waits for its target to
    // begin supersedes it as well.
    const std::vector<ResultsFileWriter*> writers = writersAtWork();
    writersAtWork().push_back(this);
    for (ResultsFileWriter* earlier : writers) {
        if (earlier->m_key == m_key)
            earlier->supersede();
    }
    const bool begun = m_target->begin();
    if (m_superseded)
        return;  // a later save gave up what this one began
    if (!begun) {
        forget(this);
        if (m_target->earlierSaveNotPutBack())
            fail(m_target->errorString() + notPutBack(*m_target));
        fail(m_target->errorString());
    }
    m_open = true;
}

void ResultsFileWriter::write(const ResultRows& rows) {
    if (m_superseded)
        return;
    if (!m_open)
        fail(QStringLiteral("the file is not open"));
    SupersedableLoop loop(m_eventLoop, m_superseded);
    try {
        writeResultRows(rows, *m_target, loop, m_path);
    } catch (const Superseded&) {
        // The later writer has already given up what this one wrote.
    } catch (const Failure& failure) {
        if (m_superseded)
            return;  // its target was closed when a later save took its place
        if (!m_target->discard())
            throw Failure(failure.description() + notPutBack(*m_target));
        throw;
    } catch (...) {
        m_target->discard();
        throw;
    }
}

void ResultsFileWriter::commit() {
    if (m_superseded)
        return;
    if (!m_open)
        fail(QStringLiteral("the file is not open"));
    // At work until the commit has finished: a save that begins meanwhile
    // supersedes this one and waits for it, so this file never lands over
    // the later one's.
    const bool committed = m_target->commit();
    if (m_superseded)
        return;  // the later save's content follows
    forget(this);
    if (!committed)
        discardAndFail(m_target->errorString());
}

}  // namespace strandel
