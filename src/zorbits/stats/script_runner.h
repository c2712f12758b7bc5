// ScriptRunner: runs a program against the music application and gives back what the
// platform's script object would: the result's text, or an error number and message, or
// word that no script could be made from the text. LibraryScriptRunner runs it against
// the library database. One program at a time per runner; the thread rule is the
// implementation's.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

namespace zorbits {

class ScriptRunner {
public:
    // It ran to the end; the result's text, absent when the result has none.
    struct Ran {
        std::optional<std::string> text;
        bool operator==(const Ran&) const = default;
    };
    // It stopped with an error; either part may be missing.
    struct Failed {
        std::optional<std::int64_t> number;
        std::optional<std::string> message;
        bool operator==(const Failed&) const = default;
    };
    // No script could be made from the text; nothing ran.
    struct NotBuilt {
        bool operator==(const NotBuilt&) const = default;
    };
    using Outcome = std::variant<Ran, Failed, NotBuilt>;

    virtual ~ScriptRunner() = default;
    virtual Outcome run(const std::string& program) = 0;
};

}  // namespace zorbits
