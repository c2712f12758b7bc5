// StatsPhone: a PhoneApi that serves only the statistics requests, from pages given by the
// test, records what it was asked, and fails a request on demand (the faults a real phone
// cannot be made to show at a chosen moment). Every other request fails the test.
#pragma once

#include "zorbits/core/error.h"
#include "support/phone_api_stub.h"
#include "zorbits/phone/phone_api.h"

#include <gtest/gtest.h>

#include <deque>
#include <stdexcept>

namespace zorbits::test {

inline StatEvent play(std::int64_t id, std::string pid, std::int64_t at) { return {id, std::move(pid), "play", at, {}}; }
inline StatEvent skip(std::int64_t id, std::string pid, std::int64_t at) { return {id, std::move(pid), "skip", at, {}}; }
inline StatEvent rating(std::int64_t id, std::string pid, std::int64_t at, std::optional<std::int64_t> value) {
    return {id, std::move(pid), "rating", at, value};
}

// Only the statistics requests are answered; anything else fails the test.
class StatsPhone final : public PhoneApiStub {
public:
    // The answers to stats(since:), in order; absent for "no statistics". Asking past the
    // end fails the test.
    std::deque<std::optional<StatsPage>> pages;
    // The request that fails with failure: "stats" (at the given 0-based call) or "ack".
    std::optional<int> failStatsAt;
    bool failAck = false;
    ZorbitsError failure = ZorbitsError::http(500, "internal");

    std::vector<std::int64_t> statsAsked;  // since, per call
    std::vector<std::int64_t> acked;

    std::optional<StatsPage> stats(std::int64_t since, std::stop_token) override {
        statsAsked.push_back(since);
        if (failStatsAt && *failStatsAt == static_cast<int>(statsAsked.size()) - 1) throw failure;
        if (pages.empty()) {
            ADD_FAILURE() << "stats asked once too often (since " << since << ")";
            throw std::logic_error("no page");
        }
        auto page = pages.front();
        pages.pop_front();
        return page;
    }
    void ackStats(std::int64_t cursor, std::stop_token) override {
        if (failAck) throw failure;
        acked.push_back(cursor);
    }
};

}  // namespace zorbits::test
