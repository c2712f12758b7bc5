#include "desktop/model/gui_inbox.h"

#include <utility>

namespace zorbits::desktop {

GuiInbox::GuiInbox(QObject* parent) : QObject(parent) {}

GuiInbox::~GuiInbox() {
    std::deque<std::function<void()>> dropped;
    std::lock_guard lock(mutex_);
    dropped.swap(posted_);
}

void GuiInbox::post(std::function<void()> function) {
    {
        std::lock_guard lock(mutex_);
        posted_.push_back(std::move(function));
    }
    // By name: the queued call is made and kept inside Qt, with nothing of ours in it.
    QMetaObject::invokeMethod(this, "runOldest", Qt::QueuedConnection);
}

void GuiInbox::runOldest() {
    std::function<void()> function;
    {
        std::lock_guard lock(mutex_);
        if (posted_.empty()) return;
        function = std::move(posted_.front());
        posted_.pop_front();
    }
    function();
}

}  // namespace zorbits::desktop
