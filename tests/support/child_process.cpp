/*
 * Spawns a program with its output and error on one pipe, which a reader thread drains into a
 * string while the owner waits for text or for the exit. The reader shares output_ and closed_
 * with the owner under mutex_ and signals each change through changed_. status_ has no lock and
 * belongs to the owner's thread; once reap() has filled it, the PID is no longer signalled.
 */
#include "support/child_process.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <system_error>
#include <unistd.h>

extern char** environ;

namespace zorbits::test {

ChildProcess::ChildProcess(std::vector<std::string> argv, std::map<std::string, std::string> env) {
    std::map<std::string, std::string> merged;
    for (char** e = environ; *e; ++e) {
        std::string_view entry(*e);
        const auto eq = entry.find('=');
        if (eq != std::string_view::npos) merged[std::string(entry.substr(0, eq))] = std::string(entry.substr(eq + 1));
    }
    for (auto& [k, v] : env) merged[k] = v;
    std::vector<std::string> envText;
    for (auto& [k, v] : merged) envText.push_back(k + "=" + v);
    std::vector<char*> envp, args;
    // These pointers lead into the strings of envText and argv, so neither vector may change
    // before the spawn.
    for (auto& e : envText) envp.push_back(e.data());
    envp.push_back(nullptr);
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);

    int fds[2];
    // Close-on-exec keeps the pipe's own descriptors out of the child. The copies that dup2 makes
    // on 1 and 2 lack the flag and survive, so the reader sees the end once those are closed.
    if (::pipe2(fds, O_CLOEXEC) != 0) throw std::system_error(errno, std::generic_category(), "pipe2");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 2);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t none;
    sigemptyset(&none);
    // A child inherits the caller's signal mask; with SIGTERM blocked there, stop() would have to
    // fall back on SIGKILL.
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK);
    const int rc = ::posix_spawnp(&pid_, args[0], &actions, &attr, args.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    ::close(fds[1]);
    // posix_spawnp returns its error number, so rc is thrown and not errno. No reader exists yet,
    // so the read end is closed here.
    if (rc != 0) {
        ::close(fds[0]);
        throw std::system_error(rc, std::generic_category(), "posix_spawn " + argv[0]);
    }
    reader_ = std::thread([this, fd = fds[0]] { readLoop(fd); });
}

ChildProcess::~ChildProcess() {
    stop();
    if (reader_.joinable()) reader_.join();
}

void ChildProcess::readLoop(int fd) {
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        std::lock_guard lock(mutex_);
        output_.append(buffer, static_cast<std::size_t>(n));
        changed_.notify_all();
    }
    ::close(fd);
    std::lock_guard lock(mutex_);
    closed_ = true;
    changed_.notify_all();
}

bool ChildProcess::waitForOutput(std::string_view text, std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    // The wait also ends when the pipe closes, so the text is looked up again to tell the two
    // apart.
    return changed_.wait_for(lock, timeout, [&] { return output_.find(text) != std::string::npos || closed_; }) &&
           output_.find(text) != std::string::npos;
}

std::string ChildProcess::output() const {
    std::lock_guard lock(mutex_);
    return output_;
}

void ChildProcess::signal(int sig) const {
    if (!status_) ::kill(pid_, sig);
}

bool ChildProcess::reap(bool block) {
    // A child can be waited for only once, so the first status is kept and later calls answer from
    // it.
    if (status_) return true;
    int status = 0;
    pid_t r;
    do {
        r = ::waitpid(pid_, &status, block ? 0 : WNOHANG);
    } while (r < 0 && errno == EINTR);
    if (r == pid_) {
        status_ = status;
        return true;
    }
    return false;
}

std::optional<int> ChildProcess::waitExit(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!reap(false)) {
        if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));  // polling a child's exit, not synchronising
    }
    // The process has exited; its last output may still be in the pipe. Wait for the
    // reader to see the end (bounded: something the process left behind may hold it open).
    std::unique_lock lock(mutex_);
    // With a timeout of 100 ms and an exit seen at 90 ms, this waits until about 590 ms, not 100.
    // After that the status is returned even if the pipe is still open.
    changed_.wait_until(lock, std::max(deadline, std::chrono::steady_clock::now() + std::chrono::milliseconds(500)),
                        [&] { return closed_; });
    return status_;
}

int ChildProcess::stop() {
    if (status_) return *status_;
    ::kill(pid_, SIGCONT);  // a test may have stopped it
    ::kill(pid_, SIGTERM);
    if (!waitExit(std::chrono::seconds(2))) {
        ::kill(pid_, SIGKILL);
        reap(true);
    }
    return *status_;
}

}  // namespace zorbits::test
