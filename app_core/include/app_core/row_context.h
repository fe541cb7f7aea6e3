#pragma once

// The lines of a source file around one result row, for the window that shows
// a row in its context; no widgets.
//
// How a line is found. A plain file is searched for line ends from the start
// with countByte() over large reads; the search notes checkpoints (a line's
// number and the offset it starts at, about every MiB, at most a few thousand
// a file) in an index kept per file, so that a later request in the same file
// starts from the checkpoint nearest before its line. The index of a file is
// dropped once the file's size or modification time differ from those it was
// made with. A compressed file is decompressed (DecompressingReader), its
// text searched the same way and its checkpoints noted as text offsets. Where
// the run that found the row kept restart points for the file as it is now
// (setRestartPoints()), the line each one was kept with is a checkpoint too,
// and the text is decompressed from the point nearest before the place
// wanted; otherwise from the start of the text (a single zstd frame, a
// single-block xz stream, a file the run did not read whole), so that
// reaching a line deep in the file decompresses all the text before it once
// (the checkpoints spare the counting after that, not the decompression). The last few MiB of text
// decompressed are kept, so that loading the lines just before or after those shown seldom starts
// over.
//
// Work is done on a thread of its own, one job at a time; the results come
// back to the owner's thread through queued calls. A job is let go of at once
// (a newer request, cancel(), the model's end) and never waited for: a job
// stuck in a read that hangs finishes on its own later, and what it finds is
// dropped. Only the lines shown are held (at most kMostHeldLines, each cut
// after kMostShownBytes), with the index and the decompressed text kept.

#include "filter/line_filter.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>
#include <QtGlobal>

#include <memory>

namespace strandel {

// The row to show: its file, its line (from 1), its bytes as the row holds
// them (to check that the line still holds them) and the run's rule (to mark
// its text).
struct ContextRequest {
    QString path;
    quint64 line = 0;
    QByteArray rowText;
    FilterRule rule;
};

// A span of a shown line's text: where it starts and how many characters.
struct TextSpan {
    qsizetype start = 0;
    qsizetype length = 0;
    friend bool operator==(const TextSpan&, const TextSpan&) = default;
};

// One line shown: its number (from 1), its text decoded for display (cut
// after RowContext::kMostShownBytes bytes, with an ellipsis), where the rule's
// text is in it, and where it starts in the file's text.
struct ContextLine {
    quint64 number = 0;
    QString text;
    QList<TextSpan> marks;
    qint64 offset = 0;
};

class RestartPointStore;
// The index of checkpoints of the files read, shared by the jobs.
class LineIndex;
// The file a job reads: opened, and decompressed where it is compressed.
class ContextSource;
struct ContextJob;

class RowContext final : public QObject {
    Q_OBJECT

public:
    // Lines shown before and after the row's own when it is opened.
    static constexpr int kLinesAround = 100;
    // Lines added by one loadBefore() or loadAfter().
    static constexpr int kLinesPerLoad = 200;
    // Lines held at most; loading more drops as many from the other end.
    static constexpr int kMostHeldLines = 4000;
    // The bytes of a line shown at most.
    static constexpr qsizetype kMostShownBytes = qsizetype{64} << 10;

    enum class State {
        Empty,    // nothing asked for, or cancelled before the lines came
        Loading,  // the row's lines are being found
        Shown,    // lines() holds them
        Failed,   // failure() says why
    };

    explicit RowContext(QObject* parent = nullptr);
    // Lets go of any job at once.
    ~RowContext() override;

    // Shows the lines around `request`'s row instead of those shown: any job
    // under way is let go of.
    void open(ContextRequest request);
    // Lets go of any job at once; lines already shown stay, a row still being
    // found is not shown (the state becomes Empty).
    void cancel();
    // Loads up to kLinesPerLoad more lines before the first shown or after
    // the last; false when there are none (the start or end is shown, or
    // nothing is). A load asked for while another runs waits its turn.
    bool loadBefore();
    bool loadAfter();

    State state() const { return m_state; }
    const ContextRequest& request() const { return m_request; }
    const QList<ContextLine>& lines() const { return m_lines; }
    // The place of the row's own line in lines(), or -1 when it is not held.
    qsizetype rowIndex() const;
    // True when the first shown line is the file's first, or the last shown
    // line its last.
    bool reachesStart() const { return m_state == State::Shown && m_firstOffset == 0; }
    bool reachesEnd() const { return m_state == State::Shown && m_reachedEnd; }
    // The one line that says why the lines are not shown.
    const QString& failure() const { return m_failure; }
    // True while a job runs or waits for its turn.
    bool isLoading() const { return m_running != nullptr; }

    // The restart points that runs keep of the compressed files they read:
    // a compressed file is decompressed from the one nearest before the text
    // wanted rather than from its start. Used by the jobs started after.
    void setRestartPoints(std::shared_ptr<const RestartPointStore> store) {
        m_restartPoints = std::move(store);
    }

    // Jobs of every model whose threads have not ended yet, let go of or not.
    static int runningJobs();

Q_SIGNALS:
    // The lines shown changed: the row's were found, or more were loaded.
    void linesChanged();
    // The row's lines cannot be shown (failure()).
    void failed(const QString& failure);
    // How far the search has read: `done` of `total` bytes of the file.
    void progress(qint64 done, qint64 total);

private:
    struct Outcome;
    struct Mailbox;
    friend struct ContextJob;

    void start(std::shared_ptr<ContextJob> job);
    // Reads what the jobs have told since the last call, on the window's
    // thread.
    Q_INVOKABLE void readMail();
    void finished(quint64 ticket, const std::shared_ptr<Outcome>& outcome);
    void progressed(quint64 ticket, qint64 done, qint64 total);
    void startPendingLoad();
    void letGo();

    std::shared_ptr<Mailbox> m_mailbox;
    std::shared_ptr<LineIndex> m_index;
    std::shared_ptr<const RestartPointStore> m_restartPoints;
    // The open file and its reader, handed to one job at a time.
    std::shared_ptr<ContextSource> m_source;
    std::shared_ptr<ContextJob> m_running;
    quint64 m_ticket = 0;

    ContextRequest m_request;
    State m_state = State::Empty;
    QString m_failure;
    QList<ContextLine> m_lines;
    qint64 m_firstOffset = -1;  // where the first shown line starts in the text
    qint64 m_endOffset = -1;    // where the line after the last shown starts
    bool m_reachedEnd = false;
    bool m_wantBefore = false;
    bool m_wantAfter = false;
};

}  // namespace strandel
