// A simulated phone run in-process for the tests of tests/simphone: a fresh data folder,
// ports picked by the system, no Avahi, a clock the test moves, and the computer's side
// of pairing done by the facade's own exchange over the real PhoneClient.
#pragma once

#include "simphone/sim_phone.h"
#include "support/temp_dir.h"
#include "zorbits/core/bytes.h"
#include "zorbits/core/locked.h"
#include "zorbits/pairing/zorbits.h"
#include "zorbits/phone/phone_client.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace zorbits {
inline void PrintTo(const ZorbitsError& e, std::ostream* os) { *os << e.what(); }
}  // namespace zorbits

namespace zorbits::simphone::test {

struct Pairing {
    Bytes token;
    Bytes fingerprint;  // of the key the phone presented
};

// The computer's side of pairing: the facade's own exchange.
inline Pairing pairAsComputer(const std::string& baseURL, const std::string& code, const std::string& macId) {
    Zorbits::Exchange exchange = Zorbits::exchangeKeys(baseURL, code, macId, "Test Mac");
    return {std::move(exchange.token), std::move(exchange.fingerprint)};
}

// The value of the line "<key> <value>" zorbits-phone printed, or "" when there is none.
inline std::string printedValue(const std::string& output, const std::string& key) {
    std::istringstream lines(output);
    for (std::string line; std::getline(lines, line);)
        if (line.starts_with(key + " ")) return line.substr(key.size() + 1);
    return "";
}

inline std::string contents(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

class SimPhoneFixture : public ::testing::Test {
protected:
    SimPhoneOptions options() {
        SimPhoneOptions o;
        o.dataDir = dir.path() / "phone";
        o.port = 0;
        o.announce = false;
        o.clock = [this] { return epoch + std::chrono::seconds(secondsPassed.load()); };
        o.printLine = [this](const std::string& line) { lines.withLock([&](auto& v) { v.push_back(line); }); };
        return o;
    }
    SimPhone& start(SimPhoneOptions o) {
        phone.reset();
        phone = std::make_unique<SimPhone>(std::move(o));
        return *phone;
    }
    SimPhone& start() { return start(options()); }

    std::string baseURL() const { return "https://127.0.0.1:" + std::to_string(phone->port()); }
    std::unique_ptr<PhoneClient> recordingClient() const {
        return std::make_unique<PhoneClient>(baseURL(), PhoneClient::Trust::recording(), std::nullopt);
    }
    std::unique_ptr<PhoneClient> pairedClient(const Bytes& token) const {
        return std::make_unique<PhoneClient>(baseURL(), PhoneClient::Trust::pinned(*phone->fingerprint()), token);
    }

    Bytes pair(const std::string& code, const std::string& macId = "5d2c3a9e-0000-4000-8000-000000000001") const {
        return pairAsComputer(baseURL(), code, macId).token;
    }
    Bytes openAndPair() {
        phone->pairing().open({}, "123456");
        return pair("123456");
    }

    // A file of `size` patterned bytes and the upload of it as the planner makes one.
    SyncPlan::Upload upload(const std::string& pid, const std::string& path, std::size_t size) {
        const auto file = dir.path() / ("source-" + pid);
        std::string bytes(size, '\0');
        for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>('a' + (i * 7 + i / 251) % 26);
        std::ofstream(file, std::ios::binary) << bytes;
        SyncPlan::Upload u;
        u.track.pid = pid;
        u.track.fileURL = file.string();
        u.track.title = "Title " + pid;
        u.track.artist = "Artist";
        u.track.durationMs = 180000;
        u.path = path;
        u.size = static_cast<std::int64_t>(size);
        u.sourceModified = 1700000000;
        return u;
    }

    std::vector<std::string> printed() const { return lines.get(); }

    zorbits::test::TempDir dir{"simphone"};
    const std::chrono::steady_clock::time_point epoch = std::chrono::steady_clock::now();
    std::atomic<std::int64_t> secondsPassed{0};
    Locked<std::vector<std::string>> lines;
    std::unique_ptr<SimPhone> phone;
};

// Runs f and returns the ZorbitsError it throws (fails the test when it throws none).
template <class F>
ZorbitsError errorOf(F&& f) {
    try {
        f();
    } catch (const ZorbitsError& e) {
        return e;
    }
    ADD_FAILURE() << "no ZorbitsError";
    return ZorbitsError::http(0, "none");
}

}  // namespace zorbits::simphone::test
