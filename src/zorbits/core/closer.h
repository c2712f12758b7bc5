// Closer: a move-only owner of one release action (a port forward to remove, a route to
// let go) that runs it at most once: on run(), or when the owner goes. run() may be called
// from any thread and more than once; a moved-from Closer owns nothing. The action must
// not throw (an exception from it is dropped: a release that fails has nobody to tell).
#pragma once

#include "zorbits/core/locked.h"

#include <functional>
#include <memory>
#include <type_traits>
#include <utility>

namespace zorbits {

class Closer {
public:
    Closer() = default;
    // Implicit, so that an owner's action can be given as a plain lambda.
    template <class F>
        requires(!std::is_same_v<std::decay_t<F>, Closer> && std::is_invocable_v<F&>)
    Closer(F&& action) {  // NOLINT: implicit on purpose
        std::function<void()> f(std::forward<F>(action));
        if (f) state_ = std::make_unique<State>(std::move(f));
    }
    Closer(Closer&&) noexcept = default;
    Closer& operator=(Closer&& other) noexcept {
        if (this != &other) {
            run();
            state_ = std::move(other.state_);
        }
        return *this;
    }
    ~Closer() { run(); }

    void run() const noexcept {
        if (!state_ || !state_->once.claim()) return;
        try {
            state_->action();
        } catch (...) {
        }
    }

private:
    struct State {
        explicit State(std::function<void()> a) : action(std::move(a)) {}
        std::function<void()> action;
        Once once;
    };
    std::unique_ptr<State> state_;
};

}  // namespace zorbits
