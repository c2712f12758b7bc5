// figure cli_start_ms: the command line's start, `zorbits --version` run as a whole process,
// beside an empty program linked with nothing but the C library (the floor a process start
// costs on this machine), the two run in turns in this run and each taken as the median of
// many runs. Output goes to /dev/null, so no terminal is timed.
#include <fmt/format.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

extern char** environ;

namespace {

// One run of the program, in milliseconds, or a negative number when it did not end well.
double runOnce(const std::string& program, std::vector<std::string> args) {
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    const auto start = std::chrono::steady_clock::now();
    pid_t pid = 0;
    const int rc = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return -1;
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
    }
    const auto end = std::chrono::steady_clock::now();
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
    return std::chrono::duration<double, std::milli>(end - start).count();
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace

int main() {
    const std::string zorbits = std::string(ZORBITS_BINARY_DIR) + "/src/cli/zorbits";
    const std::string empty = std::string(ZORBITS_BINARY_DIR) + "/bench/cli_start_empty";
    constexpr int kRounds = 301;
    std::vector<double> ours, floor;
    // A few runs first so that both programs and their libraries are in the page cache.
    for (int i = 0; i < 5; ++i) {
        runOnce(zorbits, {"--version"});
        runOnce(empty, {});
    }
    for (int i = 0; i < kRounds; ++i) {
        const double a = runOnce(zorbits, {"--version"});
        const double b = runOnce(empty, {});
        if (a < 0 || b < 0) {
            std::fprintf(stderr, "cli_start: %s --version or %s did not run\n", zorbits.c_str(), empty.c_str());
            return 1;
        }
        ours.push_back(a);
        floor.push_back(b);
    }
    const double z = median(ours), e = median(floor);
    std::fputs(fmt::format("cli_start: zorbits --version {:.2f} ms, an empty program {:.2f} ms (medians of {})\n", z,
                           e, kRounds)
                   .c_str(),
               stderr);
    std::printf("figure cli_start_ms: %.2f ms (goal <= 4)\n", z);
    return 0;
}
