/*
 * Carries SIGINT and SIGTERM out of signal context over a pipe to a watcher thread, which requests
 * the stop. The handler reaches the object only through the two atomics, so the write end is
 * published before the handler is installed. Teardown goes the other way: default handling back,
 * descriptor withdrawn, then a quit byte that lets the blocked watcher be joined before the pipe
 * closes.
 */
#include "cli/interrupt.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <system_error>
#include <unistd.h>

namespace zorbits::cli {

namespace {

std::atomic<int> signalPipe{-1};
std::atomic<int> signalsSeen{0};

constexpr char kSignalled = 's';
constexpr char kQuit = 'q';

extern "C" void onSignal(int sig) {
    // The count is not reset: the first signal sees 0 and goes on, the second sees 1 and exits,
    // with 130 for SIGINT (2).
    if (signalsSeen.fetch_add(1) > 0) ::_exit(128 + sig);
    const int fd = signalPipe.load();
    if (fd >= 0) {
        // The write may change errno, which the interrupted code could be about to read.
        const int saved = errno;
        [[maybe_unused]] const ssize_t n = ::write(fd, &kSignalled, 1);
        errno = saved;
    }
}

void install(void (*handler)(int)) {
    struct sigaction action {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGINT, &action, nullptr);
    ::sigaction(SIGTERM, &action, nullptr);
}

}  // namespace

InterruptStop::InterruptStop() {
    if (::pipe2(pipe_, O_CLOEXEC) != 0) throw std::system_error(errno, std::generic_category(), "pipe");
    signalPipe.store(pipe_[1]);
    install(onSignal);
    watcher_ = std::thread([this] {
        char byte = 0;
        for (;;) {
            const ssize_t n = ::read(pipe_[0], &byte, 1);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0 || byte == kQuit) return;
            source_.request_stop();
        }
    });
}

InterruptStop::~InterruptStop() {
    install(SIG_DFL);
    signalPipe.store(-1);
    [[maybe_unused]] const ssize_t n = ::write(pipe_[1], &kQuit, 1);
    watcher_.join();
    ::close(pipe_[0]);
    ::close(pipe_[1]);
}

}  // namespace zorbits::cli
