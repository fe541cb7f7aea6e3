#include "platform/ending_signals.h"

#include <QSocketNotifier>

#include <fcntl.h>
#include <unistd.h>
#include <atomic>
#include <cerrno>
#include <csignal>

namespace strandel {

namespace {

constexpr int kEndingSignals[] = {SIGTERM, SIGINT, SIGHUP};

// The pipe's two ends; -1 until install() made it.
int g_pipe[2] = {-1, -1};

// Per signal in kEndingSignals: whether one has arrived since install().
std::atomic<bool> g_arrived[3];
// How many PostponedEndingSignals live.
std::atomic<int> g_postponements{0};
// A signal that came while they lived, to take effect when the last goes; 0 if none.
std::atomic<int> g_postponed{0};
// Whether standard error has been told that the program waits.
std::atomic<bool> g_told{false};

static_assert(std::atomic<bool>::is_always_lock_free && std::atomic<int>::is_always_lock_free,
              "the handler may only touch lock-free atomics");

constexpr char kWaiting[] =
    "strandel: the old content of the file being saved is being put back; "
    "the program ends once it is back\n";

// Ends the program with the default action of `signal`, from any thread.
void endNow(int signal) {
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    ::sigaction(signal, &action, nullptr);
    ::kill(::getpid(), signal);
}

extern "C" void onEndingSignal(int signal) {
    const int saved = errno;
    int index = 0;
    while (kEndingSignals[index] != signal)
        ++index;
    if (!g_arrived[index].exchange(true)) {
        // The first of its kind: the event loop closes the window. Nothing
        // more happens here: a full pipe already holds a pending end.
        const char byte = 1;
        [[maybe_unused]] const ssize_t written = ::write(g_pipe[1], &byte, 1);
    } else if (g_postponements.load() > 0) {
        g_postponed.store(signal);
        if (!g_told.exchange(true)) {
            [[maybe_unused]] const ssize_t written =
                ::write(STDERR_FILENO, kWaiting, sizeof kWaiting - 1);
        }
        // The last postponement may have gone meanwhile without seeing this one.
        if (g_postponements.load() == 0 && g_postponed.exchange(0) != 0)
            endNow(signal);
    } else {
        // A second one of the same kind: the way out when something keeps
        // the first from taking effect.
        endNow(signal);
    }
    errno = saved;
}

}  // namespace

bool EndingSignals::install() {
    if (g_pipe[0] < 0 && ::pipe2(g_pipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        g_pipe[0] = g_pipe[1] = -1;
        return false;
    }
    for (std::atomic<bool>& arrived : g_arrived)
        arrived.store(false);
    struct sigaction action {};
    action.sa_handler = onEndingSignal;
    sigemptyset(&action.sa_mask);
    // Every ending signal waits while the handler runs for another, so that
    // the handler's own steps never interleave; system calls the signal
    // interrupts go on.
    for (const int signal : kEndingSignals)
        sigaddset(&action.sa_mask, signal);
    action.sa_flags = SA_RESTART;
    bool installed = true;
    for (const int signal : kEndingSignals)
        installed = ::sigaction(signal, &action, nullptr) == 0 && installed;
    return installed;
}

EndingSignals::EndingSignals(std::function<void()> onSignal, QObject* parent)
    : QObject(parent), m_onSignal(std::move(onSignal)) {
    if (g_pipe[0] < 0)
        return;
    m_notifier = new QSocketNotifier(g_pipe[0], QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &EndingSignals::readPipe);
}

EndingSignals::~EndingSignals() = default;

void EndingSignals::readPipe() {
    char bytes[64];
    bool arrived = false;
    while (::read(g_pipe[0], bytes, sizeof bytes) > 0)
        arrived = true;
    if (arrived && m_onSignal)
        m_onSignal();
}

PostponedEndingSignals::PostponedEndingSignals() {
    g_postponements.fetch_add(1);
}

PostponedEndingSignals::~PostponedEndingSignals() {
    if (g_postponements.fetch_sub(1) == 1) {
        if (const int signal = g_postponed.exchange(0))
            endNow(signal);
    }
}

}  // namespace strandel
