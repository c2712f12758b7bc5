/*
 * Checks paths and single names purely as text and returns the first problem found: one pass over
 * the characters, then the component rules on each part between slashes, or on the whole name.
 */
#include "simphone/paths.h"

namespace zorbits::simphone {
namespace {

constexpr std::size_t kMaxComponent = 255;
constexpr std::size_t kMaxPath = 4000;

std::optional<std::string> componentProblem(std::string_view c) {
    if (c.empty()) return "empty component";
    if (c == ".") return "\".\" component";
    if (c == "..") return "\"..\" component";
    if (c.size() > kMaxComponent) return "name too long";
    return std::nullopt;
}

std::optional<std::string> characterProblem(std::string_view text) {
    for (const char ch : text) {
        // Where char is signed, the bytes of UTF-8 letters are negative and would pass for control
        // characters without this cast.
        const auto u = static_cast<unsigned char>(ch);
        if (ch == '\\') return "backslash";
        if (u < 0x20 || u == 0x7f) return "control character";
    }
    return std::nullopt;
}

}  // namespace

std::optional<std::string> phonePathProblem(std::string_view path) {
    if (path.empty()) return "empty path";
    if (path.front() == '/') return "absolute path";
    if (auto p = characterProblem(path)) return *p + " in path";
    if (path.size() > kMaxPath) return "path too long";
    std::size_t start = 0;
    for (;;) {
        const std::size_t slash = path.find('/', start);
        // With no slash left, npos as the length takes the rest. "a/" gives "a" and then an empty
        // component, so a trailing slash is refused, as is "a//b".
        const std::string_view c = path.substr(start, slash == std::string_view::npos ? slash : slash - start);
        if (auto p = componentProblem(c)) return p;
        if (slash == std::string_view::npos) return std::nullopt;
        start = slash + 1;
    }
}

std::optional<std::string> plainNameProblem(std::string_view name) {
    if (auto p = characterProblem(name)) return *p + " in name";
    if (name.find('/') != std::string_view::npos) return "slash in name";
    // The slash test has already run, so the whole name counts as one component.
    if (auto p = componentProblem(name)) return name.empty() ? "empty name" : *p;
    return std::nullopt;
}

}  // namespace zorbits::simphone
