// A client of MPD's text protocol, for reading its library and writing its stickers.
//
// MPD is reached where its clients look for it: an address given by the user (a socket
// path or host[:port]), else MPD_HOST (a socket path, "@abstract", or host, each with an
// optional "password@" in front) and MPD_PORT, else the bind_to_address and port of its
// config file ($XDG_CONFIG_HOME/mpd/mpd.conf, ~/.mpdconf, ~/.mpd/mpd.conf, /etc/mpd.conf),
// else localhost:6600.
//
// Everything MPD sends is outside input: every wait has a time-out (a stalled MPD is an
// error, never a hang), a line is at most kMaxLine bytes and an answer at most kMaxAnswer,
// and an answer that is not "key: value" lines ending in OK or ACK is an error. Arguments
// are always quoted; one that cannot be (a line break, a NUL) is refused before sending.
// Errors are MpdError naming the address.
//
// A Connection is one socket; one thread at a time.
#pragma once

#include "zorbits/core/environment.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zorbits::mpd {

class MpdError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// MPD refused a command ("ACK [code@index] {command} message").
class MpdAck : public MpdError {
public:
    MpdAck(const std::string& what, int code) : MpdError(what), code_(code) {}
    int code() const { return code_; }

    static constexpr int kNoExist = 50;  // no such song, sticker or playlist

private:
    int code_;
};

inline constexpr std::size_t kMaxLine = 64 * 1024;
inline constexpr std::size_t kMaxAnswer = std::size_t{512} << 20;
// A whole answer may take this many time-outs.
inline constexpr int kAnswerTimeouts = 6;

struct Address {
    std::filesystem::path socket;  // a local socket; empty for TCP ("@name": abstract)
    std::string host;
    int port = 6600;
    std::optional<std::string> password;
    std::optional<std::filesystem::path> config;  // the config file it came from
    // From the config file, when it names one: where MPD's song URIs start.
    std::optional<std::filesystem::path> musicDirectory;

    std::string describe() const;  // "MPD at /run/mpd/socket", "MPD at localhost:6600"
};

// Where MPD is, by the rules above. `given`: the user's choice, or nothing.
Address findAddress(const GetEnv& getenv, const std::optional<std::string>& given = std::nullopt);
// The settings of one config file (bind_to_address, port, password, music_directory; "~/"
// is `home`).
Address addressFromConfig(const std::filesystem::path& config, const std::filesystem::path& home);

using Pairs = std::vector<std::pair<std::string, std::string>>;

class Connection {
public:
    // Connects and reads the greeting; sends the password when there is one. Throws
    // MpdError (cannot connect, time-out, not MPD).
    explicit Connection(Address address, std::chrono::milliseconds timeout = std::chrono::seconds(10));
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    // Sends one command line (without the line feed) and returns its answer's pairs.
    // Throws MpdAck when MPD refuses it, MpdError for anything else.
    Pairs command(std::string_view line);
    // Several commands in one command list, applied by MPD in order; it stops at the first
    // that fails (those before it stay applied), which comes back as MpdAck.
    void commandList(const std::vector<std::string>& lines);

    const Address& address() const { return address_; }
    const std::string& version() const { return version_; }

private:
    void send(std::string_view bytes);
    std::string readLine();
    Pairs readAnswer(std::string_view command);

    Address address_;
    std::chrono::milliseconds timeout_;
    int fd_ = -1;
    std::string version_;
    std::string buffer_;
    std::size_t start_ = 0;
    std::chrono::steady_clock::time_point answerDeadline_;
};

// An argument as the protocol wants it: in double quotes, with " and \ escaped. Throws
// MpdError for text that cannot be sent (a line break or a NUL).
std::string quote(std::string_view argument);

}  // namespace zorbits::mpd
