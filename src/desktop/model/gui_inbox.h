// GuiInbox: functions handed from any thread to the thread the inbox lives on (the GUI
// thread), run there one by one in the order they were posted. A function and everything
// it carries pass through the inbox's own std::mutex; the Qt event that wakes the GUI
// thread carries nothing of it. So what the poster wrote happens before the function runs
// by synchronisation this program owns, which a race checker sees (Qt's event queue is
// built without one).
// post() is safe from any thread. Posting ends before the inbox is destroyed (its owner
// stops the threads that post first); functions still waiting then are dropped unrun, on
// the inbox's thread.
#pragma once

#include <QObject>

#include <deque>
#include <functional>
#include <mutex>

namespace zorbits::desktop {

class GuiInbox : public QObject {
    Q_OBJECT

public:
    explicit GuiInbox(QObject* parent = nullptr);
    ~GuiInbox() override;

    void post(std::function<void()> function);

private:
    // One queued call per posted function: each runs the oldest waiting one, so a
    // function that spins an event loop of its own lets the later ones run meanwhile.
    Q_INVOKABLE void runOldest();

    std::mutex mutex_;
    std::deque<std::function<void()>> posted_;  // guarded by mutex_
};

}  // namespace zorbits::desktop
