// The two hand-overs AppModel's workers use: WorkerPool (the GUI thread to a worker) and
// GuiInbox (any thread back to the GUI thread). The race pass runs these with
// ThreadSanitizer, which checks that each side sees what the other wrote.
#include "desktop/model/gui_inbox.h"
#include "desktop/model/worker_pool.h"

#include <QEventLoop>
#include <QTest>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

using namespace zorbits::desktop;
using namespace std::chrono_literals;

namespace {

// Jobs wait here until the test opens it; it counts how many wait at once.
class Gate {
public:
    void pass() {
        std::unique_lock lock(mutex_);
        ++waiting_;
        peak_ = std::max(peak_, waiting_);
        changed_.notify_all();
        changed_.wait(lock, [&] { return open_; });
        --waiting_;
    }
    void waitForWaiting(int n) {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return waiting_ >= n; });
    }
    void open() {
        std::lock_guard lock(mutex_);
        open_ = true;
        changed_.notify_all();
    }
    int peak() const {
        std::lock_guard lock(mutex_);
        return peak_;
    }

private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    int waiting_ = 0;
    int peak_ = 0;
    bool open_ = false;
};

}  // namespace

class HandOverTest : public QObject {
    Q_OBJECT

private slots:
    // More jobs than threads: never more than the limit at once, all run, in start order
    // on one thread, and waitForDone returns only after the last (the plain vector each job
    // writes is read after it without a lock of its own).
    void poolRunsEveryJobWithinItsLimit() {
        for (const std::size_t limit : {std::size_t{1}, std::size_t{3}}) {
            WorkerPool pool(limit);
            Gate gate;
            std::vector<int> order;  // written by the jobs, one at a time when limit is 1
            std::mutex orderMutex;
            for (int i = 0; i < 12; ++i)
                pool.start([&, i] {
                    gate.pass();
                    std::lock_guard lock(orderMutex);
                    order.push_back(i);
                });
            gate.waitForWaiting(static_cast<int>(limit));
            QCOMPARE(pool.threadCount(), limit);
            gate.open();
            pool.waitForDone();
            QCOMPARE(gate.peak(), static_cast<int>(limit));
            QCOMPARE(order.size(), std::size_t{12});
            if (limit == 1) QVERIFY(std::is_sorted(order.begin(), order.end()));
        }
    }

    // Idle threads leave; a job started after that gets a new thread.
    void poolThreadsLeaveWhenIdleAndComeBack() {
        WorkerPool pool(2, 20ms);
        int ran = 0;
        pool.start([&] { ++ran; });
        pool.waitForDone();
        QTRY_COMPARE(pool.threadCount(), std::size_t{0});
        pool.start([&] { ++ran; });
        pool.waitForDone();
        QCOMPARE(ran, 2);
    }

    // The pool's end waits for the running job and runs the queued ones.
    void poolEndRunsWhatWasStarted() {
        std::atomic<int> ran = 0;
        Gate gate;
        std::thread opener;
        {
            WorkerPool pool(1);
            pool.start([&] {
                gate.pass();
                ++ran;
            });
            for (int i = 0; i < 3; ++i) pool.start([&] { ++ran; });
            gate.waitForWaiting(1);
            opener = std::thread([&] {
                std::this_thread::sleep_for(20ms);
                gate.open();
            });
        }
        opener.join();
        QCOMPARE(ran.load(), 4);
    }

    // Functions from several threads run on the GUI thread, each thread's in its order,
    // writing GUI-thread state that no lock of the test's guards. The posting threads are
    // held until everything ran: ending them earlier would order their writes before the
    // GUI thread's reads by itself.
    void inboxRunsPostsFromAnyThreadInOrderOnItsThread() {
        GuiInbox inbox;
        constexpr int kThreads = 4;
        constexpr int kPosts = 200;
        std::vector<std::vector<int>> seen(kThreads);
        bool offThread = false;
        const std::thread::id gui = std::this_thread::get_id();
        Gate hold;
        std::vector<std::thread> posters;
        for (int t = 0; t < kThreads; ++t)
            posters.emplace_back([&, t] {
                for (int i = 0; i < kPosts; ++i)
                    inbox.post([&, t, payload = std::vector<int>(8, i)] {
                        offThread = offThread || std::this_thread::get_id() != gui;
                        seen[t].push_back(payload.back());
                    });
                hold.pass();
            });
        QTRY_VERIFY(std::all_of(seen.begin(), seen.end(), [&](const auto& s) { return s.size() == kPosts; }));
        hold.open();
        for (std::thread& poster : posters) poster.join();
        QVERIFY(!offThread);
        for (const auto& s : seen) QVERIFY(std::is_sorted(s.begin(), s.end()));
    }

    // A function spinning an event loop of its own lets the later ones run meanwhile.
    void inboxRunsLaterPostsInsideANestedLoop() {
        GuiInbox inbox;
        std::vector<int> order;
        inbox.post([&] {
            order.push_back(1);
            QEventLoop loop;
            inbox.post([&] {
                order.push_back(2);
                loop.quit();
            });
            loop.exec();
            order.push_back(3);
        });
        QTRY_COMPARE(order.size(), std::size_t{3});
        QCOMPARE(order, (std::vector<int>{1, 2, 3}));
    }

    // What is still waiting when the inbox goes is dropped unrun, and freed.
    void inboxDropsWhatIsLeftWhenItGoes() {
        auto held = std::make_shared<int>(0);
        std::weak_ptr<int> watch = held;
        bool ran = false;
        {
            GuiInbox inbox;
            std::thread([&, held = std::move(held)] { inbox.post([&ran, held] { ran = true; }); }).join();
        }
        QTest::qWait(10);
        QVERIFY(!ran);
        QVERIFY(watch.expired());
    }
};

QTEST_MAIN(HandOverTest)
#include "hand_over_test.moc"
