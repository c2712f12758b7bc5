// The environment written by the CTest fixtures of tests/env: each fixture writes
// <build>/test-env/<fixture>.env, one NAME=value line per variable, once its daemon
// answers. Call from a test's set-up, before the test starts threads (setenv is not
// safe against concurrent getenv).
#pragma once

#include <filesystem>
#include <string_view>

namespace zorbits::test {

std::filesystem::path testEnvFile(std::string_view fixture);

// Sets the fixture's variables in this process and unsets DISPLAY and WAYLAND_DISPLAY
// (with a display, a locked keyring would wait on an unlock prompt). Throws
// std::runtime_error naming the file when it is missing: the fixture did not run or its
// daemon did not start, and the test must fail, not skip.
void useTestEnv(std::string_view fixture);

}  // namespace zorbits::test
