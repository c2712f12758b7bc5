/*
 * Turns a batch of statistics changes into one script, runs it through the runner and reads the
 * ids of unknown tracks back from the script's output. Changes whose pid is not hexadecimal are
 * set aside before the script is built and returned together with those ids. A runner failure
 * leaves as an exception, so a returned set means the script ran or was not needed.
 */
#include "zorbits/stats/apple_script_music_writer.h"

#include "zorbits/core/error.h"
#include "zorbits/core/saturating.h"

#include <algorithm>

namespace zorbits {

namespace {

// NOW - at, or 0 when that is negative.
std::int64_t secondsBefore(std::int64_t now, std::int64_t at) { return std::max<std::int64_t>(0, saturatingSub(now, at)); }

// Splits at commas and drops empty pieces, so "A1,,B2," gives A1 and B2, and an empty text gives
// an empty set.
std::set<std::string> splitIds(std::string_view text) {
    std::set<std::string> ids;
    while (!text.empty()) {
        const std::size_t comma = text.find(',');
        const std::string_view piece = text.substr(0, comma);
        if (!piece.empty()) ids.emplace(piece);
        if (comma == std::string_view::npos) break;
        text.remove_prefix(comma + 1);
    }
    return ids;
}

}  // namespace

ScriptProgram AppleScriptMusicWriter::program(const std::vector<StatChange>& changes,
                                              std::chrono::system_clock::time_point now) {
    const std::int64_t nowSeconds = std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count();
    ScriptProgram program;
    for (const StatChange& c : changes) {
        if (!ScriptProgram::isHexPid(c.pid)) continue;
        ScriptProgram::Track t{.pid = c.pid};
        // A count below 1 leaves the field unset. An event later than `now` counts as 0 seconds
        // ago.
        if (c.plays >= 1) t.played = ScriptProgram::Counted{c.plays, secondsBefore(nowSeconds, c.lastPlayed)};
        if (c.skips >= 1) t.skipped = ScriptProgram::Counted{c.skips, secondsBefore(nowSeconds, c.lastSkipped)};
        // A rating of 0 is still set; only an absent one leaves the track's rating out.
        if (c.rating) t.rating = std::clamp<std::int64_t>(*c.rating, 0, 100);
        program.tracks.push_back(std::move(t));
    }
    return program;
}

ZorbitsError AppleScriptMusicWriter::error(const ScriptRunner::Failed& failed) {
    // Without a number the message ends in "(0)".
    const std::int64_t number = failed.number.value_or(0);
    if (number == kNotPermitted)
        return ZorbitsError::musicApp(
            "Zorbits! isn't allowed to control Music. Turn it on in System Settings \u203A Privacy & Security "
            "\u203A Automation.");
    return ZorbitsError::musicApp(failed.message.value_or("unknown error") + " (" + std::to_string(number) + ")");
}

std::set<std::string> AppleScriptMusicWriter::apply(const std::vector<StatChange>& changes,
                                                    std::chrono::system_clock::time_point now) {
    std::set<std::string> missing;
    for (const StatChange& c : changes)
        if (!ScriptProgram::isHexPid(c.pid)) missing.insert(c.pid);
    // An empty batch also ends here (0 == 0), without running a script.
    if (missing.size() == changes.size()) return missing;

    const ScriptRunner::Outcome outcome = runner_.run(script(changes, now));
    if (std::holds_alternative<ScriptRunner::NotBuilt>(outcome)) throw ZorbitsError::musicApp("couldn't build the script");
    if (const auto* failed = std::get_if<ScriptRunner::Failed>(&outcome)) throw error(*failed);
    const auto& ran = std::get<ScriptRunner::Ran>(outcome);
    // No output text counts as no missing ids.
    missing.merge(splitIds(ran.text.value_or("")));
    return missing;
}

}  // namespace zorbits
