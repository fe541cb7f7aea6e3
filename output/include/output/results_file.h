#pragma once

#include "platform/off_thread_save_target.h"
#include "platform/platform.h"
#include "results/result_rows.h"

#include <QString>

#include <memory>

class QIODevice;

namespace strandel {

// Writes every row, in order, as its bytes exactly as held followed by CR LF,
// to `device`, through a large buffer. Yields to the event loop once per row
// (the loop decides how often it really yields). Throws Failure, naming `name`
// and the cause, at the first write that fails; nothing is written after it.
void writeResultRows(const ResultRows& rows, QIODevice& device, EventLoop& eventLoop,
                     const QString& name);

// The results file, written so that a failure never costs the user the file
// that was there before (SaveTarget: a complete new file replaces the target,
// or, for a file with several names or in a folder the user cannot write,
// the target is rewritten with its old content kept aside until the new one
// is complete). The replacement keeps the old file's metadata; a link is
// followed and its target saved. A character device (such as /dev/null) is
// written directly. Any other target that is not a regular file or a new name
// (a folder, a pipe, a socket, a block device), a link that loops and a file
// the user may not write are refused.
//
// Each step throws Failure, naming the path and the system's cause. After a
// failed step the later steps are not to be taken: the old file is as it was
// (or no file remains where there was none), and the description says where
// the old content is kept in the rare case it could not be put back.
// Destroying the writer discards whatever was not committed.
//
// The save that began last wins. A save yields while it writes, and another
// save to the same path can run to its end inside such a yield; the earlier
// one would then replace the later one's file when it goes on. So a writer
// that opens makes every earlier writer of the same path still at work (its
// commit not yet finished) give up (its new file removed, or the old content
// put back); those write nothing more, commit nothing and say so
// (superseded()). The target of the new writer then begins only once the
// workers of the earlier ones have done everything asked of them, including
// one whose writer Escape or a close cut off (OffThreadSaveTarget). Writers
// live on the window's thread.
//
// The file calls run off the caller's thread (OffThreadSaveTarget): each step
// waits for them yielding to `eventLoop`, and what a yield throws (Escape, the
// end of the program) ends the step at once, the writer's target finishing on
// its own and then putting back what was not committed.
class ResultsFileWriter {
public:
    ResultsFileWriter(QString path, EventLoop& eventLoop);
    ~ResultsFileWriter();
    ResultsFileWriter(const ResultsFileWriter&) = delete;
    ResultsFileWriter& operator=(const ResultsFileWriter&) = delete;

    // Makes earlier writers of the same path give up, examines the target
    // and opens what the rows are written to.
    void open();
    // Writes every row followed by CR LF; stops at the yield after which the
    // writer was superseded.
    void write(const ResultRows& rows);
    // Puts the written file in the target's place; nothing when superseded.
    void commit();
    // True once a later save to the same path has taken this one's place:
    // what was written is given up, and the file holds what the later save
    // leaves there.
    bool superseded() const { return m_superseded; }

private:
    [[noreturn]] void fail(const QString& cause) const;
    // Puts the old content back and fails with `cause` and how that went.
    [[noreturn]] void discardAndFail(const QString& cause);
    // Gives up for a later writer of the same path, without waiting for it.
    void supersede();

    QString m_path;
    QString m_key;  // the path made absolute, which tells writers of one file
    EventLoop& m_eventLoop;
    std::unique_ptr<OffThreadSaveTarget> m_target;
    bool m_open = false;
    bool m_superseded = false;
};

}  // namespace strandel
