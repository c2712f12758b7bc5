/*
 * Turns the list of track changes into program text and back. text() and parse() walk the same
 * constants in the same order, one appending through Writer and the other consuming through
 * Reader, so a statement changed in a constant changes for both, while a step added to one method
 * must be added to the other at the same place. Reader takes one line at a time and counts it
 * before checking it, which is how an error carries the number of the offending line. Optional
 * parts are recognized by peeking at the next line.
 */
#include "zorbits/stats/script_program.h"

#include <charconv>

namespace zorbits {

namespace {

// The statement forms, in the order they appear. A form with a value is split around it.
constexpr std::string_view kOpening[] = {
    "set missingIds to {}",
    "set nowDate to current date",
    "tell application \"Music\"",
    "set lib to library playlist 1",
};
// The delimiter is set before the list is turned into text, because AppleScript joins the items
// with whatever delimiter is current at that moment.
constexpr std::string_view kClosing[] = {
    "end tell",
    "set AppleScript's text item delimiters to \",\"",
    "return missingIds as text",
};
constexpr std::string_view kTry = "try";
constexpr std::string_view kLookupBefore = "set t to (first track of lib whose persistent ID is \"";
constexpr std::string_view kLookupAfter = "\")";
constexpr std::string_view kOnError = "on error";
constexpr std::string_view kMissingBefore = "set end of missingIds to \"";
constexpr std::string_view kMissingAfter = "\"";
// Clears t after a failed lookup. Without it t would still refer to the previous track, and the
// kIfFound block would change that song.
constexpr std::string_view kNotFound = "set t to missing value";
constexpr std::string_view kEndTry = "end try";
constexpr std::string_view kIfFound = "if t is not missing value then";
constexpr std::string_view kPlayedCount = "set played count of t to (played count of t) + ";
constexpr std::string_view kPlayedAgo = "set d to nowDate - ";
// p is reset first, so a failed read of the played date leaves it missing instead of holding an
// earlier track's date. The date is then set when there is none or when it lies before d; a later
// one stays.
constexpr std::string_view kPlayedDate[] = {
    "set p to missing value", "try", "set p to played date of t", "end try",
    "if p is missing value then", "set played date of t to d", "else if p < d then",
    "set played date of t to d", "end if",
};
constexpr std::string_view kSkippedCount = "set skipped count of t to (skipped count of t) + ";
// Unlike the played date, this one is set without comparing it with the date the track has.
constexpr std::string_view kSkippedAgo = "set skipped date of t to nowDate - ";
constexpr std::string_view kRating = "set rating of t to ";
constexpr std::string_view kEndIf = "end if";

class Writer {
public:
    // The separator goes before each line but the first, so the text ends without a newline, as
    // Reader requires.
    void line(std::string_view text) {
        if (!out_.empty()) out_ += '\n';
        out_ += text;
    }
    // The value goes in as it stands, without escaping, so it must already fit between the quotes
    // around it.
    void line(std::string_view before, std::string_view value, std::string_view after = {}) {
        line(before);
        out_ += value;
        out_ += after;
    }
    void line(std::string_view before, std::int64_t value) { line(before, std::to_string(value)); }
    std::string take() { return std::move(out_); }

private:
    std::string out_;
};

// Reads the text line by line; anything that does not fit throws with the line's number.
class Reader {
public:
    // Holds a view, so the text must outlive the reader.
    explicit Reader(std::string_view text) : rest_(text) {}

    bool atEnd() const { return done_; }
    std::size_t lineNumber() const { return number_; }

    // The next line without taking it (empty at the end).
    std::string_view peek() const { return done_ ? std::string_view() : rest_.substr(0, rest_.find('\n')); }

    void expect(std::string_view text) {
        if (next() != text) fail();
    }
    // The text between before and after, which must be a hex pid.
    std::string pid(std::string_view before, std::string_view after) {
        const std::string_view l = next();
        // The size test keeps before and after from sharing characters. The line kMissingBefore
        // alone starts with it and also ends with a quote, but its 26 characters are fewer than
        // the 27 needed; without the test the length below would wrap around.
        if (!l.starts_with(before) || !l.ends_with(after) || l.size() < before.size() + after.size()) fail();
        const std::string_view value = l.substr(before.size(), l.size() - before.size() - after.size());
        if (!ScriptProgram::isHexPid(value)) fail();
        return std::string(value);
    }
    // A decimal number in its plain form (no sign, no leading zeros) within [low, high].
    std::int64_t number(std::string_view before, std::int64_t low, std::int64_t high) {
        const std::string_view l = next();
        if (!l.starts_with(before)) fail();
        const std::string_view digits = l.substr(before.size());
        std::int64_t value = 0;
        const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
        // from_chars reports overflow through ec and stops at the first character that is no
        // digit, so "12 " fails on end. It accepts a minus sign and leading zeros, hence the
        // separate tests: "0" passes, "-0" and "05" do not.
        if (ec != std::errc() || end != digits.data() + digits.size() || digits.empty() || digits.front() == '-' ||
            (digits.size() > 1 && digits.front() == '0') || value < low || value > high)
            fail();
        return value;
    }
    [[noreturn]] void fail() const { throw ScriptProgram::UnknownStatement(number_); }
    [[noreturn]] void failAtNextLine() const { throw ScriptProgram::UnknownStatement(number_ + 1); }

private:
    // Text after the last newline is a line too, even when empty: "a\nb" gives two lines, and
    // "a\n" gives "a" and then an empty one. Program text with a trailing newline is therefore
    // refused. Reading past the end fails with the number of the line that was expected.
    std::string_view next() {
        ++number_;
        if (done_) fail();
        const std::size_t end = rest_.find('\n');
        const std::string_view l = rest_.substr(0, end);
        if (end == std::string_view::npos) {
            done_ = true;
        } else {
            rest_ = rest_.substr(end + 1);
        }
        return l;
    }

    std::string_view rest_;
    std::size_t number_ = 0;
    bool done_ = false;
};

constexpr std::int64_t kMax = INT64_MAX;

ScriptProgram::Counted counted(Reader& in, std::string_view countLine, std::string_view agoLine) {
    ScriptProgram::Counted c;
    c.count = in.number(countLine, 1, kMax);
    c.secondsAgo = in.number(agoLine, 0, kMax);
    return c;
}

}  // namespace

ScriptProgram::UnknownStatement::UnknownStatement(std::size_t line)
    : std::runtime_error("unknown statement at line " + std::to_string(line)), line(line) {}

bool ScriptProgram::isHexPid(std::string_view pid) {
    if (pid.empty()) return false;
    for (char c : pid)
        if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f'))) return false;
    return true;
}

// Nothing is checked here: a count of 0 would be written out and then refused by parse. A program
// with one track that was only played has 26 lines: 4 opening, 6 for the lookup, 1 for the test,
// 11 for the play, 1 to end the block, 3 closing.
std::string ScriptProgram::text() const {
    Writer out;
    for (std::string_view l : kOpening) out.line(l);
    for (const Track& t : tracks) {
        out.line(kTry);
        out.line(kLookupBefore, t.pid, kLookupAfter);
        out.line(kOnError);
        out.line(kMissingBefore, t.pid, kMissingAfter);
        out.line(kNotFound);
        out.line(kEndTry);
        out.line(kIfFound);
        if (t.played) {
            out.line(kPlayedCount, t.played->count);
            out.line(kPlayedAgo, t.played->secondsAgo);
            for (std::string_view l : kPlayedDate) out.line(l);
        }
        if (t.skipped) {
            out.line(kSkippedCount, t.skipped->count);
            out.line(kSkippedAgo, t.skipped->secondsAgo);
        }
        if (t.rating) out.line(kRating, *t.rating);
        out.line(kEndIf);
    }
    for (std::string_view l : kClosing) out.line(l);
    return out.take();
}

ScriptProgram ScriptProgram::parse(std::string_view text) {
    Reader in(text);
    ScriptProgram program;
    for (std::string_view l : kOpening) in.expect(l);
    // Any line other than kTry ends the loop and must then be the first closing line, or expect
    // fails on it.
    while (in.peek() == kTry) {
        in.expect(kTry);
        Track t;
        t.pid = in.pid(kLookupBefore, kLookupAfter);
        in.expect(kOnError);
        // Both ids must be equal, so that the id reported as missing is the one looked up.
        if (in.pid(kMissingBefore, kMissingAfter) != t.pid) in.fail();
        in.expect(kNotFound);
        in.expect(kEndTry);
        in.expect(kIfFound);
        // The parts may be left out but not reordered: a played line after a skipped one matches
        // none of the later tests and fails at kEndIf.
        if (in.peek().starts_with(kPlayedCount)) {
            t.played = counted(in, kPlayedCount, kPlayedAgo);
            for (std::string_view l : kPlayedDate) in.expect(l);
        }
        if (in.peek().starts_with(kSkippedCount)) t.skipped = counted(in, kSkippedCount, kSkippedAgo);
        if (in.peek().starts_with(kRating)) t.rating = in.number(kRating, 0, 100);
        in.expect(kEndIf);
        program.tracks.push_back(std::move(t));
    }
    for (std::string_view l : kClosing) in.expect(l);
    if (!in.atEnd()) in.failAtNextLine();
    return program;
}

}  // namespace zorbits
