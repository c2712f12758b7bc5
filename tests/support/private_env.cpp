/*
 * Runs a fixture's "up" script to its end, then reads the variables from a file named like the run
 * directory with ".env" added. They stay in vars_ until use() puts them into this process's
 * environment, where later children inherit them. The destructor runs the matching "down" script
 * on the same directory.
 */
#include "support/private_env.h"

#include "support/child_process.h"

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <stdexcept>

namespace zorbits::test {
namespace {

std::string script(const std::string& fixture, const char* what) {
    return std::string(ZORBITS_SOURCE_DIR) + "/tests/env/" + fixture + "-" + what + ".sh";
}

}  // namespace

PrivateTestEnv::PrivateTestEnv(std::string fixture, std::vector<std::string> args)
    : fixture_(std::move(fixture)), dir_("zorbits-env") {
    std::vector<std::string> argv{"bash", script(fixture_, "up"), runDir().string()};
    argv.insert(argv.end(), args.begin(), args.end());
    ChildProcess up(argv);
    const auto status = up.waitExit(std::chrono::seconds(60));
    if (!status || *status != 0) throw std::runtime_error(fixture_ + " did not start: " + up.output());
    std::ifstream in(runDir().string() + ".env");
    for (std::string line; std::getline(in, line);) {
        const auto eq = line.find('=');
        // Splits at the first "=", so "A=b=c" gives A the value "b=c"; lines without a name are
        // skipped.
        if (eq != std::string::npos && eq > 0) vars_[line.substr(0, eq)] = line.substr(eq + 1);
    }
}

PrivateTestEnv::~PrivateTestEnv() {
    ChildProcess down({"bash", script(fixture_, "down"), runDir().string()});
    down.waitExit(std::chrono::seconds(60));
}

void PrivateTestEnv::use() const {
    for (const auto& [name, value] : vars_) ::setenv(name.c_str(), value.c_str(), 1);
}

int PrivateTestEnv::pid(const std::string& name) const {
    std::ifstream in(runDir() / name);
    // Stays -1 when the file cannot be opened.
    int pid = -1;
    in >> pid;
    return pid;
}

}  // namespace zorbits::test
