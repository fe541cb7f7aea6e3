#include "platform/ending_signals.h"

#include <QSocketNotifier>

#include <fcntl.h>
#include <unistd.h>
#include <cerrno>
#include <csignal>

namespace strandel {

namespace {

// The pipe's two ends; -1 until install() made it.
int g_pipe[2] = {-1, -1};

extern "C" void onEndingSignal(int) {
    const int saved = errno;
    const char byte = 1;
    // Nothing more happens here: a full pipe already holds a pending end.
    [[maybe_unused]] const ssize_t written = ::write(g_pipe[1], &byte, 1);
    errno = saved;
}

}  // namespace

bool EndingSignals::install() {
    if (g_pipe[0] < 0 && ::pipe2(g_pipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        g_pipe[0] = g_pipe[1] = -1;
        return false;
    }
    struct sigaction action {};
    action.sa_handler = onEndingSignal;
    sigemptyset(&action.sa_mask);
    // System calls the signal interrupts go on; a second signal of the same
    // kind takes the default action.
    action.sa_flags = SA_RESTART | SA_RESETHAND;
    bool installed = true;
    for (const int signal : {SIGTERM, SIGINT, SIGHUP})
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

}  // namespace strandel
