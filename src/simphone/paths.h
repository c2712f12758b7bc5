// The checks the simulated phone makes on every path and name a computer sends, before
// any of them comes near the file system. Pure; any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace zorbits::simphone {

// Why a phone-side relative path ("Artist/Album/01 Song.mp3") is refused, or nothing when
// it is fine: empty, absolute, a backslash, a control character, an empty, "." or ".."
// component, or a component or whole path too long for the file system. Dots inside a
// name ("01 Wait... What.mp3") are fine.
std::optional<std::string> phonePathProblem(std::string_view path);

// Why a name that becomes one file name (a pid, a cover key) is refused, or nothing.
std::optional<std::string> plainNameProblem(std::string_view name);

}  // namespace zorbits::simphone
