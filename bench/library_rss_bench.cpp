// For the record: the peak resident memory of `zorbits library show --json` over a
// 100,000-song library (the database load_vs_sqlite reads), which is about what the whole
// snapshot costs a process that holds it, as the desktop app does. Median of three runs.
#include "library_bench_support.h"

#include <sys/resource.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

namespace {

// The peak resident set of one run of the command line, in bytes.
double peakResidentBytes(const std::string& program, const std::vector<std::string>& args,
                         const std::vector<std::string>& environment) {
    std::vector<char*> argv, envp;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    for (const auto& e : environment) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    const pid_t pid = fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
        const int null = open("/dev/null", O_WRONLY);
        if (null >= 0) dup2(null, STDOUT_FILENO);
        execve(program.c_str(), argv.data(), envp.data());
        _exit(127);
    }
    int status = 0;
    struct rusage usage {};
    if (wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        throw std::runtime_error(program + " library show --json failed");
    return static_cast<double>(usage.ru_maxrss) * 1024.0;  // ru_maxrss is in kilobytes
}

}  // namespace

int main() {
    using namespace zorbits;
    bench::Scratch scratch;
    const auto file = scratch.path() / "library.db";
    bench::makeItemDatabase(file, 100000, 200);
    const std::string zorbits = std::string(ZORBITS_BINARY_DIR) + "/src/cli/zorbits";
    const std::vector<std::string> environment{"ZORBITS_LIBRARY=" + file.string(),
                                               "ZORBITS_HOME=" + (scratch.path() / "home").string(),
                                               "HOME=" + scratch.path().string()};
    std::vector<double> runs;
    for (int i = 0; i < 3; ++i) runs.push_back(peakResidentBytes(zorbits, {"library", "show", "--json"}, environment));
    std::sort(runs.begin(), runs.end());
    fmt::print("figure library_rss_100k: {:.1f} MB (goal <= 80; zorbits library show --json, 100,000 songs)\n", runs[1] / 1e6);
}
