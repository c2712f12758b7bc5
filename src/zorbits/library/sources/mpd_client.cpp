/*
 * Finds an MPD server and talks to it over a non-blocking socket, with poll() supplying the waits
 * and their limits. findAddress() merges the user's choice, the environment and config files into
 * one Address, which the Connection constructor uses to connect, check the greeting and log in.
 * After that each command is one send() followed by one readAnswer(), which takes lines from
 * readLine() until OK or ACK. buffer_ and start_ carry unread bytes from one line to the next, and
 * answerDeadline_ has to be set before readLine() is called. An ACK completes an answer, so the
 * connection stays usable after it; after another MpdError its position in the stream is unknown.
 */
#include "zorbits/library/sources/mpd_client.h"

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <fstream>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace zorbits::mpd {

namespace {

std::string trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
    return std::string(s);
}

// One value of mpd.conf: `name "value"` (or unquoted), comments after #.
std::optional<std::string> configValue(std::string_view line, std::string_view name) {
    const std::string t = trim(line);
    // A blank must follow the name, so "port" doesn't match a longer key that begins with it. The
    // size test comes first to keep the index in range.
    if (!t.starts_with(name) || t.size() == name.size() || (t[name.size()] != ' ' && t[name.size()] != '\t'))
        return std::nullopt;
    std::string v = trim(std::string_view(t).substr(name.size()));
    // Quoted values are cut at the closing quote, which keeps a # inside them; an unclosed quote
    // makes the line count as absent.
    if (v.size() >= 2 && v.front() == '"') {
        const auto close = v.find('"', 1);
        if (close == std::string::npos) return std::nullopt;
        return v.substr(1, close - 1);
    }
    if (const auto hash = v.find('#'); hash != std::string::npos) v = trim(std::string_view(v).substr(0, hash));
    return v;
}

// Returns 0 for anything but a whole number from 1 to 65535, so callers can test the result
// directly. "6600x" fails because parsing stops before the end.
int parsePort(std::string_view s) {
    int port = 0;
    const auto r = std::from_chars(s.data(), s.data() + s.size(), port);
    if (r.ec != std::errc() || r.ptr != s.data() + s.size() || port <= 0 || port > 65535) return 0;
    return port;
}

// A host, path or "@abstract" name, maybe with the password in front.
void applyHost(Address& a, std::string value) {
    // "password@host": the last @ that is not the first character (an abstract socket).
    if (const auto at = value.rfind('@'); at != std::string::npos && at > 0) {
        // The password comes off first because the tests below look at the first character of what
        // remains. "secret@box:6601" ends as password "secret", port 6601 and host "box";
        // "secret@" sets the password and leaves the host as it was.
        a.password = value.substr(0, at);
        value = value.substr(at + 1);
    }
    if (!value.empty() && (value.front() == '/' || value.front() == '@' || value.front() == '~')) {
        a.socket = value;
        a.host.clear();
    } else if (!value.empty()) {
        // host:port given together (the user's choice may be written so).
        if (const auto colon = value.rfind(':'); colon != std::string::npos && value.find(':') == colon) {
            if (const int port = parsePort(std::string_view(value).substr(colon + 1))) {
                a.port = port;
                value = value.substr(0, colon);
            }
        }
        a.host = value;
        // A filled socket wins over the host in describe() and in Connection, so it must be
        // emptied when a host is chosen.
        a.socket.clear();
    }
}

// The text continues the sentence begun by describe(), as in "MPD at localhost:6600 took too long
// to answer". The password is not part of describe(), so it stays out of these messages.
[[noreturn]] void fail(const Address& a, const std::string& what) {
    throw MpdError(fmt::format("{} {}", a.describe(), what));
}

}  // namespace

std::string Address::describe() const {
    if (!socket.empty()) return "MPD at " + socket.string();
    return fmt::format("MPD at {}:{}", host, port);
}

// A file that can't be read gives the defaults, localhost and port 6600, with no error.
Address addressFromConfig(const std::filesystem::path& config, const std::filesystem::path& home) {
    Address a;
    a.host = "localhost";
    a.config = config;
    std::ifstream in(config);
    std::string line;
    bool bound = false;
    while (std::getline(in, line)) {
        // MPD may listen on several addresses; the first one is taken.
        if (auto v = configValue(line, "bind_to_address"); v && !bound) {
            bound = true;
            // "any" tells a server to listen on all interfaces and is nothing a client can connect
            // to.
            if (*v == "any") a.host = "localhost";
            else applyHost(a, *v);
        } else if (auto p = configValue(line, "port")) {
            if (const int port = parsePort(*p)) a.port = port;
        } else if (auto pw = configValue(line, "password"); pw && !a.password) {
            // MPD writes permissions after the password: "secret@read,add" gives "secret". Without
            // an @, find() returns npos and the whole value is kept.
            a.password = pw->substr(0, pw->find('@'));
        } else if (auto dir = configValue(line, "music_directory")) {
            a.musicDirectory = std::filesystem::path(*dir);
        }
    }
    if (a.musicDirectory && a.musicDirectory->string().starts_with("~/"))
        a.musicDirectory = home / a.musicDirectory->string().substr(2);
    return a;
}

Address findAddress(const GetEnv& getenv, const std::optional<std::string>& given) {
    Address chosen;
    chosen.host = "localhost";
    bool named = false;
    if (given) {
        applyHost(chosen, *given);
        named = true;
    } else if (auto host = environment::nonEmpty(getenv, "MPD_HOST")) {
        applyHost(chosen, *host);
        named = true;
    }
    // Applied after MPD_HOST, so it overrides a port written there. It is ignored when the user
    // gave an address.
    if (auto port = environment::nonEmpty(getenv, "MPD_PORT"); port && !given)
        if (const int p = parsePort(*port)) chosen.port = p;

    const std::filesystem::path home = environment::homeFolder(getenv);
    const std::filesystem::path configs[] = {environment::configHome(getenv) / "mpd" / "mpd.conf", home / ".mpdconf",
                                             home / ".mpd" / "mpd.conf", "/etc/mpd.conf"};
    for (const auto& c : configs) {
        // With an error_code, a candidate that can't be examined is passed over like one that
        // doesn't exist.
        std::error_code ec;
        if (!std::filesystem::is_regular_file(c, ec)) continue;
        Address fromConfig = addressFromConfig(c, home);
        // A config file tells about the MPD it sets up, which may be another than the one named.
        const bool same = !named || (!chosen.socket.empty() ? fromConfig.socket == chosen.socket
                                                            : fromConfig.socket.empty() && fromConfig.host == chosen.host &&
                                                                  fromConfig.port == chosen.port);
        if (!same) continue;
        if (!named) return fromConfig;
        // The matching file is returned for its config path and music directory, which the chosen
        // address lacks. A password named along with the address goes before the file's.
        fromConfig.password = chosen.password ? chosen.password : fromConfig.password;
        return fromConfig;
    }
    // No file matched, so config and musicDirectory stay empty.
    return chosen;
}

std::string quote(std::string_view argument) {
    std::string out = "\"";
    for (const char c : argument) {
        // A command ends at its line feed, so one inside an argument would make MPD read the rest
        // as a second command.
        if (c == '\n' || c == '\r' || c == '\0') throw MpdError("a name with a line break can't be sent to MPD");
        // The name a"b is sent as "a\"b".
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    out += '"';
    return out;
}

Connection::Connection(Address address, std::chrono::milliseconds timeout)
    : address_(std::move(address)), timeout_(timeout) {
    if (!address_.socket.empty()) {
        sockaddr_un sa{};
        sa.sun_family = AF_UNIX;
        std::string path = address_.socket.string();
        if (path.starts_with("~/"))
            if (const char* home = std::getenv("HOME")) path = std::string(home) + path.substr(1);
        // Equal length is refused too, since the terminating NUL needs a byte. The zeroed sockaddr
        // supplies that NUL after the copy.
        if (path.size() >= sizeof(sa.sun_path)) fail(address_, "can't be reached: the socket's path is too long");
        std::memcpy(sa.sun_path, path.data(), path.size());
        socklen_t len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + path.size() + 1);
        // An abstract name starts with a NUL in place of the @ and has no terminator: each byte
        // within the length belongs to the name. "@mpd" therefore counts 4 bytes, while a path of
        // 4 characters counts 5.
        if (path.front() == '@') {
            sa.sun_path[0] = '\0';
            len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + path.size());
        }
        fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        if (fd_ < 0) fail(address_, std::string("can't be reached: ") + std::strerror(errno));
        if (::connect(fd_, reinterpret_cast<sockaddr*>(&sa), len) != 0 && errno != EINPROGRESS) {
            // Saved because close() may change errno before the message is built.
            const int e = errno;
            ::close(fd_);
            fd_ = -1;
            fail(address_, std::string("can't be reached: ") + std::strerror(e));
        }
    } else {
        // The address family is left open, so IPv4 and IPv6 results are both tried in turn.
        addrinfo hints{};
        hints.ai_socktype = SOCK_STREAM;
        addrinfo* res = nullptr;
        const std::string port = std::to_string(address_.port);
        if (const int rc = ::getaddrinfo(address_.host.c_str(), port.c_str(), &hints, &res); rc != 0)
            fail(address_, std::string("can't be reached: ") + ::gai_strerror(rc));
        // Reported when no candidate got as far as a connection attempt.
        int lastError = ECONNREFUSED;
        for (addrinfo* ai = res; ai && fd_ < 0; ai = ai->ai_next) {
            const int fd = ::socket(ai->ai_family, ai->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, ai->ai_protocol);
            if (fd < 0) continue;
            if (::connect(fd, ai->ai_addr, ai->ai_addrlen) == 0 || errno == EINPROGRESS) {
                pollfd p{fd, POLLOUT, 0};
                int err = 0;
                socklen_t l = sizeof err;
                // The socket becomes writable when a connection attempt fails as well as when it
                // succeeds; SO_ERROR tells which. Each address gets the full time-out.
                if (::poll(&p, 1, static_cast<int>(timeout_.count())) == 1 &&
                    ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &l) == 0 && err == 0) {
                    fd_ = fd;
                    break;
                }
                lastError = err ? err : ETIMEDOUT;
            } else {
                lastError = errno;
            }
            ::close(fd);
        }
        ::freeaddrinfo(res);
        if (fd_ < 0) fail(address_, std::string("can't be reached: ") + std::strerror(lastError));
    }
    // The destructor doesn't run for an object whose constructor throws, so the socket has to be
    // closed here.
    try {
        // The greeting answers no command, so readAnswer() hasn't set the deadline that readLine()
        // checks.
        answerDeadline_ = std::chrono::steady_clock::now() + timeout_;
        const std::string greeting = readLine();
        if (!greeting.starts_with("OK MPD ")) fail(address_, "answered with something that is not MPD's greeting");
        version_ = greeting.substr(7);
        if (address_.password) command("password " + quote(*address_.password));
    } catch (...) {
        ::close(fd_);
        fd_ = -1;
        throw;
    }
}

Connection::~Connection() {
    if (fd_ >= 0) {
        // A polite goodbye; MPD closes its side then.
        static constexpr char bye[] = "close\n";
        // Neither blocks nor raises SIGPIPE if MPD has already gone; the result doesn't matter
        // because the socket is closed next.
        [[maybe_unused]] const ssize_t n = ::send(fd_, bye, sizeof bye - 1, MSG_NOSIGNAL | MSG_DONTWAIT);
        ::close(fd_);
    }
}

void Connection::send(std::string_view bytes) {
    // One deadline for all the bytes, so slow partial progress doesn't extend it.
    const auto deadline = std::chrono::steady_clock::now() + timeout_;
    while (!bytes.empty()) {
        const ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n > 0) {
            bytes.remove_prefix(static_cast<std::size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        // EAGAIN only means the socket's send buffer is full, which the poll below waits out.
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)
            fail(address_, std::string("closed the connection: ") + std::strerror(errno));
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        pollfd p{fd_, POLLOUT, 0};
        if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) == 0)
            fail(address_, fmt::format("stopped answering (nothing for {} s)", timeout_.count() / 1000));
    }
}

std::string Connection::readLine() {
    for (;;) {
        const auto nl = buffer_.find('\n', start_);
        if (nl != std::string::npos) {
            if (nl - start_ > kMaxLine) fail(address_, "sent a line longer than its protocol allows");
            std::string line = buffer_.substr(start_, nl - start_);
            start_ = nl + 1;
            // Used bytes are removed only after a mebibyte of them, because erasing at every line
            // would move the whole remainder each time.
            if (start_ > (1u << 20)) {
                buffer_.erase(0, start_);
                start_ = 0;
            }
            return line;
        }
        // Checked on the unfinished line too; otherwise a peer that never sends a line feed could
        // grow the buffer until the deadline.
        if (buffer_.size() - start_ > kMaxLine) fail(address_, "sent a line longer than its protocol allows");
        // Each wait is bounded, and so is the whole answer: an MPD that trickles a byte at a
        // time is as stalled as one that sends nothing.
        const auto now = std::chrono::steady_clock::now();
        if (now >= answerDeadline_) fail(address_, "took too long to answer");
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(answerDeadline_ - now);
        pollfd p{fd_, POLLIN, 0};
        int r;
        do r = ::poll(&p, 1, static_cast<int>(std::min(timeout_, left).count()));
        while (r < 0 && errno == EINTR);
        if (r == 0) fail(address_, fmt::format("stopped answering (nothing for {} s)", timeout_.count() / 1000));
        char chunk[64 * 1024];
        ssize_t n;
        do n = ::recv(fd_, chunk, sizeof chunk, 0);
        while (n < 0 && errno == EINTR);
        // Being reported readable doesn't guarantee data, so an empty read goes back to waiting
        // under the same deadline.
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) continue;
        if (n < 0) fail(address_, std::string("closed the connection: ") + std::strerror(errno));
        if (n == 0) fail(address_, "closed the connection in the middle of an answer");
        buffer_.append(chunk, static_cast<std::size_t>(n));
    }
}

Pairs Connection::readAnswer(std::string_view command) {
    // With the default 10 seconds, a whole answer may take 60.
    answerDeadline_ = std::chrono::steady_clock::now() + timeout_ * kAnswerTimeouts;
    Pairs pairs;
    std::size_t total = 0;
    for (;;) {
        std::string line = readLine();
        if (line == "OK" || line == "list_OK") {
            // list_OK ends one command inside a list and more may follow; OK ends the answer.
            if (line == "OK") return pairs;
            continue;
        }
        if (line.starts_with("ACK ")) {
            int code = 0;
            if (line.size() > 5 && line[4] == '[') {
                const char* b = line.data() + 5;
                // In "ACK [50@0] {sticker} no such sticker" the number starts at index 5 and
                // parsing stops at the @, giving 50. If it can't be read, the code stays 0.
                std::from_chars(b, line.data() + line.size(), code);
            }
            const auto brace = line.find("} ");
            const std::string message = brace == std::string::npos ? line.substr(4) : line.substr(brace + 2);
            // Only the command's first word is quoted, which keeps arguments, a password among
            // them, out of the message.
            throw MpdAck(fmt::format("{} refused \"{}\": {}", address_.describe(), command.substr(0, command.find(' ')),
                                     message),
                         code);
        }
        // Splits at the first ": ", so "Title: A: B" gives "A: B" as the value. Repeated keys stay
        // separate pairs in MPD's order.
        const auto colon = line.find(": ");
        if (colon == std::string::npos || colon == 0)
            fail(address_, "answered with something that is not its protocol");
        total += line.size();
        if (total > kMaxAnswer) fail(address_, "sent an answer larger than this computer accepts");
        pairs.emplace_back(line.substr(0, colon), line.substr(colon + 2));
    }
}

// The line goes out unchanged, so the caller must already have passed its arguments through
// quote().
Pairs Connection::command(std::string_view line) {
    std::string bytes(line);
    bytes += '\n';
    send(bytes);
    return readAnswer(line);
}

void Connection::commandList(const std::vector<std::string>& lines) {
    if (lines.empty()) return;
    std::string bytes = "command_list_begin\n";
    for (const auto& l : lines) bytes += l + '\n';
    bytes += "command_list_end\n";
    // The list goes out as one block with a single answer, whose pairs are dropped; the deadline
    // covers all its commands together.
    send(bytes);
    readAnswer(lines.front());
}

}  // namespace zorbits::mpd
