#pragma once

#include <QObject>

#include <functional>

class QSocketNotifier;

namespace strandel {

// Turns the signals that ask a program to end (SIGTERM at logout, shutdown or
// `kill`, SIGINT from Ctrl+C, SIGHUP when the terminal goes) into a call of
// `onSignal` on the thread that runs the event loop, so the program can end as
// a close of its window ends it: a command that is working is unwound at its
// next yield and puts back or removes what it must (a save's new file, a
// file rewritten in place).
//
// The handler itself only writes one byte to a pipe (the self-pipe way); a
// socket notifier on the other end makes the call once the event loop runs.
// A signal that arrives before that waits in the pipe. Each handler serves
// one signal: a second one of the same kind ends the program at once, the
// way out when something keeps the first from taking effect — except while
// a PostponedEndingSignals lives (old content being put back), when it waits
// for that to end.
class EndingSignals final : public QObject {
public:
    // Installs the handlers (again, after a signal has used them up); false
    // when the system refused them (the signals then keep their default action).
    static bool install();

    // Calls `onSignal` for each signal that arrives while this object lives
    // (and for one that arrived since install()). Needs install() first.
    explicit EndingSignals(std::function<void()> onSignal, QObject* parent = nullptr);
    ~EndingSignals() override;
    EndingSignals(const EndingSignals&) = delete;
    EndingSignals& operator=(const EndingSignals&) = delete;

private:
    void readPipe();

    std::function<void()> m_onSignal;
    QSocketNotifier* m_notifier = nullptr;
};

// While one lives, an ending signal that would end the program at once (a
// second one of its kind) waits, saying so once on standard error, and takes
// effect when the last one goes: what it guards (old content being put back
// into a file cut short) is never left half done by an impatient Ctrl+C.
// SIGKILL still ends the program at once. Any thread may make one; cheap,
// and harmless where the handlers are not installed.
class PostponedEndingSignals {
public:
    PostponedEndingSignals();
    ~PostponedEndingSignals();
    PostponedEndingSignals(const PostponedEndingSignals&) = delete;
    PostponedEndingSignals& operator=(const PostponedEndingSignals&) = delete;
};

}  // namespace strandel
