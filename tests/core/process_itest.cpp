// runProcess against /bin/sh: how each run ends, what each pipe brought, and that a child
// is killed (never left behind) when the run ends early. The adb tests cover the same
// runner through the tool's own failures.
#include "zorbits/core/process.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <string>
#include <sys/wait.h>
#include <system_error>
#include <thread>
#include <unistd.h>

#include "support/temp_dir.h"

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

// Gone, or a zombie nobody reaps yet: no longer running either way.
bool ended(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) return true;
    const auto close = line.rfind(')');
    return close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'Z';
}

bool endsSoon(pid_t pid) {
    for (int i = 0; i < 500 && !ended(pid); ++i) std::this_thread::sleep_for(milliseconds(10));
    return ended(pid);
}

pid_t pidIn(const std::filesystem::path& file) {
    for (int i = 0; i < 1000; ++i) {
        std::ifstream in(file);
        pid_t pid = 0;
        std::string end;
        // Written whole, ended by a newline, before it is read.
        if (in >> pid && std::getline(in, end) && pid > 0) return pid;
        std::this_thread::sleep_for(milliseconds(10));
    }
    return 0;
}

// A run cut short takes what the tool started along (its whole process group); and a
// program killed with -9 while a tool runs for it leaves no tool running.
TEST(RunProcess, NothingItStartedOutlivesTheRunOrTheProgram) {
    test::TempDir tmp;
    const ProcessResult result = sh("sleep 30 & echo $! > '" + (tmp / "background").string() + "'; wait",
                                    {milliseconds(300), 1 << 20, {}});
    EXPECT_EQ(result.end, End::timedOut);
    const pid_t background = pidIn(tmp / "background");
    ASSERT_GT(background, 0);
    EXPECT_TRUE(endsSoon(background));

    const pid_t program = ::fork();
    ASSERT_GE(program, 0);
    if (program == 0) {
        runProcess("/bin/sh", {"-c", "echo $$ > '" + (tmp / "tool").string() + "'; exec sleep 30"});
        ::_exit(0);
    }
    const pid_t tool = pidIn(tmp / "tool");
    ::kill(program, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(program, &status, 0), program);
    ASSERT_GT(tool, 0);
    EXPECT_TRUE(endsSoon(tool));
}

}  // namespace
}  // namespace zorbits
