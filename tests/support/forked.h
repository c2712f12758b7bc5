// Several copies of the test process changing shared files side by side, as separate
// programs would: fork, run, wait.
#pragma once

#include <functional>

namespace zorbits::test {

// Runs `body(index)` for index 0 to count-1, each in a forked copy of this process, all
// at once, and waits for every one. A copy ends with status 0 when body returns and 1
// when it throws. Returns how many copies did not end with status 0 (one that could not
// be forked counts). Call it while this process runs no other thread.
int runForked(int count, const std::function<void(int index)>& body);

}  // namespace zorbits::test
