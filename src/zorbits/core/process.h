// Child processes: a tool run with exactly the given arguments, without a shell, with this
// process's environment and folder, its standard output and error each on a pipe of its
// own, both drained with poll as it writes. The run ends when the child exits, when a
// pipe brings more than the bound, when the time limit passes or when the stop token
// fires; in the last three cases the child, and what it started in its process group, is
// killed and the child waited for. No descriptor of ours leaks into the child (all are
// close-on-exec). A child never outlives the thread that runs it: it leads a process group
// of its own and is killed when its parent dies (kill -9 or a crash included).
//
// runProcess blocks its thread until the run has ended: call it from background threads.
// It keeps no state; any number of threads may run tools at once.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

namespace zorbits {

struct ProcessOptions {
    std::chrono::milliseconds timeout{30000};
    // Output beyond this much on either pipe ends the run (End::tooLong).
    std::size_t maxOutput = 1 << 20;
    std::stop_token stop;
};

struct ProcessResult {
    enum class End { exited, timedOut, stopped, tooLong };
    End end = End::exited;
    // The wait status (see <sys/wait.h>) when the child exited or was killed.
    int status = 0;
    std::string out, err;  // as read, up to the bound

    // Exited on its own with status 0.
    bool succeeded() const;
    // Its exit code when it exited on its own.
    std::optional<int> exitCode() const;
    // The signal that ended it, when one did.
    std::optional<int> signal() const;
};

// Runs `path` (argv[0] is `path`). Throws std::system_error when the pipes cannot be made
// or the tool cannot be started ("couldn't run PATH: why").
ProcessResult runProcess(const std::string& path, const std::vector<std::string>& arguments,
                         const ProcessOptions& options = {});

}  // namespace zorbits
