// The link's watch over a phone in memory: which failures it repeats, and when it gives the
// phone up for gone. The real transport's failures are made as the HTTPS session makes them.
#include "zorbits/sync/phone_link.h"

#include "support/phone_api_stub.h"
#include "sync/sync_runner_recorders.h"
#include "zorbits/core/error.h"
#include "zorbits/phone/https_session.h"

#include <boost/asio/error.hpp>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace zorbits {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using Waits = std::vector<std::chrono::steady_clock::duration>;

// A connection that was made and broke, and one that could not be made.
std::exception_ptr dropped() {
    return std::make_exception_ptr(
        HttpsSession::ConnectionFailure(make_error_code(boost::asio::error::connection_reset), true));
}
std::exception_ptr unreachable() {
    return std::make_exception_ptr(
        HttpsSession::ConnectionFailure(make_error_code(boost::asio::error::connection_refused), false));
}
std::exception_ptr answered(int status) {
    return std::make_exception_ptr(ZorbitsError::http(status, "boom"));
}

// Each call takes the next outcome of its script (none: success) and logs its name.
class ScriptedPhone : public test::PhoneApiStub {
public:
    // Replaces whatever is left of an earlier script but keeps the log, so a test that scripts
    // twice still counts its calls from the start.
    void script(std::vector<std::exception_ptr> outcomes) {
        std::lock_guard lock(mutex_);
        outcomes_.assign(outcomes.begin(), outcomes.end());
    }
    std::vector<std::string> log() const {
        std::lock_guard lock(mutex_);
        return log_;
    }
    bool holdUploads = false;  // an upload waits until it is stopped

    Manifest manifest(std::stop_token) override {
        next("manifest");
        return {};
    }
    PhoneInfo info(std::stop_token) override {
        next("info");
        return {};
    }
    void putPlaylists(const std::vector<SyncPlan::Playlist>&, std::stop_token) override { next("putPlaylists"); }
    // A held upload takes nothing from the script, so outcomes scripted while it hangs are left
    // for the other calls. It logs "upload held" first, which is what lets waitFor see that the
    // call has arrived.
    void uploadTrack(const SyncPlan::Upload&, std::int64_t, const SentCallback&, std::stop_token stop) override {
        if (holdUploads) {
            std::unique_lock lock(mutex_);
            log_.push_back("upload held");
            changed_.notify_all();
            // The predicate is never true, so a notification puts the thread back to sleep and a
            // stop request alone ends the wait. The wait lets go of the mutex meanwhile, so other
            // calls can still log and take outcomes.
            changed_.wait(lock, stop, [] { return false; });
            throw Cancelled();
        }
        next("upload");
    }
    // Counts log entries, not finished calls: it returns as soon as that many have begun, or false
    // after 20 seconds.
    bool waitFor(std::size_t calls) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, 20s, [&] { return log_.size() >= calls; });
    }

private:
    // The outcome is taken out under the lock and thrown after it is released. A null entry is a
    // scripted success, the same as an empty script, and can stand between two failures.
    void next(const char* name) {
        std::exception_ptr outcome;
        {
            std::lock_guard lock(mutex_);
            log_.push_back(name);
            changed_.notify_all();
            if (!outcomes_.empty()) {
                outcome = outcomes_.front();
                outcomes_.pop_front();
            }
        }
        if (outcome) std::rethrow_exception(outcome);
    }

    mutable std::mutex mutex_;
    std::condition_variable_any changed_;
    std::deque<std::exception_ptr> outcomes_;
    std::vector<std::string> log_;
};

// Handlers are tried in order, so PhoneDisconnected comes first to keep its own word even where a
// later type would match it too. A ConnectionFailure falls through to "link error", which tells a
// raw connection failure from the link's verdict that the phone is gone.
template <class F>
std::string outcomeOf(F&& f) {
    try {
        f();
        return "ok";
    } catch (const PhoneDisconnected&) {
        return "disconnected";
    } catch (const ZorbitsError& e) {
        return e.what();
    } catch (const std::exception&) {
        return "link error";
    }
}

TEST(PhoneLinkTest, RequestsSafeToRepeatAreRepeatedWhenTheirConnectionFailsButNotForThePhonesAnswers) {
    struct Case {
        std::string name;
        std::vector<std::exception_ptr> outcomes;
        std::string result;
        std::size_t calls;
        Waits waits;
    };
    // Two resets, traced: call 1 fails, 1s, call 2 fails, 2s, call 3 finds the script empty and
    // succeeds. The phone counts as gone when a failure to connect directly follows another
    // failure, so a reset then a refusal ends it at call 2, while a refusal then a reset goes on
    // to call 3.
    const std::vector<Case> cases{
        {"a reset, then the answer", {dropped()}, "ok", 2, {1s}},
        {"two resets, then the answer", {dropped(), dropped()}, "ok", 3, {1s, 2s}},
        {"three resets: given up", {dropped(), dropped(), dropped()}, "link error", 3, {1s, 2s}},
        {"the phone's error is not repeated", {answered(500)}, "The phone answered 500 (boom).", 1, {}},
        {"nor an error after a reset", {dropped(), answered(503)}, "The phone answered 503 (boom).", 2, {1s}},
        {"no connection twice: gone", {unreachable(), unreachable()}, "disconnected", 2, {1s}},
        {"broken, then no connection: gone", {dropped(), unreachable()}, "disconnected", 2, {1s}},
        {"no connection, then broken: still there", {unreachable(), dropped()}, "ok", 3, {1s, 2s}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedPhone phone;
        phone.script(c.outcomes);
        test::RecordedWaits waits;
        PhoneLink link(phone, "Pixel", waits.clock());
        EXPECT_EQ(outcomeOf([&] { link.manifest(); }), c.result);
        EXPECT_EQ(phone.log().size(), c.calls);
        EXPECT_EQ(waits.waits(), c.waits);
    }
}

TEST(PhoneLinkTest, OnceGoneEveryRequestFailsAtOnceAndAnAnswerStartsTheCountAgain) {
    ScriptedPhone phone;
    test::RecordedWaits waits;
    PhoneLink link(phone, "Pixel", waits.clock());
    const SyncPlan::Upload upload{};
    // Uploads are not repeated here (the runner resumes them), but they count: an answer in
    // between starts the count again.
    phone.script({unreachable(), nullptr, unreachable(), dropped(), dropped(), nullptr});
    // In call order: link error, ok, three link errors, ok. The second refusal is followed by two
    // resets, which show that a connection was made, so even three failures in a row do not end
    // the link.
    for (int i = 0; i < 6; ++i) EXPECT_NE(outcomeOf([&] { link.uploadTrack(upload, 0, {}); }), "disconnected");
    EXPECT_FALSE(link.disconnected());

    phone.script({unreachable(), unreachable()});
    EXPECT_EQ(outcomeOf([&] { link.uploadTrack(upload, 0, {}); }), "link error");
    std::string message;
    try {
        link.uploadTrack(upload, 0, {});
    } catch (const PhoneDisconnected& e) {
        message = e.what();
        EXPECT_FALSE(e.cause().empty());
    }
    EXPECT_EQ(message,
              "The phone was disconnected: Pixel stopped answering. What was sent stays on the phone, and the next "
              "sync goes on from there.");
    EXPECT_TRUE(link.disconnected());
    const std::size_t calls = phone.log().size();
    EXPECT_EQ(outcomeOf([&] { link.info(); }), "disconnected");
    EXPECT_EQ(outcomeOf([&] { link.putPlaylists({}); }), "disconnected");
    EXPECT_EQ(phone.log().size(), calls);  // nothing more went to the phone
    EXPECT_TRUE(waits.waits().empty());
}

TEST(PhoneLinkTest, WhenThePhoneIsFoundGoneTheRequestsInFlightEndWithoutWaitingForTheirTimeOuts) {
    ScriptedPhone phone;
    phone.holdUploads = true;
    test::RecordedWaits waits;
    PhoneLink link(phone, "Pixel", waits.clock());
    std::string held;
    std::jthread upload([&] { held = outcomeOf([&] { link.uploadTrack(SyncPlan::Upload{}, 0, {}); }); });
    // The upload must be inside the phone before manifest fails, or it would be refused as a new
    // request instead of being ended in flight.
    ASSERT_TRUE(phone.waitFor(1));
    phone.script({unreachable(), unreachable()});
    // The two refusals are both spent on manifest. The verdict then stops the held upload, whose
    // Cancelled the link turns into PhoneDisconnected.
    EXPECT_EQ(outcomeOf([&] { link.manifest(); }), "disconnected");
    // The other thread writes held, so it is read after the join.
    upload.join();
    EXPECT_EQ(held, "disconnected");

    // A stop of the caller's own is a stop, not a disconnection.
    ScriptedPhone other;
    other.holdUploads = true;
    PhoneLink second(other, "Pixel", waits.clock());
    std::stop_source stop;
    std::jthread stopped([&] {
        EXPECT_THROW(second.uploadTrack(SyncPlan::Upload{}, 0, {}, stop.get_token()), Cancelled);
    });
    ASSERT_TRUE(other.waitFor(1));
    stop.request_stop();
    stopped.join();
    EXPECT_FALSE(second.disconnected());
}

}  // namespace
}  // namespace zorbits
