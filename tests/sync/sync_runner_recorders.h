// What the runner's tests record of a run: its progress reports, and the waits before
// retries, which are recorded instead of waited. Safe from any thread.
#pragma once

#include "zorbits/core/error.h"
#include "zorbits/core/locked.h"
#include "zorbits/sync/sync_runner.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <vector>

namespace zorbits::test {

class Reports {
public:
    // Records every report, then passes it to `also`.
    SyncRunner::ProgressCallback callback(std::function<void(const SyncProgress&)> also = {}) {
        return [this, also](const SyncProgress& p) {
            {
                std::lock_guard lock(mutex_);
                list_.push_back(p);
                added_.notify_all();
            }
            if (also) also(p);
        };
    }
    std::vector<SyncProgress> all() const {
        std::lock_guard lock(mutex_);
        return list_;
    }
    // The phases in the order the reports went through them.
    std::vector<SyncProgress::Phase> phases() const {
        std::vector<SyncProgress::Phase> out;
        for (const SyncProgress& p : all())
            if (out.empty() || out.back() != p.phase) out.push_back(p.phase);
        return out;
    }
    // Waits until a report has `filesDone` uploads finished; false after 20 s.
    bool waitForFilesDone(std::int64_t filesDone) {
        std::unique_lock lock(mutex_);
        return added_.wait_for(lock, std::chrono::seconds(20), [&] {
            return std::any_of(list_.begin(), list_.end(), [&](const SyncProgress& p) { return p.filesDone >= filesDone; });
        });
    }

private:
    mutable std::mutex mutex_;
    std::condition_variable added_;
    std::vector<SyncProgress> list_;
};

// A clock whose waits return at once and are recorded. Its time is the steady clock's,
// or (simulated) a time that moves only by the waits.
class RecordedWaits {
public:
    using Duration = std::chrono::steady_clock::duration;
    enum class Time { simulated, steady };

    explicit RecordedWaits(Time time = Time::simulated) : time_(time) {}

    SyncRunner::Clock clock() {
        return {.now =
                    [this] {
                        return time_ == Time::steady ? std::chrono::steady_clock::now() : simulated_.get();
                    },
                .wait =
                    [this](Duration d, std::stop_token stop) {
                        if (stop.stop_requested()) throw Cancelled();
                        waits_.withLock([&](auto& w) { w.push_back(d); });
                        simulated_.withLock([&](auto& t) { t += d; });
                    }};
    }
    std::vector<Duration> waits() const { return waits_.get(); }

private:
    const Time time_;
    Locked<std::chrono::steady_clock::time_point> simulated_;
    Locked<std::vector<Duration>> waits_;
};

}  // namespace zorbits::test
