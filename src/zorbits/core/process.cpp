#include "zorbits/core/process.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdint>
#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <system_error>
#include <unistd.h>

extern char** environ;

namespace zorbits {
namespace {

using Clock = std::chrono::steady_clock;

[[noreturn]] void fail(int error, const std::string& what) {
    throw std::system_error(error, std::generic_category(), what);
}

class Fd {
public:
    Fd() = default;
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() { reset(); }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }
    void reset(int fd = -1) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = fd;
    }

private:
    int fd_ = -1;
};

// `fd`, or a copy of it above the standard descriptors when it is one of them (this
// process's own were closed): the child's dup2 onto them must not find it there.
int aboveStandard(int fd) {
    if (fd > STDERR_FILENO) return fd;
    const int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
    const int why = errno;
    ::close(fd);
    if (moved < 0) fail(why, "pipe");
    return moved;
}

// The environment as execve takes it, copied while no other thread may be changing it.
std::vector<char*> environment() {
    std::vector<char*> env;
    for (char** e = environ; e && *e; ++e) env.push_back(*e);
    env.push_back(nullptr);
    return env;
}

// In the forked child: only system calls from here on. The child leads a process group
// of its own, so that what it starts can be ended with it, and is killed when the thread
// that started it ends (with its process, a crash or kill -9 included), so no tool goes
// on working for a program that is gone. It starts with no blocked signals and SIGPIPE at
// its default, whatever the calling thread has. When it cannot start, the reason goes
// back on `report`.
[[noreturn]] void startChild(const char* path, char* const* argv, char* const* env, pid_t parent, int out, int err,
                             int report) {
    ::setpgid(0, 0);
    if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || ::getppid() != parent) ::_exit(127);  // the parent is gone already
    struct sigaction byDefault {};
    byDefault.sa_handler = SIG_DFL;
    ::sigaction(SIGPIPE, &byDefault, nullptr);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    // The pipes' ends are above the standard descriptors (see Child), so neither is
    // overwritten by the other's dup2.
    if (::dup2(out, STDOUT_FILENO) >= 0 && ::dup2(err, STDERR_FILENO) >= 0) ::execve(path, argv, env);
    const int why = errno;
    [[maybe_unused]] const auto written = ::write(report, &why, sizeof why);
    ::_exit(127);
}

// One run: the child, its two pipes, and the descriptors that end the wait early (the
// child's exit, a stop request).
class Child {
public:
    Child(const std::string& path, const std::vector<std::string>& arguments, std::size_t maxOutput)
        : maxOutput_(maxOutput) {
        int out[2], err[2];
        if (::pipe2(out, O_CLOEXEC) != 0) fail(errno, "pipe");
        out_.reset(out[0]);
        Fd outWrite(aboveStandard(out[1]));
        if (::pipe2(err, O_CLOEXEC) != 0) fail(errno, "pipe");
        err_.reset(err[0]);
        Fd errWrite(aboveStandard(err[1]));

        std::vector<std::string> argv;
        argv.push_back(path);
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        std::vector<char*> args;
        for (auto& a : argv) args.push_back(a.data());
        args.push_back(nullptr);

        // Made before the fork: the child of a process with threads may only make system calls.
        const std::vector<char*> env = environment();
        int report[2];
        if (::pipe2(report, O_CLOEXEC) != 0) fail(errno, "pipe");
        Fd reportRead(report[0]);
        Fd reportWrite(report[1]);
        const pid_t parent = ::getpid();
        pid_ = ::fork();
        if (pid_ < 0) {
            const int why = errno;
            pid_ = -1;
            fail(why, "couldn't run " + path);
        }
        if (pid_ == 0)
            startChild(path.c_str(), args.data(), env.data(), parent, outWrite.get(), errWrite.get(), reportWrite.get());
        // Also here, so the group exists whichever of the two runs first.
        ::setpgid(pid_, pid_);
        reportWrite.reset();
        int childError = 0;
        ssize_t got;
        do {
            got = ::read(reportRead.get(), &childError, sizeof childError);
        } while (got < 0 && errno == EINTR);
        if (got == static_cast<ssize_t>(sizeof childError)) {
            reap(true);
            pid_ = -1;
            fail(childError, "couldn't run " + path);
        }
        // Pollable when the child exits; -1 where the kernel has none, and the wait ticks.
        exit_.reset(static_cast<int>(::syscall(SYS_pidfd_open, pid_, 0)));
        ::fcntl(out_.get(), F_SETFL, O_NONBLOCK);
        ::fcntl(err_.get(), F_SETFL, O_NONBLOCK);
    }

    ~Child() { kill(); }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    // Reads both pipes until they close or the child has exited, the deadline passes or
    // `wake` (an eventfd) is signalled. Returns why it stopped.
    using End = ProcessResult::End;
    End drain(Clock::time_point deadline, int wake) {
        for (;;) {
            if (out_.get() < 0 && err_.get() < 0) return reap(true), End::exited;
            if (reap(false)) {
                // Exited: take what is in the pipes now; a process the tool left behind
                // (a server of its own) may hold them open for good.
                if (!readAvailable()) return End::tooLong;
                return End::exited;
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
            if (left <= 0) return End::timedOut;
            std::array<pollfd, 4> fds{};
            nfds_t n = 0;
            for (int fd : {out_.get(), err_.get(), wake, exit_.get()})
                if (fd >= 0) fds[n++] = {fd, POLLIN, 0};
            const int tick = exit_.get() >= 0 ? static_cast<int>(std::min<long long>(left, INT_MAX)) : 50;
            const int ready = ::poll(fds.data(), n, static_cast<int>(std::min<long long>(left, tick)));
            if (ready < 0 && errno != EINTR) return End::timedOut;
            for (nfds_t i = 0; i < n; ++i)
                if (fds[i].fd == wake && (fds[i].revents & POLLIN)) return End::stopped;
            if (!readAvailable()) return End::tooLong;
        }
    }

    // The child and whatever it started in its process group.
    void kill() {
        if (pid_ > 0 && !status_) {
            ::kill(-pid_, SIGKILL);
            ::kill(pid_, SIGKILL);
            reap(true);
        }
    }

    int status() const { return status_.value_or(0); }
    std::string& out() { return outText_; }
    std::string& err() { return errText_; }

private:
    // False when a pipe brought more than the bound.
    bool readAvailable() {
        for (auto [fd, text] : {std::pair{&out_, &outText_}, std::pair{&err_, &errText_}}) {
            while (fd->get() >= 0) {
                char buffer[8192];
                const ssize_t n = ::read(fd->get(), buffer, sizeof buffer);
                if (n > 0) {
                    if (text->size() + static_cast<std::size_t>(n) > maxOutput_) return false;
                    text->append(buffer, static_cast<std::size_t>(n));
                    continue;
                }
                if (n < 0 && errno == EINTR) continue;
                if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
                fd->reset();  // end of file or a broken pipe
            }
        }
        return true;
    }

    bool reap(bool block) {
        if (status_) return true;
        int status = 0;
        pid_t r;
        do {
            r = ::waitpid(pid_, &status, block ? 0 : WNOHANG);
        } while (r < 0 && errno == EINTR);
        if (r == pid_ || (r < 0 && errno == ECHILD)) {
            status_ = status;
            return true;
        }
        return false;
    }

    std::size_t maxOutput_;
    pid_t pid_ = -1;
    std::optional<int> status_;
    Fd out_, err_, exit_;
    std::string outText_, errText_;
};

}  // namespace

bool ProcessResult::succeeded() const { return exitCode() == 0; }

std::optional<int> ProcessResult::exitCode() const {
    if (end != End::exited || !WIFEXITED(status)) return std::nullopt;
    return WEXITSTATUS(status);
}

std::optional<int> ProcessResult::signal() const {
    if (!WIFSIGNALED(status)) return std::nullopt;
    return WTERMSIG(status);
}

ProcessResult runProcess(const std::string& path, const std::vector<std::string>& arguments,
                         const ProcessOptions& options) {
    Fd wake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (wake.get() < 0) fail(errno, "eventfd");
    Child child(path, arguments, options.maxOutput);
    std::stop_callback onStop(options.stop, [fd = wake.get()] {
        const std::uint64_t one = 1;
        [[maybe_unused]] const auto written = ::write(fd, &one, sizeof one);
    });
    ProcessResult result;
    result.end = child.drain(Clock::now() + options.timeout, wake.get());
    if (result.end != ProcessResult::End::exited) child.kill();
    result.status = child.status();
    result.out = std::move(child.out());
    result.err = std::move(child.err());
    return result;
}

}  // namespace zorbits
