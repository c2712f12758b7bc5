// The zorbits command line as one function: it parses the arguments, runs one command
// and returns the exit status: 0 done, 1 failed, 2 a usage error. Results go to `out`,
// errors to `err` as the error's own message. main() passes the process's streams,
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
};

int run(int argc, const char* const* argv, const Environment& environment);

}  // namespace zorbits::cli
