/*
 * Runs queued jobs on a bounded set of threads that shrinks when there is no work. start() queues
 * a job and adds a thread only if the waiting ones are too few; work() is each thread's loop. A
 * thread can't join itself, so one that times out moves its own handle to ended_, and the next
 * start() or the destructor joins it. The shared state is touched under mutex_, which is released
 * while a job runs.
 */
#include "desktop/model/worker_pool.h"

#include <utility>

namespace zorbits::desktop {

WorkerPool::WorkerPool(std::size_t maxThreads, std::chrono::milliseconds idleTimeout)
    : maxThreads_(maxThreads > 0 ? maxThreads : 1), idleTimeout_(idleTimeout) {}

WorkerPool::~WorkerPool() {
    std::map<std::thread::id, std::thread> threads;
    {
        std::unique_lock lock(mutex_);
        done_.wait(lock, [&] { return jobs_.empty() && running_ == 0; });
        stopping_ = true;
        // The handles are moved out so that the joins run without mutex_, which a worker needs to
        // leave its loop.
        threads = std::move(threads_);
    }
    wake_.notify_all();
    for (auto& [id, thread] : threads) thread.join();
    joinEnded();
}

void WorkerPool::start(std::function<void()> job) {
    joinEnded();
    std::lock_guard lock(mutex_);
    jobs_.push_back(std::move(job));
    // With one idle thread, a first job gives 1 > 1, false, and wakes it; a second job before it
    // has woken gives 2 > 1 and starts a thread. At the limit a busy worker finds the job on its
    // next round.
    if (jobs_.size() > idle_ && threads_.size() < maxThreads_) {
        // The new thread blocks on mutex_ until start() returns, so its entry in threads_ exists
        // before it could look itself up.
        std::thread thread([this] { work(); });
        const std::thread::id id = thread.get_id();
        threads_.emplace(id, std::move(thread));
    } else {
        wake_.notify_one();
    }
}

void WorkerPool::waitForDone() {
    std::unique_lock lock(mutex_);
    done_.wait(lock, [&] { return jobs_.empty() && running_ == 0; });
}

std::size_t WorkerPool::threadCount() const {
    std::lock_guard lock(mutex_);
    return threads_.size();
}

void WorkerPool::work() {
    std::unique_lock lock(mutex_);
    for (;;) {
        ++idle_;
        // The result is the predicate's last value, so a thread whose time runs out just as a job
        // arrives still takes the job.
        const bool woken = wake_.wait_for(lock, idleTimeout_, [&] { return !jobs_.empty() || stopping_; });
        --idle_;
        if (!jobs_.empty()) {
            std::function<void()> job = std::move(jobs_.front());
            jobs_.pop_front();
            ++running_;
            lock.unlock();
            job();
            job = nullptr;  // what it holds goes here too, off the starter's thread
            lock.lock();
            --running_;
            if (jobs_.empty() && running_ == 0) done_.notify_all();
            continue;
        }
        if (stopping_) return;  // the destructor joins this thread
        if (!woken) {
            // Idle too long: this thread leaves, and whoever starts the next job joins it.
            const auto it = threads_.find(std::this_thread::get_id());
            ended_.push_back(std::move(it->second));
            threads_.erase(it);
            return;
        }
    }
}

void WorkerPool::joinEnded() {
    std::vector<std::thread> ended;
    {
        std::lock_guard lock(mutex_);
        ended.swap(ended_);
    }
    for (std::thread& thread : ended) thread.join();
}

}  // namespace zorbits::desktop
