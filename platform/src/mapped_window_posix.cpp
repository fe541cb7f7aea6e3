#include "platform/mapped_window.h"

#include "platform/read_only_file.h"

#include <cerrno>
#include <csignal>
#include <mutex>

#include <sys/mman.h>
#include <unistd.h>

namespace strandel {

namespace {

// The window the current thread reads, for the bus error handler. Plain data,
// set up before the first read, so that the handler only reads and writes it.
struct GuardedRange {
    char* begin = nullptr;
    char* end = nullptr;
    bool lostPages = false;
};

thread_local GuardedRange t_range __attribute__((tls_model("initial-exec")));

struct sigaction g_previousAction {};
bool g_handlerInstalled = false;

size_t pageSize() {
    static const size_t size = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
    return size;
}

void passOn(int signal, siginfo_t* info, void* context) {
    if ((g_previousAction.sa_flags & SA_SIGINFO) != 0 && g_previousAction.sa_sigaction != nullptr) {
        g_previousAction.sa_sigaction(signal, info, context);
        return;
    }
    if (g_previousAction.sa_handler != SIG_DFL && g_previousAction.sa_handler != SIG_IGN) {
        g_previousAction.sa_handler(signal);
        return;
    }
    // The default action: returning runs the faulting read again, which then
    // ends the program as it would have without this handler.
    struct sigaction fallback {};
    fallback.sa_handler = SIG_DFL;
    sigemptyset(&fallback.sa_mask);
    ::sigaction(signal, &fallback, nullptr);
}

void onBusError(int signal, siginfo_t* info, void* context) {
    GuardedRange& range = t_range;
    char* at = static_cast<char*>(info->si_addr);
    if (range.begin != nullptr && at >= range.begin && at < range.end) {
        // The page is gone from the file: put zeros in its place, and in place
        // of the rest of the window, and note it. The read then goes on.
        const int savedErrno = errno;
        char* page = range.begin + ((at - range.begin) & ~static_cast<ptrdiff_t>(pageSize() - 1));
        void* zeros = ::mmap(page, static_cast<size_t>(range.end - page), PROT_READ,
                             MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0);
        errno = savedErrno;
        if (zeros != MAP_FAILED) {
            range.lostPages = true;
            return;
        }
    }
    passOn(signal, info, context);
}

bool installHandler() {
    static std::once_flag once;
    std::call_once(once, [] {
        struct sigaction action {};
        action.sa_sigaction = onBusError;
        action.sa_flags = SA_SIGINFO | SA_ONSTACK;
        sigemptyset(&action.sa_mask);
        g_handlerInstalled = ::sigaction(SIGBUS, &action, &g_previousAction) == 0;
    });
    return g_handlerInstalled;
}

}  // namespace

MappedWindow::MappedWindow() {
    t_range = GuardedRange{};
}

MappedWindow::~MappedWindow() {
    unmap();
}

bool MappedWindow::available() {
    return installHandler();
}

bool MappedWindow::map(const ReadOnlyFile& file, qint64 offset, size_t length) {
    unmap();
    if (!available() || !file.isOpen() || offset < 0 || length == 0)
        return false;
    const size_t page = pageSize();
    const auto start = static_cast<qint64>(static_cast<quint64>(offset) & ~(quint64{page} - 1));
    const size_t skip = static_cast<size_t>(offset - start);
    const size_t bytes = (skip + length + page - 1) & ~(page - 1);
    void* data =
        ::mmap(nullptr, bytes, PROT_READ, MAP_PRIVATE, file.m_handle, static_cast<off_t>(start));
    if (data == MAP_FAILED)
        return false;
    m_data = static_cast<char*>(data);
    m_skip = skip;
    m_mappedBytes = bytes;
    m_offset = offset;
    m_length = length;
    const bool lost = t_range.lostPages;
    t_range = GuardedRange{m_data, m_data + bytes, lost};
    return true;
}

void MappedWindow::unmap() {
    if (m_data == nullptr)
        return;
    t_range.begin = nullptr;
    t_range.end = nullptr;
    ::munmap(m_data, m_mappedBytes);
    m_data = nullptr;
    m_mappedBytes = 0;
    m_length = 0;
}

bool MappedWindow::lostPages() const {
    return t_range.lostPages;
}

}  // namespace strandel
