#include "zorbits/transport/bonjour.h"

#include "zorbits/core/error.h"
#include "zorbits/core/locked.h"

#include <avahi-client/client.h>
#include <avahi-client/lookup.h>
#include <avahi-common/error.h>
#include <avahi-common/malloc.h>
#include <avahi-common/simple-watch.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <pthread.h>
#include <thread>
#include <tuple>

namespace zorbits::Bonjour {

using Clock = std::chrono::steady_clock;

// How long a finishing caller waits for the worker to end before it leaves it to end by
// itself (a worker inside a call to a wedged bus may never).
constexpr auto kGrace = std::chrono::milliseconds(100);

Clock::duration durationOf(double seconds) {
    if (!(seconds > 0)) return Clock::duration::zero();
    return std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(std::min(seconds, 1e6)));
}

// Runs a callback from the daemon's C code: nothing may be thrown back through it.
template <class F>
void safely(F&& f) noexcept {
    try {
        f();
    } catch (...) {
    }
}

// One connection to avahi-daemon on a thread of its own: the thread connects, hands the
// client to connected(), and dispatches the daemon's events until finish(). The
// connection's objects live on that thread only. The thread keeps the object alive, so
// a caller may leave it behind.
class Loop : public std::enable_shared_from_this<Loop> {
public:
    explicit Loop(const char* threadName) : threadName_(threadName) {}
    virtual ~Loop() = default;
    Loop(const Loop&) = delete;
    Loop& operator=(const Loop&) = delete;

    void start() {
        std::lock_guard lock(mutex_);
        thread_ = std::thread([self = shared_from_this()] { self->main(); });
    }

    // Ends the thread; joins it when it ends within the grace time, else leaves it.
    void finish() {
        std::unique_lock lock(mutex_);
        finishing_ = true;
        if (poll_) avahi_simple_poll_wakeup(poll_);
        if (!thread_.joinable()) return;
        if (thread_.get_id() == std::this_thread::get_id()) {
            thread_.detach();
            return;
        }
        const bool exited = exitedChanged_.wait_for(lock, kGrace, [this] { return exited_; });
        std::thread thread = std::move(thread_);
        lock.unlock();
        if (exited) thread.join();
        else thread.detach();
    }

protected:
    // On the loop thread, with a connected client.
    virtual void connected(AvahiClient* client) = 0;
    // On the loop thread: the daemon cannot be reached, or the connection failed.
    virtual void failed() = 0;

    bool finishing() const {
        std::lock_guard lock(mutex_);
        return finishing_;
    }

private:
    void main() {
        ::pthread_setname_np(::pthread_self(), threadName_);
        AvahiSimplePoll* poll = avahi_simple_poll_new();
        {
            std::lock_guard lock(mutex_);
            poll_ = poll;
        }
        if (!poll) {
            safely([this] { failed(); });
        } else if (!finishing()) {
            int error = 0;
            // Blocks while the bus does not answer; no time limit can be set.
            AvahiClient* client =
                avahi_client_new(avahi_simple_poll_get(poll), AvahiClientFlags(0), &Loop::clientEvent, this, &error);
            if (!client) {
                safely([this] { failed(); });
            } else {
                running_ = true;
                if (!finishing()) safely([&] { connected(client); });
                while (!broken_ && !finishing())
                    if (avahi_simple_poll_iterate(poll, -1) != 0) break;
                avahi_client_free(client);  // with every browser and resolver of it
            }
        }
        {
            std::lock_guard lock(mutex_);
            poll_ = nullptr;
        }
        if (poll) avahi_simple_poll_free(poll);
        {
            std::lock_guard lock(mutex_);
            exited_ = true;
        }
        exitedChanged_.notify_all();
    }

    static void clientEvent(AvahiClient*, AvahiClientState state, void* data) {
        auto* self = static_cast<Loop*>(data);
        // A failure inside avahi_client_new shows as its null result instead.
        if (state == AVAHI_CLIENT_FAILURE && self->running_) {
            self->broken_ = true;
            safely([self] { self->failed(); });
        }
    }

    const char* threadName_;
    mutable std::mutex mutex_;
    std::condition_variable exitedChanged_;
    std::thread thread_;
    AvahiSimplePoll* poll_ = nullptr;  // guarded: woken from other threads
    bool finishing_ = false;
    bool exited_ = false;
    // Loop thread only.
    bool running_ = false;
    bool broken_ = false;
};

// The TXT "id" value; a key without "=" has no value.
std::optional<std::string> phoneIdIn(AvahiStringList* txt) {
    AvahiStringList* item = avahi_string_list_find(txt, "id");
    if (!item) return std::nullopt;
    char* key = nullptr;
    char* value = nullptr;
    size_t size = 0;
    if (avahi_string_list_get_pair(item, &key, &value, &size) != 0) return std::nullopt;
    std::optional<std::string> id;
    if (value) id = std::string(value, size);
    avahi_free(key);
    avahi_free(value);
    return id;
}

// Browses the service type and reads each service's TXT record; after every change it
// hands the complete current list, in the order the services appeared, to `onList` (on
// the loop thread, never after finish()). `onEnd` is told once when nothing more can come
// (no daemon, or the daemon or the browser failed).
class Browser final : public Loop {
public:
    using OnList = std::function<void(const std::vector<Phone>&)>;
    Browser(const char* threadName, OnList onList, std::function<void()> onEnd = {})
        : Loop(threadName), onList_(std::move(onList)), onEnd_(std::move(onEnd)) {}

protected:
    void connected(AvahiClient* client) override {
        client_ = client;
        // IPv4 only, like the resolution: one result per service and interface.
        if (!avahi_service_browser_new(client, AVAHI_IF_UNSPEC, AVAHI_PROTO_INET, serviceType, nullptr,
                                       AvahiLookupFlags(0), &Browser::browseEvent, this))
            end();
    }
    void failed() override { end(); }

private:
    struct Entry {
        Browser* owner;
        std::uint64_t order;
        Phone phone;
        AvahiServiceResolver* txt = nullptr;
    };
    using Key = std::tuple<int, int, std::string, std::string, std::string>;

    void end() {
        if (dead_) return;
        dead_ = true;
        if (onEnd_) onEnd_();
    }

    void report() {
        if (dead_ || finishing()) return;
        std::vector<const Entry*> inOrder;
        for (auto& [key, entry] : entries_) inOrder.push_back(entry.get());
        std::sort(inOrder.begin(), inOrder.end(), [](auto* a, auto* b) { return a->order < b->order; });
        std::vector<Phone> list;
        for (auto* e : inOrder) list.push_back(e->phone);
        onList_(list);
    }

    // Every result counts, the "local" ones (published on this machine) included.
    static void browseEvent(AvahiServiceBrowser*, AvahiIfIndex interface, AvahiProtocol protocol,
                            AvahiBrowserEvent event, const char* name, const char* type, const char* domain,
                            AvahiLookupResultFlags, void* data) {
        auto* self = static_cast<Browser*>(data);
        safely([&] {
            if (event == AVAHI_BROWSER_FAILURE) {
                self->end();  // a failed browser reports nothing more
                return;
            }
            if (event != AVAHI_BROWSER_NEW && event != AVAHI_BROWSER_REMOVE) return;
            Key key{interface, protocol, name ? name : "", type ? type : "", domain ? domain : ""};
            auto found = self->entries_.find(key);
            if (event == AVAHI_BROWSER_REMOVE) {
                if (found == self->entries_.end()) return;
                if (found->second->txt) avahi_service_resolver_free(found->second->txt);
                self->entries_.erase(found);
            } else {
                if (found != self->entries_.end()) return;
                auto entry = std::make_unique<Entry>();
                entry->owner = self;
                entry->order = self->next_++;
                entry->phone.name = std::get<2>(key);
                entry->phone.endpoint = {interface, protocol, std::get<2>(key), std::get<3>(key), std::get<4>(key)};
                entry->txt = avahi_service_resolver_new(self->client_, interface, protocol, name, type, domain,
                                                        AVAHI_PROTO_UNSPEC, AVAHI_LOOKUP_NO_ADDRESS,
                                                        &Browser::txtEvent, entry.get());
                self->entries_.emplace(std::move(key), std::move(entry));
            }
            self->report();
        });
    }

    static void txtEvent(AvahiServiceResolver* resolver, AvahiIfIndex, AvahiProtocol, AvahiResolverEvent event,
                         const char*, const char*, const char*, const char*, const AvahiAddress*, uint16_t,
                         AvahiStringList* txt, AvahiLookupResultFlags, void* data) {
        auto* entry = static_cast<Entry*>(data);
        safely([&] {
            if (event != AVAHI_RESOLVER_FOUND) {
                // No TXT record to be had: the phone stays without an id.
                avahi_service_resolver_free(resolver);
                entry->txt = nullptr;
                return;
            }
            auto id = phoneIdIn(txt);
            if (id == entry->phone.phoneId) return;
            entry->phone.phoneId = std::move(id);
            entry->owner->report();
        });
    }

    OnList onList_;
    std::function<void()> onEnd_;
    // Loop thread only.
    AvahiClient* client_ = nullptr;
    std::map<Key, std::unique_ptr<Entry>> entries_;
    std::uint64_t next_ = 0;
    bool dead_ = false;
};

// Resolves one service to an IPv4 address and port; the first outcome counts.
class Resolution final : public Loop {
public:
    explicit Resolution(Phone phone) : Loop("zorbits.resolve"), phone_(std::move(phone)) {}

    // The outcome (an address, or nothing for a failure) once there is one; nothing at
    // the deadline or on a stop request.
    std::optional<std::optional<Address>> wait(Clock::time_point deadline, std::stop_token stop) {
        std::unique_lock lock(mutex_);
        changed_.wait_until(lock, stop, deadline, [this] { return outcome_.has_value(); });
        return outcome_;
    }

protected:
    void connected(AvahiClient* client) override {
        const Endpoint& e = phone_.endpoint;
        if (!avahi_service_resolver_new(client, e.interface, e.protocol, e.name.c_str(), e.type.c_str(),
                                        e.domain.empty() ? nullptr : e.domain.c_str(), AVAHI_PROTO_INET,
                                        AvahiLookupFlags(0), &Resolution::event, this))
            settle(std::nullopt);
    }
    void failed() override { settle(std::nullopt); }

private:
    void settle(std::optional<Address> address) {
        if (!once_.claim()) return;
        {
            std::lock_guard lock(mutex_);
            outcome_ = std::move(address);
        }
        changed_.notify_all();
    }

    static void event(AvahiServiceResolver*, AvahiIfIndex, AvahiProtocol, AvahiResolverEvent event, const char*,
                      const char*, const char*, const char*, const AvahiAddress* address, uint16_t port,
                      AvahiStringList*, AvahiLookupResultFlags, void* data) {
        auto* self = static_cast<Resolution*>(data);
        safely([&] {
            if (event != AVAHI_RESOLVER_FOUND || !address || address->proto != AVAHI_PROTO_INET || port == 0) {
                self->settle(std::nullopt);
                return;
            }
            char text[AVAHI_ADDRESS_STR_MAX] = {};
            avahi_address_snprint(text, sizeof text, address);
            std::string host(text);
            host = host.substr(0, host.find('%'));  // an interface scope is not part of the address
            self->settle(host.empty() ? std::nullopt : std::optional<Address>(Address{host, port}));
        });
    }

    const Phone phone_;
    Once once_;
    std::mutex mutex_;
    std::condition_variable_any changed_;
    std::optional<std::optional<Address>> outcome_;
};

std::vector<Phone> browse(double seconds, std::stop_token stop) {
    struct Shared {
        Locked<std::map<std::string, Phone>> found;
        std::mutex mutex;
        std::condition_variable_any ended;
        bool over = false;
    };
    auto shared = std::make_shared<Shared>();
    auto browser = std::make_shared<Browser>(
        "zorbits.bonjour",
        [shared](const std::vector<Phone>& list) {
            std::map<std::string, Phone> fresh;  // from the complete current set: vanished ones are gone
            for (const auto& phone : list) fresh.insert_or_assign(phone.name, phone);
            shared->found.set(std::move(fresh));
        },
        [shared] {
            {
                std::lock_guard lock(shared->mutex);
                shared->over = true;
            }
            shared->ended.notify_all();
        });
    browser->start();
    {
        // The full time, unless nothing more can come or the caller stops.
        std::unique_lock lock(shared->mutex);
        shared->ended.wait_for(lock, stop, durationOf(seconds), [&] { return shared->over; });
    }
    browser->finish();
    std::vector<Phone> phones;
    // The map is ordered by the names' UTF-8 bytes, which is code-point order.
    shared->found.withLock([&](const auto& map) {
        for (const auto& [name, phone] : map) phones.push_back(phone);
    });
    return phones;
}

Address resolve(const Phone& phone, double timeout, std::stop_token stop) {
    auto resolution = std::make_shared<Resolution>(phone);
    resolution->start();
    const auto outcome = resolution->wait(Clock::now() + durationOf(timeout), stop);
    resolution->finish();
    if (outcome && *outcome) return **outcome;
    if (!outcome && stop.stop_requested()) throw Cancelled();
    throw ZorbitsError::wifiUnreachable(phone.name);
}

struct Watcher::State {
    std::recursive_mutex gate;  // held around each onChange call; stop() takes it
    bool started = false;
    bool stopped = false;
    std::shared_ptr<Browser> browser;
};

Watcher::Watcher(OnChange onChange) : state_(std::make_shared<State>()) {
    std::weak_ptr<State> weak = state_;
    state_->browser = std::make_shared<Browser>(
        "zorbits.watch", [weak, onChange = std::move(onChange)](const std::vector<Phone>& list) {
            auto state = weak.lock();
            if (!state) return;
            std::lock_guard lock(state->gate);
            if (state->stopped) return;
            std::vector<Phone> sorted = list;
            std::stable_sort(sorted.begin(), sorted.end(), [](const Phone& a, const Phone& b) { return a.name < b.name; });
            onChange(std::move(sorted));
        });
}

Watcher::~Watcher() { stop(); }

void Watcher::start() {
    std::lock_guard lock(state_->gate);
    if (state_->started || state_->stopped) return;
    state_->started = true;
    state_->browser->start();
}

void Watcher::stop() {
    {
        // Waits for a running onChange to return (or is that call itself).
        std::lock_guard lock(state_->gate);
        if (state_->stopped) return;
        state_->stopped = true;
        if (!state_->started) return;
    }
    state_->browser->finish();
}

}  // namespace zorbits::Bonjour
