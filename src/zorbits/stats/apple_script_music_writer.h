// AppleScriptMusicWriter: the MusicAppWriter that writes a batch of statistics as one
// script program (ScriptProgram) and runs it through a ScriptRunner. Per track the
// program adds the play and skip counts, moves the played date to the latest play only if
// that is later, sets the skipped date to the latest skip, and replaces the rating; it
// returns the ids the library does not have. A pid that is not hexadecimal digits is never
// written into the program: that track counts as missing.
//
// Holds a reference to its runner, which must outlive it. Same thread rule as the runner.
#pragma once

#include "zorbits/core/error.h"
#include "zorbits/stats/music_app_writer.h"
#include "zorbits/stats/script_program.h"
#include "zorbits/stats/script_runner.h"

namespace zorbits {

class AppleScriptMusicWriter final : public MusicAppWriter {
public:
    // The platform's error number for an application not allowed to send events to another.
    static constexpr std::int64_t kNotPermitted = -1743;

    explicit AppleScriptMusicWriter(ScriptRunner& runner) : runner_(runner) {}

    // Fails with ZorbitsError::musicApp: "couldn't build the script", the permission
    // message, or the runner's message followed by " (" number ")".
    std::set<std::string> apply(const std::vector<StatChange>& changes,
                                std::chrono::system_clock::time_point now) override;

    // The error the writer fails with for a runner's failure.
    static ZorbitsError error(const ScriptRunner::Failed& failed);

    // The program for the changes (those with hexadecimal pids), in their order; event
    // times become seconds before `now`, whole seconds truncated toward zero.
    static ScriptProgram program(const std::vector<StatChange>& changes, std::chrono::system_clock::time_point now);
    static std::string script(const std::vector<StatChange>& changes, std::chrono::system_clock::time_point now) {
        return program(changes, now).text();
    }

private:
    ScriptRunner& runner_;
};

}  // namespace zorbits
