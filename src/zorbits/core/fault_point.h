// faultPoint: a named place where a test can make the process die at once (SIGKILL), to
// show what a crash at the worst moment leaves behind. Compiled in only when the tests are
// built (ZORBITS_TEST_HOOKS); elsewhere it is nothing. The test names the point in the
// environment variable ZORBITS_FAULT_POINT.
#pragma once

#ifdef ZORBITS_TEST_HOOKS
#include <csignal>
#include <cstdlib>
#include <cstring>
#endif

namespace zorbits {

inline void faultPoint([[maybe_unused]] const char* name) {
#ifdef ZORBITS_TEST_HOOKS
    const char* chosen = std::getenv("ZORBITS_FAULT_POINT");
    if (chosen && std::strcmp(chosen, name) == 0) std::raise(SIGKILL);
#endif
}

}  // namespace zorbits
