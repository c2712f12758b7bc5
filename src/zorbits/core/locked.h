// Locked<T>: a value guarded by its own mutex; Once: a mutex-guarded one-shot flag.
// Both are safe to use from any number of threads. withLock runs its function under the
// lock, so the function must not call into other components or block.
#pragma once

#include <mutex>
#include <utility>

namespace zorbits {

template <class T>
class Locked {
public:
    Locked() = default;
    explicit Locked(T value) : value_(std::move(value)) {}
    Locked(const Locked&) = delete;
    Locked& operator=(const Locked&) = delete;

    template <class F>
    decltype(auto) withLock(F&& f) {
        std::lock_guard lock(mutex_);
        return std::forward<F>(f)(value_);
    }
    template <class F>
    decltype(auto) withLock(F&& f) const {
        std::lock_guard lock(mutex_);
        return std::forward<F>(f)(value_);
    }
    T get() const {
        std::lock_guard lock(mutex_);
        return value_;
    }
    void set(T value) {
        std::lock_guard lock(mutex_);
        value_ = std::move(value);
    }

private:
    mutable std::mutex mutex_;
    T value_{};
};

class Once {
public:
    // True exactly for the first caller.
    bool claim() {
        std::lock_guard lock(mutex_);
        if (done_) return false;
        done_ = true;
        return true;
    }
    bool done() const {
        std::lock_guard lock(mutex_);
        return done_;
    }

private:
    mutable std::mutex mutex_;
    bool done_ = false;
};

}  // namespace zorbits
