// runProcess against /bin/sh: how each run ends, what each pipe brought, and that a child
// is killed (never left behind) when the run ends early. The adb tests cover the same
// runner through the tool's own failures.
#include "zorbits/core/process.h"

#include <gtest/gtest.h>

#include <csignal>
#include <system_error>
#include <thread>

namespace zorbits {
namespace {

using namespace std::chrono;
using End = ProcessResult::End;

ProcessResult sh(const std::string& script, ProcessOptions options = {}) {
    return runProcess("/bin/sh", {"-c", script}, options);
}

TEST(RunProcess, EachWayARunEnds) {
    struct Case {
        const char* script;
        milliseconds timeout;
        std::size_t maxOutput;
        End end;
        std::optional<int> exitCode;
        std::optional<int> signal;
        const char* out;
        const char* err;
    };
    const Case cases[] = {
        {"printf out; printf err >&2", seconds(30), 1 << 20, End::exited, 0, std::nullopt, "out", "err"},
        {"printf half; exit 3", seconds(30), 1 << 20, End::exited, 3, std::nullopt, "half", ""},
        {"kill -9 $$", seconds(30), 1 << 20, End::exited, std::nullopt, SIGKILL, "", ""},
        {"while :; do printf 12345; done", seconds(30), 4, End::tooLong, std::nullopt, SIGKILL, nullptr, nullptr},
        {"printf 1234 >&2", seconds(30), 4, End::exited, 0, std::nullopt, "", "1234"},
        // What it printed before the limit depends on how soon it ran; not checked.
        {"exec sleep 30", milliseconds(200), 1 << 20, End::timedOut, std::nullopt, SIGKILL, nullptr, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.script);
        const ProcessResult result = sh(c.script, {c.timeout, c.maxOutput, {}});
        EXPECT_EQ(result.end, c.end);
        EXPECT_EQ(result.exitCode(), c.exitCode);
        EXPECT_EQ(result.succeeded(), c.exitCode == 0);
        EXPECT_EQ(result.signal(), c.signal);
        if (c.out) {
            EXPECT_EQ(result.out, c.out);
            EXPECT_EQ(result.err, c.err);
        }
    }
}

TEST(RunProcess, BothPipesAreDrainedWhileTheToolWrites) {
    // Far more than a pipe holds, on both streams, interleaved.
    const ProcessResult result = sh("i=0; while [ $i -lt 2000 ]; do echo 0123456789012345678901234567890123456789; "
                                    "echo abcdefghijabcdefghijabcdefghijabcdefghij >&2; i=$((i+1)); done");
    EXPECT_TRUE(result.succeeded());
    EXPECT_EQ(result.out.size(), 2000u * 41);
    EXPECT_EQ(result.err.size(), 2000u * 41);
}

TEST(RunProcess, ArgumentsReachTheToolAsTheyAreWithoutAShell) {
    const ProcessResult result = runProcess("/bin/sh", {"-c", "printf '%s|' \"$@\"", "sh", "a b", "$HOME", "*", ";"});
    EXPECT_EQ(result.out, "a b|$HOME|*|;|");
}

TEST(RunProcess, StopRequestEndsTheRun) {
    std::stop_source stop;
    stop.request_stop();
    EXPECT_EQ(sh("exec sleep 30", {seconds(30), 1 << 20, stop.get_token()}).end, End::stopped);

    std::stop_source later;
    std::jthread stopper([&] {
        std::this_thread::sleep_for(milliseconds(100));
        later.request_stop();
    });
    const ProcessResult result = sh("exec sleep 30", {seconds(30), 1 << 20, later.get_token()});
    EXPECT_EQ(result.end, End::stopped);
    EXPECT_EQ(result.signal(), SIGKILL);
}

TEST(RunProcess, AToolThatCannotStartThrowsNamingIt) {
    try {
        runProcess("/nonexistent/tool", {});
        FAIL() << "started";
    } catch (const std::system_error& e) {
        EXPECT_EQ(e.code().value(), ENOENT);
        EXPECT_EQ(std::string(e.what()).rfind("couldn't run /nonexistent/tool: ", 0), 0u) << e.what();
    }
}

}  // namespace
}  // namespace zorbits
