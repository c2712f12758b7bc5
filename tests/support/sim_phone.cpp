/*
 * Launches the phone program as a child process, learns its ports, id and key fingerprint from the
 * lines it prints, and then talks to it over loopback. The constructor fills the fields the other
 * methods read, so it throws rather than leave a half-known phone behind. Pairing opens the code
 * on the control channel first, then runs the key exchange against the API port and compares the
 * key seen there with the printed one. The control channel is a small hand-written HTTP client on
 * a raw socket, and its failures surface as exceptions.
 */
#include "support/sim_phone.h"

#include "zorbits/model/wire.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <cerrno>
#include <charconv>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <sys/socket.h>
#include <sys/time.h>
#include <system_error>
#include <unistd.h>

namespace zorbits::test {
namespace {

std::vector<std::string> phoneCommand(const std::filesystem::path& program, const std::filesystem::path& dir,
                                      const SimPhoneProcess::Options& options) {
    // setpriv execs the phone with a parent-death signal.
    std::vector<std::string> argv{"setpriv", "--pdeathsig", "TERM", program.string(), "--data", dir.string(),
                                  "--port",  "0",           "--control-port", "0"};
    if (!options.announce) argv.emplace_back("--no-announce");
    argv.insert(argv.end(), options.args.begin(), options.args.end());
    return argv;
}

// The value of the printed line "<key> <value>".
std::string printed(const std::string& output, std::string_view key) {
    std::istringstream lines(output);
    // The space after the key is part of the match, so "port" finds "port 4711" and returns "4711"
    // but passes over "portal 1". The size test comes first and keeps line[key.size()] in range.
    // The first matching line wins.
    for (std::string line; std::getline(lines, line);)
        if (line.size() > key.size() && line.compare(0, key.size(), key) == 0 && line[key.size()] == ' ')
            return line.substr(key.size() + 1);
    throw std::runtime_error("zorbits-phone printed no " + std::string(key) + " line:\n" + output);
}

std::uint16_t printedPort(const std::string& output, std::string_view key) {
    const std::string text = printed(output, key);
    unsigned value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // from_chars stops quietly at the first character that is no digit, so the end check is what
    // refuses "8080x". Zero is what the command line passes to let the system pick, not a port to
    // connect to, and the upper bound keeps the cast below from cutting the value.
    if (ec != std::errc() || end != text.data() + text.size() || value == 0 || value > 65535)
        throw std::runtime_error("zorbits-phone printed a bad " + std::string(key) + ": " + text);
    return static_cast<std::uint16_t>(value);
}

}  // namespace

SimPhoneProcess::SimPhoneProcess(const std::filesystem::path& program, Options options) {
    // dir_ is declared before process_, so on destruction the process goes first and the folder
    // after it. With a caller's folder dir_ stays empty and nothing is removed.
    if (options.dataDir) {
        dataDir_ = *options.dataDir;
    } else {
        dir_.emplace("zorbits-phone");
        dataDir_ = dir_->path();
    }
    process_ = std::make_unique<ChildProcess>(phoneCommand(program, dataDir_, options), std::move(options.env));
    if (!process_->waitForOutput("ready\n", std::chrono::seconds(30)))
        throw std::runtime_error("zorbits-phone did not start:\n" + process_->output());
    const std::string output = process_->output();
    port_ = printedPort(output, "port");
    controlPort_ = printedPort(output, "control");
    id_ = printed(output, "id");
    const auto key = fromHex(printed(output, "fingerprint"));
    if (!key || key->size() != 32) throw std::runtime_error("zorbits-phone printed no usable fingerprint:\n" + output);
    fingerprint_ = *key;
}

Zorbits::Exchange SimPhoneProcess::pairing(std::string_view code, const std::string& macId) {
    control("POST", "/pairing", Json{{"code", std::string(code)}});
    Zorbits::Exchange exchange = Zorbits::exchangeKeys(baseURL(), std::string(code), macId, "Test Computer");
    // The printed fingerprint came through the child's output, not through the connection, so a
    // match shows that the exchange reached this phone and not another listener.
    if (!constantTimeEqual(exchange.fingerprint, fingerprint_))
        throw std::runtime_error("pairing: the phone presented another key than it printed");
    return exchange;
}

std::unique_ptr<PhoneClient> SimPhoneProcess::pair(std::string_view code) {
    const Zorbits::Exchange exchange = pairing(code);
    return std::make_unique<PhoneClient>(baseURL(), PhoneClient::Trust::pinned(exchange.fingerprint), exchange.token);
}

Json SimPhoneProcess::control(std::string_view method, std::string_view target, const Json& body) const {
    // Plain HTTP/1.1, one request per connection, read to the end of the stream.
    const std::string content = body.is_null() ? std::string() : body.dump();
    // "Connection: close" makes the server end the stream after its answer. The read loop depends
    // on that, because it doesn't look at the answer's own length header.
    std::string request = std::string(method) + " " + std::string(target) + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" +
                          "Connection: close\r\nContent-Length: " + std::to_string(content.size()) + "\r\n";
    if (!content.empty()) request += "Content-Type: application/json\r\n";
    request += "\r\n" + content;

    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) throw std::system_error(errno, std::generic_category(), "socket");
    // Closes the socket on each way out, including the throws below.
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    // The limit holds for a single send or receive, not for the whole exchange. When it runs out
    // the call fails with -1 and ends in the system_error throws below.
    const timeval limit{30, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(controlPort_);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
        throw std::system_error(errno, std::generic_category(), "connect to the control channel");
    // send may take just a part of the request, so the loop goes on from the bytes already sent.
    // MSG_NOSIGNAL turns a closed peer into an error return; without it SIGPIPE could end the test
    // process.
    for (std::size_t sent = 0; sent < request.size();) {
        const ssize_t n = ::send(fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) throw std::system_error(errno, std::generic_category(), "send to the control channel");
        sent += static_cast<std::size_t>(n);
    }
    std::string answer;
    for (char buffer[16384];;) {
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) throw std::system_error(errno, std::generic_category(), "read from the control channel");
        if (n == 0) break;
        answer.append(buffer, static_cast<std::size_t>(n));
    }

    const auto headEnd = answer.find("\r\n\r\n");
    int status = 0;
    // "HTTP/1.1 " is nine characters long, so the status starts at offset 9: for "HTTP/1.1 204 No
    // Content" from_chars reads 204 and stops at the space.
    if (headEnd == std::string::npos || answer.compare(0, 9, "HTTP/1.1 ") != 0 ||
        std::from_chars(answer.data() + 9, answer.data() + answer.size(), status).ec != std::errc())
        throw std::runtime_error("control " + std::string(target) + ": not an HTTP answer: " + answer);
    const std::string text = answer.substr(headEnd + 4);
    if (status < 200 || status > 299)
        throw std::runtime_error("control " + std::string(method) + " " + std::string(target) + ": " +
                                 std::to_string(status) + " " + text);
    return text.empty() ? Json(nullptr) : Json::parse(text);
}

std::size_t SimPhoneProcess::establishedConnections() const {
    // Lines: "sl local_address rem_address st ...", addresses as HEXIP:HEXPORT; st 01 is ESTABLISHED.
    std::ifstream table("/proc/net/tcp");
    if (!table) throw std::runtime_error("cannot read /proc/net/tcp");
    std::string line;
    std::getline(table, line);  // the heading
    std::size_t count = 0;
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string slot, local, remote, state;
        if (!(fields >> slot >> local >> remote >> state)) continue;
        // A loopback connection has a row for either end, and the client's row has the phone's
        // port as its remote address. Matching the local port counts the connection once. For
        // example, "0100007F:1F90" gives hexadecimal 1F90, port 8080.
        const auto colon = local.find(':');
        if (colon == std::string::npos || state != "01") continue;
        unsigned localPort = 0;
        const char* first = local.data() + colon + 1;
        std::from_chars(first, local.data() + local.size(), localPort, 16);
        if (localPort == port_) ++count;
    }
    return count;
}

}  // namespace zorbits::test
