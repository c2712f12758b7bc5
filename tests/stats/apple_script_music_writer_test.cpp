// The write-back program's text to the letter, what apply makes of each runner outcome,
// and the parser that accepts exactly the writer's statement forms.
#include "zorbits/stats/apple_script_music_writer.h"

#include "zorbits/core/error.h"

#include <gtest/gtest.h>

namespace zorbits {
namespace {

using std::chrono::seconds;
using std::chrono::system_clock;

// The same moment as kNowSeconds. The program text holds times as seconds before now, so a play at
// kNowSeconds - 30 is written as "nowDate - 30".
const system_clock::time_point kNow{seconds(1'700'000'000)};
constexpr std::int64_t kNowSeconds = 1'700'000'000;

// Joins with newlines between the pieces and none at the end: "a" and "b" give "a\nb". A piece may
// itself be several lines, so calls can be nested; their temporary strings live until the whole
// expression ends, and the text is copied into out before that.
std::string lines(std::initializer_list<std::string_view> ls) {
    std::string out;
    for (std::string_view l : ls) {
        if (!out.empty()) out += '\n';
        out += l;
    }
    return out;
}

const std::string kOpening = lines({"set missingIds to {}", "set nowDate to current date", "tell application \"Music\"",
                                    "set lib to library playlist 1"});
// The comma set as delimiter turns the list of missing ids into text like "A1,B2", the form that
// apply() splits again.
const std::string kClosing =
    lines({"end tell", "set AppleScript's text item delimiters to \",\"", "return missingIds as text"});

// The seven lines that open each track's block. When the lookup fails, the id is added to
// missingIds and t becomes missing value, so the block is skipped and the program goes on with the
// next track. The last line opens an "if" that the caller has to close with "end if".
std::string lookup(std::string_view pid) {
    const std::string p(pid);
    return lines({"try", "set t to (first track of lib whose persistent ID is \"" + p + "\")", "on error",
                  "set end of missingIds to \"" + p + "\"", "set t to missing value", "end try",
                  "if t is not missing value then"});
}

// Adds the plays, then moves the played date only forward: d replaces it if there is none or if it
// is earlier. p is set to missing value before the try, so a date that cannot be read counts as
// none.
std::string playedDate(std::string_view plays, std::string_view ago) {
    return lines({"set played count of t to (played count of t) + " + std::string(plays),
                  "set d to nowDate - " + std::string(ago), "set p to missing value", "try",
                  "set p to played date of t", "end try", "if p is missing value then", "set played date of t to d",
                  "else if p < d then", "set played date of t to d", "end if"});
}

TEST(AppleScriptMusicWriterTest, ScriptForPlaysAndARatingIsExactlyTheProgramText) {
    // Two plays, the last 30 seconds before now, become "+ 2" and "nowDate - 30".
    const std::vector<StatChange> changes{{.pid = "A1B2C3D4E5F60718", .plays = 2, .lastPlayed = kNowSeconds - 30, .rating = 80}};
    EXPECT_EQ(AppleScriptMusicWriter::script(changes, kNow),
              lines({kOpening, lookup("A1B2C3D4E5F60718"), playedDate("2", "30"), "set rating of t to 80", "end if", kClosing}));
}

TEST(AppleScriptMusicWriterTest, ScriptEdgeCases) {
    struct Case {
        const char* name;
        StatChange change;
        std::string body;  // after the lookup lines
    };
    // Out-of-range values are clamped: a play 99 seconds after now is written as 0 seconds ago, a
    // rating of 120 as 100 and one of -5 as 0. For the earliest time, now minus INT64_MIN does not
    // fit into 64 bits, so the distance has to stop at INT64_MAX. Skips set their date without the
    // comparison that plays have.
    const std::vector<Case> cases{
        {"no counts and no rating: an empty block that still finds missing tracks", {.pid = "AB"}, "end if"},
        {"a play later than now", {.pid = "AB", .plays = 1, .lastPlayed = kNowSeconds + 99}, lines({playedDate("1", "0"), "end if"})},
        {"skips", {.pid = "AB", .skips = 3, .lastSkipped = kNowSeconds - 12},
         lines({"set skipped count of t to (skipped count of t) + 3", "set skipped date of t to nowDate - 12", "end if"})},
        {"a skip later than now", {.pid = "AB", .skips = 1, .lastSkipped = kNowSeconds + 5},
         lines({"set skipped count of t to (skipped count of t) + 1", "set skipped date of t to nowDate - 0", "end if"})},
        {"a rating above 100", {.pid = "AB", .rating = 120}, lines({"set rating of t to 100", "end if"})},
        {"a rating below 0", {.pid = "AB", .rating = -5}, lines({"set rating of t to 0", "end if"})},
        {"a play at the earliest time", {.pid = "AB", .plays = 1, .lastPlayed = INT64_MIN},
         lines({playedDate("1", std::to_string(INT64_MAX)), "end if"})},
    };
    for (const Case& c : cases)
        EXPECT_EQ(AppleScriptMusicWriter::script({c.change}, kNow), lines({kOpening, lookup("AB"), c.body, kClosing})) << c.name;

    // Now is truncated to whole seconds; tracks keep their order.
    const auto late = kNow + std::chrono::milliseconds(900);
    // The play is 1.9 seconds before late, and the truncated now makes that 1; rounding would give
    // 2. The id "02" is put before "01" so that sorting would show.
    EXPECT_EQ(AppleScriptMusicWriter::script({{.pid = "02", .plays = 1, .lastPlayed = kNowSeconds - 1}, {.pid = "01"}}, late),
              lines({kOpening, lookup("02"), playedDate("1", "1"), "end if", lookup("01"), "end if", kClosing}));
    // Without changes the text is still a whole program, the opening followed directly by the
    // closing.
    EXPECT_EQ(AppleScriptMusicWriter::script({}, kNow), lines({kOpening, kClosing}));
}

TEST(AppleScriptMusicWriterTest, APidThatIsNotHexadecimalNeverEntersTheProgram) {
    // Ids are placed between quotes in the program, so one with a quote in it could end the string
    // and add statements. The first three are dropped whole, lookup included: one with other
    // characters, an empty one, and one with a G. Lower-case digits are valid and are kept as
    // written.
    const std::vector<StatChange> changes{{.pid = "\") & (do shell script \"x"}, {.pid = ""}, {.pid = "12G4"}, {.pid = "00ab"}};
    EXPECT_EQ(AppleScriptMusicWriter::script(changes, kNow), lines({kOpening, lookup("00ab"), "end if", kClosing}));
}

// Runs nothing: it records each program it is given and answers with whatever outcome the test has
// set.
class FakeRunner final : public ScriptRunner {
public:
    Outcome outcome = Ran{""};
    std::vector<std::string> programs;
    Outcome run(const std::string& program) override {
        programs.push_back(program);
        return outcome;
    }
};

// Applies one change and returns the message of the error it must raise. If nothing is thrown, the
// failure is recorded here and the empty result fails the caller's comparison too.
std::string musicAppMessage(FakeRunner& runner) {
    AppleScriptMusicWriter writer(runner);
    try {
        writer.apply({{.pid = "AB", .plays = 1}}, kNow);
    } catch (const ZorbitsError& e) {
        // The kind is checked here once, so the callers have only the text to compare.
        EXPECT_TRUE(e.is<ZorbitsError::MusicApp>());
        return e.what();
    }
    // Reached only when apply() returned normally. ADD_FAILURE is used because FAIL() returns
    // without a value, which this function cannot do.
    ADD_FAILURE() << "apply did not fail";
    return {};
}

TEST(AppleScriptMusicWriterTest, RunnerErrorsBecomeMusicAppErrors) {
    struct Case {
        ScriptRunner::Outcome outcome;
        std::string message;
    };
    // Number -1743 gets a text of its own that tells the user which setting to change, and the
    // runner's message is dropped. Other failures show the runner's message with the number in
    // brackets; a missing message becomes "unknown error" and a missing number 0.
    const std::vector<Case> cases{
        {ScriptRunner::NotBuilt{}, "Couldn\u2019t update the library: couldn't build the script"},
        {ScriptRunner::Failed{-1743, "Not authorized to send Apple events to Music."},
         "Couldn\u2019t update the library: Zorbits! isn't allowed to control Music. Turn it on in System Settings \u203A "
         "Privacy & Security \u203A Automation."},
        {ScriptRunner::Failed{-1712, "the music library is busy"}, "Couldn\u2019t update the library: the music library is busy (-1712)"},
        {ScriptRunner::Failed{std::nullopt, std::nullopt}, "Couldn\u2019t update the library: unknown error (0)"},
        {ScriptRunner::Failed{std::nullopt, "odd"}, "Couldn\u2019t update the library: odd (0)"},
    };
    for (const Case& c : cases) {
        FakeRunner runner;
        runner.outcome = c.outcome;
        EXPECT_EQ(musicAppMessage(runner), c.message);
    }
}

TEST(AppleScriptMusicWriterTest, ApplyReturnsTheMissingIdsOfTheResultText) {
    struct Case {
        std::optional<std::string> text;
        std::set<std::string> missing;
    };
    // Empty pieces between commas are not ids, so "A1B2,,C3D4" gives two. A run without any result
    // text counts as nothing missing, and an id named twice is one entry of the set.
    const std::vector<Case> cases{
        {"A1B2,,C3D4", {"A1B2", "C3D4"}},
        {"", {}},
        {std::nullopt, {}},
        {",A1B2,A1B2,", {"A1B2"}},
    };
    for (const Case& c : cases) {
        FakeRunner runner;
        runner.outcome = ScriptRunner::Ran{c.text};
        AppleScriptMusicWriter writer(runner);
        EXPECT_EQ(writer.apply({{.pid = "A1B2"}, {.pid = "C3D4"}}, kNow), c.missing);
        // Both changes go into one program and one run, not a run for each track.
        ASSERT_EQ(runner.programs.size(), 1u);
        EXPECT_EQ(runner.programs[0], AppleScriptMusicWriter::script({{.pid = "A1B2"}, {.pid = "C3D4"}}, kNow));
    }
}

TEST(AppleScriptMusicWriterTest, ApplyRunsNothingWithoutChangesAndCountsBadPidsAsMissing) {
    FakeRunner runner;
    AppleScriptMusicWriter writer(runner);
    EXPECT_EQ(writer.apply({}, kNow), std::set<std::string>{});
    // Neither id can be written into a program, so nothing is left to run, yet both are reported
    // as missing so that the caller learns they were not applied.
    EXPECT_EQ(writer.apply({{.pid = "x\"y"}, {.pid = ""}}, kNow), (std::set<std::string>{"x\"y", ""}));
    EXPECT_TRUE(runner.programs.empty());

    runner.outcome = ScriptRunner::Ran{"00FF"};
    // The result joins two sources: the id refused before the run and the one the runner named.
    // 00EE is in neither and so counts as written.
    EXPECT_EQ(writer.apply({{.pid = "x\"y"}, {.pid = "00FF"}, {.pid = "00EE"}}, kNow), (std::set<std::string>{"x\"y", "00FF"}));
    ASSERT_EQ(runner.programs.size(), 1u);
    EXPECT_EQ(runner.programs[0].find("x\"y"), std::string::npos);
}

// --- the parser of the library's runner -------------------------------------------------

TEST(ScriptProgramTest, ParsesBackExactlyWhatTheWriterWrites) {
    // Between them the changes use each optional part both present and absent. A rating of 0 is a
    // rating and has to survive the round trip as something other than none.
    const std::vector<StatChange> changes{
        {.pid = "00000000000000AB", .plays = 3, .lastPlayed = kNowSeconds - 100, .skips = 2, .lastSkipped = kNowSeconds - 50, .rating = 60},
        {.pid = "ab"},
        {.pid = "FFFFFFFFFFFFFFFF", .skips = 1, .lastSkipped = 0},
        {.pid = "1", .rating = 0},
    };
    const ScriptProgram program = AppleScriptMusicWriter::program(changes, kNow);
    EXPECT_EQ(ScriptProgram::parse(program.text()), program);
    // Counted holds the number and the seconds before now: three plays, the last at now - 100, are
    // {3, 100}.
    EXPECT_EQ(program.tracks[0], (ScriptProgram::Track{"00000000000000AB", ScriptProgram::Counted{3, 100},
                                                       ScriptProgram::Counted{2, 50}, 60}));
    EXPECT_EQ(ScriptProgram::parse(AppleScriptMusicWriter::script({}, kNow)), ScriptProgram{});
}

TEST(ScriptProgramTest, RefusesAnyOtherTextNamingTheLine) {
    // The program has 29 lines, which the numbers below count on: 1 to 4 opening, 5 to 11 lookup,
    // 12 to 22 plays, 23 and 24 skips, 25 rating, 26 "end if", 27 to 29 closing. A change to the
    // writer's text shifts them.
    const std::string valid = AppleScriptMusicWriter::script(
        {{.pid = "AB", .plays = 2, .lastPlayed = kNowSeconds - 30, .skips = 1, .lastSkipped = kNowSeconds, .rating = 80}}, kNow);
    // Changes the first occurrence only, so from has to be chosen such that its first match is on
    // the intended line. The result is returned as a string of its own, not as a reference to the
    // local s.
    auto replaced = [&](std::string_view from, std::string_view to) {
        std::string s = valid;
        const std::size_t at = s.find(from);
        EXPECT_NE(at, std::string::npos) << from;
        return s.replace(at, from.size(), to);
    };
    struct Case {
        std::string text;
        std::size_t line;
    };
    const std::vector<Case> cases{
        {"", 1},
        {valid + "\n", 30},
        {valid + "\ndo shell script \"rm -rf ~\"", 30},
        {replaced("set missingIds to {}", "set missingIds to {} "), 1},
        {replaced("\ntry\n", "\ntry\r\n"), 5},
        {replaced("is \"AB\"", "is \"AB\" or true"), 6},
        {replaced("is \"AB\"", "is \"A\"B\""), 6},
        {replaced("is \"AB\"", "is \"\""), 6},
        {replaced("missingIds to \"AB\"", "missingIds to \"CD\""), 8},
        {replaced("(played count of t) + 2", "(played count of t) + 0"), 12},
        {replaced("(played count of t) + 2", "(played count of t) + 02"), 12},
        {replaced("(played count of t) + 2", "(played count of t) + -2"), 12},
        {replaced("(played count of t) + 2", "(played count of t) + 99999999999999999999"), 12},
        {replaced("nowDate - 30", "nowDate - -30"), 13},
        {replaced("set rating of t to 80", "set rating of t to 101"), 25},
        {replaced("set rating of t to 80", "set genre of t to \"x\""), 25},
        {replaced("end tell", "end"), 27},
        {replaced("return missingIds as text", "return missingIds"), 29},
    };
    for (const Case& c : cases) {
        try {
            // Only UnknownStatement is caught, so any other exception also fails the test.
            ScriptProgram::parse(c.text);
            ADD_FAILURE() << "parsed: " << c.text;
        } catch (const ScriptProgram::UnknownStatement& e) {
            EXPECT_EQ(e.line, c.line) << c.text;
            EXPECT_EQ(std::string(e.what()), "unknown statement at line " + std::to_string(c.line));
        }
    }
}

}  // namespace
}  // namespace zorbits
