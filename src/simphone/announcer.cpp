/*
 * Publishes a service through Avahi from a detached thread, which shares one reference-counted
 * Shared with the Announcer that started it. The thread polls Avahi; the client callback publishes
 * once the daemon is running, and the group callback then records success or tries another name.
 * Failures pass through Shared::fail, which sets the state and reports at most once. The
 * destructor asks the thread to stop, waits briefly, and then clears the callbacks, so a thread
 * that outlives it has nobody left to call.
 */
#include "simphone/announcer.h"

#include "zorbits/transport/bonjour.h"

#include <avahi-client/client.h>
#include <avahi-client/publish.h>
#include <avahi-common/alternative.h>
#include <avahi-common/error.h>
#include <avahi-common/malloc.h>
#include <avahi-common/simple-watch.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace zorbits::simphone {

namespace {
// Upper bound on one wait in the poll loop, and so on how long an idle loop takes to notice stop.
constexpr int kPollMs = 100;
}  // namespace

struct Announcer::Shared {
    std::string name;
    std::uint16_t port = 0;
    std::string txt;
    Note note;
    Note announced;
    std::atomic<bool> stop{false};
    std::atomic<State> state{State::connecting};
    std::atomic<bool> reported{false};
    // Touched by the announcer thread only:
    AvahiEntryGroup* group = nullptr;
    // The end of the thread:
    std::mutex mutex;
    // Signalled together with done, under mutex; the destructor waits on it because a detached
    // thread cannot be joined.
    std::condition_variable ended;
    bool done = false;

    // The callbacks are cleared when the Announcer goes, even if this thread lives on.
    std::mutex callbackMutex;

    // The callback runs with callbackMutex held, so the destructor cannot clear it in mid-call.
    // For the same reason a callback must not destroy the Announcer: the mutex is not recursive.
    void say(Note Shared::*which, const std::string& text) {
        std::lock_guard lock(callbackMutex);
        if (this->*which) (this->*which)(text);
    }
    void fail(const std::string& why) {
        // After an announcement the state still becomes failed, which ends the loop in run, but
        // nothing is reported.
        if (state.exchange(State::failed) == State::announced) return;
        // The exchange lets a single caller through, even when giveUp and the announcer thread
        // fail at the same moment.
        if (!reported.exchange(true)) say(&Shared::note, why);
    }
};

namespace {

void publish(AvahiClient* client, Announcer::Shared& s);

void groupChanged(AvahiEntryGroup* group, AvahiEntryGroupState state, void* userdata) {
    auto& s = *static_cast<Announcer::Shared*>(userdata);
    switch (state) {
    case AVAHI_ENTRY_GROUP_ESTABLISHED:
        s.state = Announcer::State::announced;
        s.say(&Announcer::Shared::announced, s.name);
        break;
    case AVAHI_ENTRY_GROUP_COLLISION: {
        // Avahi derives the next free-looking name, such as "Phone #2" from "Phone". The result is
        // Avahi's allocation: it is copied into s.name first and then released with avahi_free.
        char* alternative = avahi_alternative_service_name(s.name.c_str());
        s.name = alternative;
        avahi_free(alternative);
        publish(avahi_entry_group_get_client(group), s);
        break;
    }
    case AVAHI_ENTRY_GROUP_FAILURE:
        s.fail(std::string("Avahi could not announce the phone: ") +
               avahi_strerror(avahi_client_errno(avahi_entry_group_get_client(group))));
        break;
    default:
        break;
    }
}

void publish(AvahiClient* client, Announcer::Shared& s) {
    // The group is created once and reused, since publish runs again after a collision or when the
    // daemon returns to running.
    if (!s.group) s.group = avahi_entry_group_new(client, groupChanged, &s);
    if (!s.group) {
        s.fail(std::string("Avahi: ") + avahi_strerror(avahi_client_errno(client)));
        return;
    }
    // Empties the group, so that the entry under an earlier name is not kept beside the new one.
    avahi_entry_group_reset(s.group);
    for (;;) {
        const int rc = avahi_entry_group_add_service(s.group, AVAHI_IF_UNSPEC, AVAHI_PROTO_INET, AvahiPublishFlags(0),
                                                     s.name.c_str(), Bonjour::serviceType, nullptr, nullptr, s.port,
                                                     s.txt.c_str(), nullptr);
        // A clash known to the local daemon shows up here at once and is retried under the next
        // name; one found on the network arrives later, in groupChanged.
        if (rc == AVAHI_ERR_COLLISION) {
            char* alternative = avahi_alternative_service_name(s.name.c_str());
            s.name = alternative;
            avahi_free(alternative);
            continue;
        }
        // A successful commit only starts the registration; the state turns to announced when
        // groupChanged sees ESTABLISHED.
        if (rc < 0 || avahi_entry_group_commit(s.group) < 0) {
            s.fail(std::string("Avahi could not announce the phone: ") + avahi_strerror(rc < 0 ? rc : avahi_client_errno(client)));
        }
        return;
    }
}

// Avahi may call this before avahi_client_new has returned, so it works with the client it is
// passed.
void clientChanged(AvahiClient* client, AvahiClientState state, void* userdata) {
    auto& s = *static_cast<Announcer::Shared*>(userdata);
    switch (state) {
    case AVAHI_CLIENT_S_RUNNING:
        publish(client, s);
        break;
    case AVAHI_CLIENT_S_COLLISION:
    case AVAHI_CLIENT_S_REGISTERING:
        // The daemon's host name is being settled, so the entries are withdrawn; the next RUNNING
        // publishes them again.
        if (s.group) avahi_entry_group_reset(s.group);
        break;
    case AVAHI_CLIENT_FAILURE:
        s.fail(std::string("Avahi: ") + avahi_strerror(avahi_client_errno(client)) + "; not announcing the phone");
        break;
    default:
        break;
    }
}

void run(const std::shared_ptr<Announcer::Shared>& s) {
    AvahiSimplePoll* poll = avahi_simple_poll_new();
    if (!poll) {
        s->fail("Avahi: out of memory; not announcing the phone");
    } else {
        int error = 0;
        // May block on a wedged bus: this thread waits so that nobody else does.
        AvahiClient* client =
            avahi_client_new(avahi_simple_poll_get(poll), AvahiClientFlags(0), clientChanged, s.get(), &error);
        if (!client) {
            s->fail(std::string("no Avahi daemon reachable (") + avahi_strerror(error) + "); not announcing the phone");
        } else {
            while (!s->stop && s->state != Announcer::State::failed)
                if (avahi_simple_poll_iterate(poll, kPollMs) != 0) break;
            avahi_client_free(client);  // withdraws the service and frees the group
        }
        // Freed after the client, whose watches and timeouts are registered with this poll object.
        avahi_simple_poll_free(poll);
    }
    // Setting done under the mutex keeps the destructor from missing the wake-up between its check
    // and its wait.
    std::lock_guard lock(s->mutex);
    s->done = true;
    s->ended.notify_all();
}

}  // namespace

Announcer::Announcer(std::string name, std::uint16_t port, std::string phoneId, Note note, Note announced)
    : shared_(std::make_shared<Shared>()) {
    shared_->name = std::move(name);
    shared_->port = port;
    shared_->txt = "id=" + phoneId;
    shared_->note = std::move(note);
    shared_->announced = std::move(announced);
    // The lambda holds its own shared_ptr and not `this`, so Shared stays valid for a thread that
    // outlives the Announcer. The fields are filled in before the thread starts.
    std::thread([s = shared_] { run(s); }).detach();
}

Announcer::~Announcer() {
    shared_->stop = true;
    {
        std::unique_lock lock(shared_->mutex);
        // An idle loop ends well within this second; the limit matters when the thread is blocked
        // inside an Avahi call.
        shared_->ended.wait_for(lock, std::chrono::seconds(1), [&] { return shared_->done; });
    }
    // Waits for a callback in progress; once this lock is held and both are null, no further
    // callback can start.
    std::lock_guard lock(shared_->callbackMutex);
    shared_->note = nullptr;
    shared_->announced = nullptr;
}

Announcer::State Announcer::state() const { return shared_->state; }

void Announcer::giveUp(const std::string& why) {
    if (shared_->state != State::connecting) return;
    shared_->stop = true;
    // Here `note` runs on the caller's thread, not the announcer's.
    shared_->fail(why);
}

}  // namespace zorbits::simphone
