// WorkerPool: runs jobs on threads of its own, at most `maxThreads` at a time, in the order
// they were started; a thread started for a job stays for the next one and ends after
// `idleTimeout` without work. Every hand-over (the job to its thread, the end of a job to
// waitForDone) goes through the pool's std::mutex, so what the starter wrote before start()
// happens before the job, and what the job wrote happens before waitForDone() returns,
// in an order a race checker sees.
// Safe from any thread. A job must not throw. Destruction waits for every job started,
// queued ones included, and joins the threads.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

namespace zorbits::desktop {

class WorkerPool {
public:
    explicit WorkerPool(std::size_t maxThreads, std::chrono::milliseconds idleTimeout = std::chrono::seconds(30));
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;
    ~WorkerPool();

    void start(std::function<void()> job);
    // Returns once no job is queued or running.
    void waitForDone();
    // The threads there now, idle ones included.
    std::size_t threadCount() const;

private:
    void work();
    void joinEnded();

    const std::size_t maxThreads_;
    const std::chrono::milliseconds idleTimeout_;
    mutable std::mutex mutex_;
    std::condition_variable wake_;  // a job queued, or the pool going
    std::condition_variable done_;  // nothing queued or running
    // Guarded by mutex_:
    std::deque<std::function<void()>> jobs_;
    std::map<std::thread::id, std::thread> threads_;
    std::vector<std::thread> ended_;  // threads that left after their idle time, to be joined
    std::size_t idle_ = 0;            // threads waiting for a job
    std::size_t running_ = 0;         // jobs running
    bool stopping_ = false;
};

}  // namespace zorbits::desktop
