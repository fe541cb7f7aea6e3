#pragma once

#include "filter/result_rows.h"
#include "platform/platform.h"

#include <QString>

#include <memory>

class QIODevice;
class QFileDevice;

namespace strandel {

// Writes every row, in order, as its bytes exactly as held followed by CR LF,
// to `device`, through a large buffer. Yields to the event loop once per row
// (the loop decides how often it really yields). Throws Failure, naming `name`
// and the cause, at the first write that fails; nothing is written after it.
void writeResultRows(const ResultRows& rows, QIODevice& device, EventLoop& eventLoop,
                     const QString& name);

// The results file, written so that a failure never costs the user the file
// that was there before. The rows go to a temporary file beside the target,
// which replaces the target only when every row was written (commit). Until
// then, and whenever a step fails, the old file stays as it was, or no file
// remains where there was none. The replacement keeps the old file's
// permissions, owner and group where the system allows it; a link is followed
// and its target replaced.
//
// A character device (such as /dev/null) cannot be replaced and is written
// directly. Any other target that is not a regular file or a new name (a
// folder, a pipe, a socket, a block device) is refused.
//
// Each step throws Failure, naming the path and the cause. After a failed step
// the later steps are not to be taken; destroying the writer discards
// whatever was not committed.
class ResultsFileWriter {
public:
    explicit ResultsFileWriter(QString path);
    ~ResultsFileWriter();
    ResultsFileWriter(const ResultsFileWriter&) = delete;
    ResultsFileWriter& operator=(const ResultsFileWriter&) = delete;

    // Creates the temporary file (or opens the device).
    void open();
    // Writes every row followed by CR LF.
    void write(const ResultRows& rows, EventLoop& eventLoop);
    // Puts the written file in the target's place.
    void commit();

private:
    [[noreturn]] void fail(const QString& cause) const;

    QString m_path;
    std::unique_ptr<QFileDevice> m_file;
    bool m_direct = false;
};

}  // namespace strandel
