/*
 * Forks all the copies first and only then waits for them, so that they overlap in time.
 */
#include "support/forked.h"

#include <sys/wait.h>
#include <unistd.h>

#include <vector>

namespace zorbits::test {

int runForked(int count, const std::function<void(int index)>& body) {
    int failed = 0;
    std::vector<pid_t> children;
    for (int index = 0; index < count; ++index) {
        const pid_t pid = ::fork();
        if (pid < 0) {
            ++failed;
            continue;
        }
        // The child leaves through _exit even after an exception, so it never returns into the
        // caller's test run or runs its exit handlers.
        if (pid == 0) {
            int status = 0;
            try {
                body(index);
            } catch (...) {
                status = 1;
            }
            ::_exit(status);
        }
        children.push_back(pid);
    }
    for (const pid_t pid : children) {
        int status = 0;
        if (::waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) ++failed;
    }
    return failed;
}

}  // namespace zorbits::test
