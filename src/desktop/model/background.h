// Background: where the model's engines run their blocking work (adb, the network, the
// library, a sync) and how its results come back. A job runs on a thread of the pool
// (worker_pool.h); what it hands back runs on the GUI thread through the inbox
// (gui_inbox.h), one function at a time and in order. Both hand-overs go through a mutex
// of this program's own, never through Qt's event queue alone: what one side wrote is
// seen by the other in an order a race checker can follow.
//
// Made, used and destroyed on the GUI thread; post() and lifetime() from any thread.
// shutDown() asks every job to stop (lifetime()) and waits for them: results still on
// their way are dropped unrun when the Background goes.
#pragma once

#include "desktop/model/gui_inbox.h"
#include "desktop/model/worker_pool.h"

#include <QObject>
#include <QPointer>

#include <functional>
#include <memory>
#include <stop_token>
#include <utility>

namespace zorbits::desktop {

class Background {
public:
    explicit Background(std::size_t maxWorkers);
    Background(const Background&) = delete;
    Background& operator=(const Background&) = delete;
    ~Background();

    // Runs `function` on the GUI thread while the Background exists; from any thread.
    void post(std::function<void()> function) { inbox_.post(std::move(function)); }
    // Runs `job` on a worker; it must not throw.
    void start(std::function<void()> job) { pool_.start(std::move(job)); }
    // Runs `work` on a worker and `then` with its result back on the GUI thread. `work`
    // catches its own failures and touches nothing of the GUI thread's.
    template <class Work, class Then>
    void run(Work work, Then then) {
        pool_.start([this, work = std::move(work), then = std::move(then)]() mutable {
            post([then = std::move(then), result = work()]() mutable { then(std::move(result)); });
        });
    }
    // Stopped when the owner goes: every blocking step a job takes ends then.
    std::stop_token lifetime() const { return lifetime_.get_token(); }
    void shutDown();

private:
    std::stop_source lifetime_;
    GuiInbox inbox_;
    // Declared last: destroyed first, after every worker has returned.
    WorkerPool pool_;
};

// A done callback that runs only while its context (when one was given) exists.
template <class... Args>
std::function<void(Args...)> guarded(QObject* context, std::function<void(Args...)> done) {
    if (!done) return [](Args...) {};
    if (!context) return done;
    return [context = QPointer<QObject>(context), done = std::move(done)](Args... args) {
        if (context) done(std::forward<Args>(args)...);
    };
}

// Assigns and says whether the value changed.
template <class T>
bool assign(T& field, T value) {
    if (field == value) return false;
    field = std::move(value);
    return true;
}

}  // namespace zorbits::desktop
