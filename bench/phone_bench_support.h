// Shared by the phone client's figures: a private scratch folder, zorbits-phone started as
// a separate process on loopback (stopped by its PID), the computer's side of pairing to
// get a token, patterned files and uploads of them, and timing.
#pragma once

#include "zorbits/pairing/pairing_keys.h"
#include "zorbits/pairing/spake2.h"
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

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace zorbits::bench {

class PhoneScratch {
public:
    PhoneScratch() {
        std::string pattern = (std::filesystem::temp_directory_path() / "zorbits-bench-XXXXXX").string();
        if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
        path_ = pattern;
    }
    ~PhoneScratch() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

// A child process whose standard output is read line by line.
class Process {
public:
    explicit Process(const std::vector<std::string>& argv) {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
        std::vector<char*> args;
        for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        const int rc = posix_spawnp(&pid_, args[0], &actions, nullptr, args.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        ::close(fds[1]);
        out_ = fds[0];
        if (rc != 0) throw std::runtime_error("cannot start " + argv[0]);
    }
    ~Process() {
        ::kill(pid_, SIGTERM);
        int status = 0;
        ::waitpid(pid_, &status, 0);
        ::close(out_);
    }
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;

    // The next line, or nothing at the end or after 30 seconds without one.
    std::optional<std::string> line() {
        for (;;) {
            if (const auto end = buffer_.find('\n'); end != std::string::npos) {
                std::string l = buffer_.substr(0, end);
                buffer_.erase(0, end + 1);
                return l;
            }
            pollfd p{out_, POLLIN, 0};
            if (::poll(&p, 1, 30'000) <= 0) return std::nullopt;
            char chunk[4096];
            const ssize_t n = ::read(out_, chunk, sizeof chunk);
            if (n <= 0) return std::nullopt;
            buffer_.append(chunk, static_cast<std::size_t>(n));
        }
    }

    pid_t pid() const { return pid_; }

private:
    pid_t pid_ = -1;
    int out_ = -1;
    std::string buffer_;
};

// zorbits-phone on 127.0.0.1 with plenty of room, showing the pairing code 123456.
class RunningPhone {
public:
    explicit RunningPhone(const std::filesystem::path& dataDir)
        : process_({std::string(ZORBITS_BINARY_DIR) + "/src/simphone/zorbits-phone", "--data", dataDir.string(),
                    "--port", "0", "--control-port", "0", "--no-announce", "--pairing", "--code", "123456",
                    "--total-bytes", "1000000000000", "--free-bytes", "900000000000"}) {
        while (auto l = process_.line()) {
            if (l->starts_with("port ")) port_ = std::stoi(l->substr(5));
            if (l->starts_with("fingerprint ")) fingerprint_ = fromHex(l->substr(12)).value();
            if (*l == "ready") break;
        }
        if (port_ == 0 || fingerprint_.empty()) throw std::runtime_error("zorbits-phone did not start");
        token_ = pair();
    }

    std::string baseURL() const { return "https://127.0.0.1:" + std::to_string(port_); }
    const Bytes& token() const { return token_; }
    std::unique_ptr<PhoneClient> client() const {
        return std::make_unique<PhoneClient>(baseURL(), PhoneClient::Trust::pinned(fingerprint_), token_);
    }

private:
    Bytes pair() const {
        const std::string macId = "5d2c3a9e-0000-4000-8000-00000000be9c";
        PhoneClient client(baseURL(), PhoneClient::Trust::recording(), std::nullopt);
        Spake2 spake2(Spake2::Role::mac);
        const Bytes macMessage = spake2.generateMessage("123456");
        const auto start = client.send<PairStartResponse>("POST", "/v1/pair/start",
                                                          PairStartRequest{kProtocolVersion, macId, "Bench", macMessage});
        const auto key = spake2.processMessage(start.spake2);
        if (!key) throw std::runtime_error("bad SPAKE2 message from the phone");
        const PairingKeys keys(*key, macId, start.phoneId, *client.seenFingerprint(), macMessage, start.spake2);
        const auto finish = client.send<PairFinishResponse>("POST", "/v1/pair/finish",
                                                            PairFinishRequest{start.sessionId, keys.macConfirm});
        if (!constantTimeEqual(finish.confirm, keys.phoneConfirm)) throw std::runtime_error("pairing failed");
        return keys.authToken;
    }

    Process process_;
    int port_ = 0;
    Bytes fingerprint_;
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
    u.track.fileURL = file;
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
