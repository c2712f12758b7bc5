// Shared by the phone client's figures: a private scratch folder, zorbits-phone started as
// a separate process on loopback by the tests' harness (paired through the facade's own
// exchange), patterned files and uploads of them, and timing.
#pragma once

#include "support/sim_phone.h"
#include "support/temp_dir.h"
#include "zorbits/phone/phone_client.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace zorbits::bench {

// A private scratch folder, removed with everything in it.
class PhoneScratch : public test::TempDir {
public:
    PhoneScratch() : TempDir("zorbits-bench") {}
};

// zorbits-phone on 127.0.0.1 with plenty of room, paired with the code 123456.
class RunningPhone {
public:
    explicit RunningPhone(const std::filesystem::path& dataDir)
        : phone_(std::string(ZORBITS_BINARY_DIR) + "/src/simphone/zorbits-phone",
                 test::SimPhoneProcess::Options{{"--total-bytes", "1000000000000", "--free-bytes", "900000000000"},
                                                dataDir,
                                                {},
                                                false}),
          token_(phone_.pairing("123456", "5d2c3a9e-0000-4000-8000-00000000be9c").token) {}

    std::string baseURL() const { return phone_.baseURL(); }
    const Bytes& token() const { return token_; }
    std::unique_ptr<PhoneClient> client() const {
        return std::make_unique<PhoneClient>(baseURL(), PhoneClient::Trust::pinned(phone_.fingerprint()), token_);
    }

private:
    test::SimPhoneProcess phone_;
    Bytes token_;
};

// A file of `size` patterned bytes (not zeros, which a transport might squeeze).
inline void writePatterned(const std::filesystem::path& file, std::int64_t size) {
    std::ofstream out(file, std::ios::binary);
    std::string block(1 << 20, '\0');
    for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>((i * 131 + i / 4099) & 0xff);
    for (std::int64_t left = size; left > 0; left -= static_cast<std::int64_t>(block.size())) {
        out.write(block.data(), static_cast<std::streamsize>(std::min<std::int64_t>(left, block.size())));
    }
}

inline SyncPlan::Upload uploadOf(const std::filesystem::path& file, const std::string& pid) {
    SyncPlan::Upload u;
    u.track.pid = pid;
    u.track.fileURL = file.string();
    u.track.title = "Bench " + pid;
    u.track.artist = "Bench";
    u.track.durationMs = 600'000;
    u.path = "Bench/Bench/" + pid + ".flac";
    u.size = static_cast<std::int64_t>(std::filesystem::file_size(file));
    u.sourceModified = 1'700'000'000;
    return u;
}

// A paired phone with a patterned track of `size` bytes to send it.
struct UploadSetup {
    explicit UploadSetup(std::int64_t size) : file(scratch.path() / "track.flac") {
        writePatterned(file, size);
        phone.emplace(scratch.path() / "phone");
        client = phone->client();
    }
    PhoneScratch scratch;
    std::filesystem::path file;
    std::optional<RunningPhone> phone;
    std::unique_ptr<PhoneClient> client;
};

inline double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

template <class F>
double seconds(F&& f) {
    const auto start = std::chrono::steady_clock::now();
    f();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace zorbits::bench
