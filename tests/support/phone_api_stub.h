// PhoneApiStub: the base of the tests' phones. Every operation a fake does not override
// goes to the phone given at construction (a recording wrapper around the real client), or,
// without one, fails the test ("asked for NAME") and throws std::logic_error, so a fake
// names only what it changes. As thread-safe as the overrides and the inner phone are.
#pragma once

#include "zorbits/phone/phone_api.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace zorbits::test {

class PhoneApiStub : public PhoneApi {
public:
    explicit PhoneApiStub(PhoneApi* inner = nullptr) : inner_(inner) {}

    Hello hello(std::stop_token s) override { return inner("hello").hello(s); }
    PhoneInfo info(std::stop_token s) override { return inner("info").info(s); }
    void unpair(std::stop_token s) override { inner("unpair").unpair(s); }
    Manifest manifest(std::stop_token s) override { return inner("manifest").manifest(s); }
    void deleteTrack(const std::string& pid, std::stop_token s) override { inner("deleteTrack").deleteTrack(pid, s); }
    void deleteCover(const std::string& key, std::stop_token s) override { inner("deleteCover").deleteCover(key, s); }
    void putLibrary(const std::vector<SyncPlan::TrackInfo>& t, std::stop_token s) override {
        inner("putLibrary").putLibrary(t, s);
    }
    void putPlaylists(const std::vector<SyncPlan::Playlist>& p, std::stop_token s) override {
        inner("putPlaylists").putPlaylists(p, s);
    }
    std::optional<StatsPage> stats(std::int64_t since, std::stop_token s) override {
        return inner("stats").stats(since, s);
    }
    void ackStats(std::int64_t cursor, std::stop_token s) override { inner("ackStats").ackStats(cursor, s); }
    void putCover(const SyncPlan::Cover& cover, std::stop_token s) override { inner("putCover").putCover(cover, s); }
    void uploadTrack(const SyncPlan::Upload& upload, std::int64_t from, const SentCallback& sent,
                     std::stop_token s) override {
        inner("uploadTrack").uploadTrack(upload, from, sent, s);
    }

private:
    PhoneApi& inner(const char* name) const {
        if (inner_) return *inner_;
        ADD_FAILURE() << "the code under test asked the phone for " << name;
        throw std::logic_error(name);
    }

    PhoneApi* inner_;
};

}  // namespace zorbits::test
