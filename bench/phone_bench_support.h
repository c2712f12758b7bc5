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
#include <utility>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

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

// A sparse file of `size` bytes: reading it costs no disk, and a sender cannot tell.
inline void writeSparse(const std::filesystem::path& file, std::int64_t size) {
    std::ofstream(file, std::ios::binary).close();
    std::filesystem::resize_file(file, static_cast<std::uintmax_t>(size));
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

enum class Fill { patterned, sparse };

// A paired phone with a track of `size` bytes to send it.
struct UploadSetup {
    explicit UploadSetup(std::int64_t size, Fill fill = Fill::patterned) : file(scratch.path() / "track.flac") {
        if (fill == Fill::sparse) {
            writeSparse(file, size);
        } else {
            writePatterned(file, size);
        }
        phone.emplace(scratch.path() / "phone");
        client = phone->client();
    }
    PhoneScratch scratch;
    std::filesystem::path file;
    std::optional<RunningPhone> phone;
    std::unique_ptr<PhoneClient> client;
};

// User plus system time in `usage`, in seconds.
inline double cpuSeconds(const rusage& usage) {
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// User plus system time of this process (all its threads) so far, in seconds.
inline double cpuSecondsOfSelf() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return cpuSeconds(usage);
}

// curl (a process of its own) sending `upload` to the phone as PhoneClient does: the same
// method, path and headers, HTTP/1.1 over TLS. The token goes to curl in a private file,
// never on its command line.
class CurlUpload {
public:
    struct Run {
        double wallSeconds;
        double cpuSeconds;  // curl's user plus system time
    };

    CurlUpload(const std::filesystem::path& scratch, const RunningPhone& phone, const SyncPlan::Upload& upload)
        : headers_(scratch / ("curl-headers-" + upload.track.pid)), status_(scratch / ("curl-status-" + upload.track.pid)) {
        const int fd = ::open(headers_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        const TrackHeader h{upload.path, upload.size, upload.sourceModified, upload.track.title, upload.track.artist,
                            upload.track.durationMs};
        const std::string text = "Authorization: Bearer " + base64UrlNoPad(phone.token()) + "\r\nZorbits-Track: " +
                                 base64(asBytes(json::compact(Json(h)))) +
                                 "\r\nContent-Type: application/octet-stream\r\nExpect:\r\n";
        const bool written = fd >= 0 && ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
        if (fd >= 0) ::close(fd);
        if (!written) throw std::runtime_error("cannot write " + headers_.string());
        args_ = {"curl", "-sk", "--http1.1", "-o", "/dev/null", "-w", "%{http_code}", "-H", "@" + headers_.string(),
                 "-T", upload.track.fileURL, phone.baseURL() + "/v1/tracks/" + upload.track.pid};
    }

    // One upload; throws unless the phone took it.
    Run run() const {
        std::vector<char*> argv;
        for (const auto& a : args_) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, status_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        pid_t pid = -1;
        const auto start = std::chrono::steady_clock::now();
        const int failed = posix_spawnp(&pid, "curl", &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        if (failed != 0) throw std::runtime_error("cannot start curl");
        int status = 0;
        rusage usage{};
        if (wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            throw std::runtime_error("curl failed");
        }
        const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        std::ifstream in(status_);
        std::string code;
        in >> code;
        if (code != "204" && code != "200") throw std::runtime_error("curl got " + code);
        return {wall, cpuSeconds(usage)};
    }

private:
    std::filesystem::path headers_, status_;
    std::vector<std::string> args_;
};

// `rounds` rounds of `a` and `b` by turns, each going first every other round (so neither
// always meets the caches the other left); the results of each, in order.
template <class A, class B>
auto byTurns(int rounds, A&& a, B&& b) {
    std::pair<std::vector<decltype(a())>, std::vector<decltype(b())>> results;
    for (int round = 0; round < rounds; ++round) {
        if (round % 2 == 0) {
            results.first.push_back(a());
            results.second.push_back(b());
        } else {
            results.second.push_back(b());
            results.first.push_back(a());
        }
    }
    return results;
}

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
