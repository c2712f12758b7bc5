/*
 * Finds a fixture's .env file in the build folder, copies its variables into this process's
 * environment and then removes the display variables.
 */
#include "support/test_env.h"

#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <string>

namespace zorbits::test {

std::filesystem::path testEnvFile(std::string_view fixture) {
    return std::filesystem::path(ZORBITS_BINARY_DIR) / "test-env" / (std::string(fixture) + ".env");
}

void useTestEnv(std::string_view fixture) {
    const auto file = testEnvFile(fixture);
    std::ifstream in(file);
    if (!in)
        throw std::runtime_error("test environment " + file.string() + " is missing: run the test through ctest " +
                                 "(fixture " + std::string(fixture) + ") or start tests/env/" +
                                 std::string(fixture) + "-up.sh");
    std::string line;
    while (std::getline(in, line)) {
        // The split is at the first '=', so a value may contain more: "A=unix:path=/x" sets A to
        // "unix:path=/x". Lines without a name are skipped.
        const auto eq = line.find('=');
        if (line.empty() || eq == std::string::npos || eq == 0) continue;
        ::setenv(line.substr(0, eq).c_str(), line.substr(eq + 1).c_str(), 1);
    }
    ::unsetenv("DISPLAY");
    ::unsetenv("WAYLAND_DISPLAY");
}

}  // namespace zorbits::test
