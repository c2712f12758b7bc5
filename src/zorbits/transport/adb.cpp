#include "zorbits/transport/adb.h"

#include "zorbits/core/error.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <pwd.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace zorbits {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::string_view kSpace = " \t\r\n\v\f";

std::string_view trimmed(std::string_view text) {
    const auto first = text.find_first_not_of(kSpace);
    if (first == std::string_view::npos) return {};
    return text.substr(first, text.find_last_not_of(kSpace) - first + 1);
}

bool isExecutableFile(const std::string& path) {
    struct stat st{};
    return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

std::string homeFolder(const ADB::GetEnv& getenv) {
    if (const char* home = getenv("HOME"); home && *home) return home;
    std::array<char, 16384> buffer{};
    passwd entry{};
    passwd* found = nullptr;
    if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found && found->pw_dir)
        return found->pw_dir;
    return "";
}

std::optional<std::filesystem::path> ownExecutableFolder() {
    std::error_code error;
    auto self = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) return std::nullopt;
    return self.parent_path();
}

class Fd {
public:
    Fd() = default;
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() { reset(); }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }
    void reset(int fd = -1) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = fd;
    }

private:
    int fd_ = -1;
};

// One run of the tool: the child, its two pipes, and the descriptors that end the wait
// early (the child's exit, a stop request).
class Child {
public:
    Child(const std::string& path, const std::vector<std::string>& arguments) {
        int out[2], err[2];
        if (::pipe2(out, O_CLOEXEC) != 0) throw ZorbitsError::adb(fmt::format("pipe: {}", std::strerror(errno)));
        out_.reset(out[0]);
        Fd outWrite(out[1]);
        if (::pipe2(err, O_CLOEXEC) != 0) throw ZorbitsError::adb(fmt::format("pipe: {}", std::strerror(errno)));
        err_.reset(err[0]);
        Fd errWrite(err[1]);

        std::vector<std::string> argv;
        argv.push_back(path);
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        std::vector<char*> args;
        for (auto& a : argv) args.push_back(a.data());
        args.push_back(nullptr);

        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, outWrite.get(), STDOUT_FILENO);
        posix_spawn_file_actions_adddup2(&actions, errWrite.get(), STDERR_FILENO);
        posix_spawnattr_t attr;
        posix_spawnattr_init(&attr);
        // The tool starts with no blocked signals and SIGPIPE at its default, whatever
        // the calling thread has.
        sigset_t none, pipe;
        sigemptyset(&none);
        sigemptyset(&pipe);
        sigaddset(&pipe, SIGPIPE);
        posix_spawnattr_setsigmask(&attr, &none);
        posix_spawnattr_setsigdefault(&attr, &pipe);
        posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
        const int rc = ::posix_spawn(&pid_, path.c_str(), &actions, &attr, args.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attr);
        if (rc != 0) {
            pid_ = -1;
            throw ZorbitsError::adb(fmt::format("couldn't run {}: {}", path, std::strerror(rc)));
        }
        // Pollable when the child exits; -1 where the kernel has none, and the wait ticks.
        exit_.reset(static_cast<int>(::syscall(SYS_pidfd_open, pid_, 0)));
        ::fcntl(out_.get(), F_SETFL, O_NONBLOCK);
        ::fcntl(err_.get(), F_SETFL, O_NONBLOCK);
    }

    ~Child() {
        if (pid_ > 0 && !status_) {
            ::kill(pid_, SIGKILL);
            reap(true);
        }
    }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    // Reads both pipes until they close or the child has exited, the deadline passes or
    // `wake` (an eventfd) is signalled. Returns why it stopped.
    enum class End { finished, timedOut, stopped, tooLong };
    End drain(Clock::time_point deadline, int wake) {
        for (;;) {
            if (out_.get() < 0 && err_.get() < 0) return reap(true), End::finished;
            if (reap(false)) {
                // Exited: take what is in the pipes now; a process the tool left behind
                // (its server) may hold them open for good.
                if (!readAvailable()) return End::tooLong;
                return End::finished;
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
            if (left <= 0) return End::timedOut;
            std::array<pollfd, 4> fds{};
            nfds_t n = 0;
            for (int fd : {out_.get(), err_.get(), wake, exit_.get()})
                if (fd >= 0) fds[n++] = {fd, POLLIN, 0};
            const int tick = exit_.get() >= 0 ? static_cast<int>(std::min<long long>(left, INT_MAX)) : 50;
            const int ready = ::poll(fds.data(), n, static_cast<int>(std::min<long long>(left, tick)));
            if (ready < 0 && errno != EINTR) return End::timedOut;
            for (nfds_t i = 0; i < n; ++i)
                if (fds[i].fd == wake && (fds[i].revents & POLLIN)) return End::stopped;
            if (!readAvailable()) return End::tooLong;
        }
    }

    void kill() {
        if (pid_ > 0 && !status_) {
            ::kill(pid_, SIGKILL);
            reap(true);
        }
    }

    int status() const { return *status_; }
    const std::string& out() const { return outText_; }
    const std::string& err() const { return errText_; }

private:
    // False when a pipe brought more than the tool ever prints.
    bool readAvailable() {
        for (auto [fd, text] : {std::pair{&out_, &outText_}, std::pair{&err_, &errText_}}) {
            while (fd->get() >= 0) {
                char buffer[8192];
                const ssize_t n = ::read(fd->get(), buffer, sizeof buffer);
                if (n > 0) {
                    if (text->size() + static_cast<std::size_t>(n) > ADB::kMaxOutput) return false;
                    text->append(buffer, static_cast<std::size_t>(n));
                    continue;
                }
                if (n < 0 && errno == EINTR) continue;
                if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
                fd->reset();  // end of file or a broken pipe
            }
        }
        return true;
    }

    bool reap(bool block) {
        if (status_) return true;
        int status = 0;
        pid_t r;
        do {
            r = ::waitpid(pid_, &status, block ? 0 : WNOHANG);
        } while (r < 0 && errno == EINTR);
        if (r == pid_ || (r < 0 && errno == ECHILD)) {
            status_ = status;
            return true;
        }
        return false;
    }

    pid_t pid_ = -1;
    std::optional<int> status_;
    Fd out_, err_, exit_;
    std::string outText_, errText_;
};

}  // namespace

std::string utf8Lossy(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    const std::size_t size = bytes.size();
    std::size_t i = 0;
    while (i < size) {
        const unsigned char c = p[i];
        std::size_t length = 0;
        std::uint32_t min = 0, code = 0;
        if (c < 0x80) length = 1, code = c;
        else if (c >= 0xC2 && c <= 0xDF) length = 2, code = c & 0x1F, min = 0x80;
        else if (c >= 0xE0 && c <= 0xEF) length = 3, code = c & 0x0F, min = 0x800;
        else if (c >= 0xF0 && c <= 0xF4) length = 4, code = c & 0x07, min = 0x10000;
        bool valid = length > 0 && i + length <= size;
        for (std::size_t k = 1; valid && k < length; ++k) {
            if ((p[i + k] & 0xC0) != 0x80) valid = false;
            else code = (code << 6) | (p[i + k] & 0x3F);
        }
        if (valid && (code < min || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))) valid = false;
        if (valid) {
            out.append(bytes.substr(i, length));
            i += length;
        } else {
            out += "\xEF\xBF\xBD";
            ++i;
        }
    }
    return out;
}

std::vector<std::string> ADB::candidates(const GetEnv& getenv, const std::optional<std::filesystem::path>& ownFolder) {
    std::vector<std::string> list;
    if (const char* adb = getenv("ZORBITS_ADB")) list.emplace_back(adb);
    if (ownFolder) list.push_back((*ownFolder / "adb").string());
    if (const char* sdk = getenv("ANDROID_HOME")) list.push_back(std::string(sdk) + "/platform-tools/adb");
    if (const char* sdk = getenv("ANDROID_SDK_ROOT")) list.push_back(std::string(sdk) + "/platform-tools/adb");
    const std::string home = homeFolder(getenv);
    list.push_back(home + "/Library/Android/sdk/platform-tools/adb");
    list.emplace_back("/opt/homebrew/bin/adb");
    list.emplace_back("/usr/local/bin/adb");
    list.push_back(home + "/Android/Sdk/platform-tools/adb");
    list.emplace_back("/usr/bin/adb");
    return list;
}

ADB ADB::locate() {
    return locate([](const char* name) -> const char* { return std::getenv(name); }, ownExecutableFolder());
}

ADB ADB::locate(const GetEnv& getenv, const std::optional<std::filesystem::path>& ownFolder) {
    return locate(candidates(getenv, ownFolder));
}

ADB ADB::locate(const std::vector<std::string>& candidates) {
    for (const auto& candidate : candidates)
        if (isExecutableFile(candidate)) return ADB{candidate};
    throw ZorbitsError::adbNotFound();
}

std::string ADB::run(const std::vector<std::string>& arguments, std::stop_token stop) const {
    Fd wake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (wake.get() < 0) throw ZorbitsError::adb(fmt::format("eventfd: {}", std::strerror(errno)));
    Child child(path, arguments);
    std::stop_callback onStop(stop, [fd = wake.get()] {
        const std::uint64_t one = 1;
        [[maybe_unused]] const auto written = ::write(fd, &one, sizeof one);
    });
    switch (child.drain(Clock::now() + timeout, wake.get())) {
        case Child::End::finished:
            break;
        case Child::End::stopped:
            child.kill();
            throw Cancelled();
        case Child::End::timedOut:
            child.kill();
            throw ZorbitsError::adb(fmt::format("no answer from adb within {} s", timeout.count() / 1000.0));
        case Child::End::tooLong:
            child.kill();
            throw ZorbitsError::adb("adb printed more than it ever should");
    }
    const int status = child.status();
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return utf8Lossy(child.out());
    const std::string error(trimmed(utf8Lossy(child.err())));
    if (!error.empty()) throw ZorbitsError::adb(error);
    if (WIFSIGNALED(status)) throw ZorbitsError::adb(fmt::format("signal {}", WTERMSIG(status)));
    throw ZorbitsError::adb(fmt::format("exit {}", WEXITSTATUS(status)));
}

std::vector<ADB::Device> ADB::parseDevices(std::string_view output) {
    std::vector<Device> devices;
    bool heading = true;
    while (!output.empty()) {
        const auto end = output.find('\n');
        const std::string_view line = output.substr(0, end);
        output = end == std::string_view::npos ? std::string_view{} : output.substr(end + 1);
        if (line.empty()) continue;
        if (heading) {  // the tool's heading, whatever it says
            heading = false;
            continue;
        }
        std::vector<std::string_view> fields;
        std::size_t at = 0;
        while (at < line.size()) {
            const auto start = line.find_first_not_of(" \t", at);
            if (start == std::string_view::npos) break;
            const auto stop = std::min(line.find_first_of(" \t", start), line.size());
            fields.push_back(line.substr(start, stop - start));
            at = stop;
        }
        if (fields.size() < 2) continue;
        Device device{std::string(fields[0]), std::string(fields[1]), std::nullopt};
        for (auto field : fields) {
            constexpr std::string_view prefix = "model:";
            if (field.substr(0, prefix.size()) != prefix) continue;
            std::string model(field.substr(prefix.size()));
            std::replace(model.begin(), model.end(), '_', ' ');
            device.model = std::move(model);
            break;
        }
        devices.push_back(std::move(device));
    }
    return devices;
}

std::optional<int> ADB::parseForwardPort(std::string_view output) {
    std::string_view text = trimmed(output);
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    if (text.empty() || text.size() > 5) return std::nullopt;
    int port = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        port = port * 10 + (c - '0');
    }
    // A port the tool could really have picked; anything else would make a broken URL.
    if (negative || port < 1 || port > 65535) return std::nullopt;
    return port;
}

std::vector<ADB::Device> ADB::devices(std::stop_token stop) const { return parseDevices(run({"devices", "-l"}, stop)); }

int ADB::forward(std::string_view serial, int remotePort, std::stop_token stop) const {
    const std::string output =
        run({"-s", std::string(serial), "forward", "tcp:0", "tcp:" + std::to_string(remotePort)}, stop);
    if (auto port = parseForwardPort(output)) return *port;
    throw ZorbitsError::adb("unexpected forward output: " + output);
}

void ADB::removeForward(std::string_view serial, int localPort) const noexcept {
    try {
        run({"-s", std::string(serial), "forward", "--remove", "tcp:" + std::to_string(localPort)});
    } catch (...) {
        // A forward that cannot be removed dies with the tool's server; nothing to tell.
    }
}

void ADB::wakePhoneApp(std::string_view serial, std::stop_token stop) const {
    const std::string package = kPhonePackage;
    const std::string output = run({"-s", std::string(serial), "shell", "am", "start-foreground-service", "-n",
                                    package + "/.SyncService", "-a", package + ".action.SYNC"},
                                   stop);
    if (output.find("Error") != std::string::npos)
        throw ZorbitsError::adb("couldn't start Zorbits! on the phone: " + output);
}

}  // namespace zorbits
