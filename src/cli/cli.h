// The zorbits command line as one function: it parses the arguments, runs one command
// and returns the exit status: 0 done, 1 failed, 2 a usage error (an unknown command or
// option, malformed input such as a code that is not 6 digits or an address that is not
// HOST:PORT), 130 stopped by Ctrl-C. Results go to `out`, errors to `err` as the error's
// own message; with --json a failure also prints {"error": message, "status": N} to `out`. main() passes the process's streams,
// environment and Ctrl-C token; the tests pass their own. The function blocks until the
// command is done; one call at a time per Environment (the streams are not locked).
#pragma once

#include <functional>
#include <ostream>
#include <stop_token>

namespace zorbits::cli {

inline constexpr int kExitOk = 0;
inline constexpr int kExitFailed = 1;
inline constexpr int kExitUsage = 2;
inline constexpr int kExitInterrupted = 130;  // 128 + SIGINT, as shells report it

struct Environment {
    std::ostream& out;
    std::ostream& err;
    // `out` is a terminal: progress is drawn as one line rewritten in place.
    bool terminal = false;
    // The terminal's width in columns (0: unknown).
    int columns = 0;
    // The environment variables (null for an unset one).
    std::function<const char*(const char*)> getenv;
    // Requested by Ctrl-C: the running command stops cleanly.
    std::stop_token stop;
    // The process ends when the command does: a sync leaves what it read and planned to the
    // exit instead of freeing it piece by piece.
    bool endsWithCommand = false;
};

int run(int argc, const char* const* argv, const Environment& environment);

}  // namespace zorbits::cli
