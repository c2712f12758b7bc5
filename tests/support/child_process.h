// ChildProcess: a program a test starts (a daemon, a publisher, a simulated phone), with
// its standard output and error collected together, and stopped by its PID: SIGTERM,
// then SIGKILL if it has not gone within two seconds. The destructor stops it.
// The collected output may be read from any thread; start and stop from the owner's.
#pragma once

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <thread>
#include <vector>

namespace zorbits::test {

class ChildProcess {
public:
    // Starts argv[0] (looked up on PATH when it has no "/") with the environment of this
    // process plus `env` (a value replaces an inherited one). Throws std::system_error
    // when it cannot be started.
    explicit ChildProcess(std::vector<std::string> argv, std::map<std::string, std::string> env = {});
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    pid_t pid() const { return pid_; }

    // Waits until the collected output contains `text`; false on time-out or when the
    // process closed its output first.
    bool waitForOutput(std::string_view text, std::chrono::milliseconds timeout = std::chrono::seconds(10));
    std::string output() const;

    void signal(int sig) const;
    // Stops it (if still running) and returns its wait status.
    int stop();
    // Waits for it to exit by itself; nothing on time-out.
    // The exit status, once the process has exited and its output has been read to the end.
    std::optional<int> waitExit(std::chrono::milliseconds timeout);

private:
    void readLoop(int fd);
    bool reap(bool block);

    pid_t pid_ = -1;
    std::optional<int> status_;
    std::thread reader_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::string output_;
    bool closed_ = false;
};

}  // namespace zorbits::test
