// ScriptProgram: the write-back program sent to the music application, as data. text()
// writes it in the exact statement forms of the script language (lines joined by "\n"),
// and parse() reads back exactly those forms and nothing else, so the library's own
// script runner executes what the writer generated and refuses anything else.
//
// Shape: four opening lines; per track a lookup by persistent ID that records the id as
// missing when there is no such track, then, if found, optionally the played lines (count
// added, played date moved to "nowDate - secondsAgo" if later), the skipped lines (count
// added, skipped date set) and a rating line; three closing lines that return the missing
// ids joined by ",". Plain values; pure; any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace zorbits {

struct ScriptProgram {
    struct Counted {
        std::int64_t count = 0;       // at least 1
        std::int64_t secondsAgo = 0;  // before the script's current date; at least 0
        bool operator==(const Counted&) const = default;
    };
    struct Track {
        std::string pid;  // hexadecimal digits only, at least one
        std::optional<Counted> played = std::nullopt;
        std::optional<Counted> skipped = std::nullopt;
        std::optional<std::int64_t> rating = std::nullopt;  // 0 to 100
        bool operator==(const Track&) const = default;
    };

    // A line that is none of the statement forms, or out of place. line counts from 1.
    class UnknownStatement : public std::runtime_error {
    public:
        explicit UnknownStatement(std::size_t line);
        std::size_t line;
    };

    std::vector<Track> tracks;

    // The program text. Every track must satisfy the field rules above.
    std::string text() const;
    // Throws UnknownStatement.
    static ScriptProgram parse(std::string_view text);

    // True for a non-empty run of hexadecimal digits (either case): the only pid text that
    // may be written between the program's double quotes.
    static bool isHexPid(std::string_view pid);

    bool operator==(const ScriptProgram&) const = default;
};

}  // namespace zorbits
