// InterruptStop: turns Ctrl-C (SIGINT) and SIGTERM into a stop request on a
// std::stop_source, so that a running command ends cleanly through its stop token. The
// signal handler only writes a byte to a pipe; a thread of its own reads it and requests
// the stop, outside signal context. A second signal ends the process at once (status
// 128 + signal). One per process, made in main() and kept until it returns.
#pragma once

#include <stop_token>
#include <thread>

namespace zorbits::cli {

class InterruptStop {
public:
    InterruptStop();
    ~InterruptStop();
    InterruptStop(const InterruptStop&) = delete;
    InterruptStop& operator=(const InterruptStop&) = delete;

    std::stop_token token() const { return source_.get_token(); }

private:
    std::stop_source source_;
    int pipe_[2] = {-1, -1};
    std::thread watcher_;
};

}  // namespace zorbits::cli
