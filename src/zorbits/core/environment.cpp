/*
 * Works out the user's folders from an injected variable lookup, with the password database and
 * user-dirs.dirs as fallbacks. The variables are read through nonEmpty, so unset and empty mean
 * the same; dataHome and configHome fall back on homeFolder, and userDirectory uses both
 * homeFolder and configHome. Folders are computed afresh on each call, so a changed variable or
 * file shows at the next one. ownExecutableFolder stands apart and asks /proc instead.
 */
#include "zorbits/core/environment.h"

#include <cstdlib>
#include <fstream>
#include <pwd.h>
#include <unistd.h>
#include <vector>

namespace zorbits::environment {

const GetEnv& process() {
    // Built once, on the first call and safely across threads, so the returned reference stays
    // usable after the call.
    static const GetEnv env = [](const char* name) -> const char* { return std::getenv(name); };
    return env;
}

std::optional<std::string> nonEmpty(const GetEnv& getenv, const char* name) {
    // Calling an empty std::function would throw, so an empty lookup counts as one where no
    // variable is set.
    const char* value = getenv ? getenv(name) : nullptr;
    if (!value || !*value) return std::nullopt;
    return std::string(value);
}

std::filesystem::path homeFolder(const GetEnv& getenv) {
    if (auto home = nonEmpty(getenv, "HOME")) return *home;
    // getpwuid_r puts the strings of entry in this buffer, so it must outlive the use of pw_dir.
    // An entry too large for it makes the call fail, and the result is "/".
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd* found = nullptr;
    // A user without an entry gives return code 0 with found left null, so both are tested.
    if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found && found->pw_dir &&
        *found->pw_dir)
        return found->pw_dir;
    return "/";
}

std::filesystem::path dataHome(const GetEnv& getenv) {
    if (auto data = nonEmpty(getenv, "XDG_DATA_HOME"); data && data->front() == '/') return *data;
    return homeFolder(getenv) / ".local" / "share";
}

std::filesystem::path configHome(const GetEnv& getenv) {
    if (auto config = nonEmpty(getenv, "XDG_CONFIG_HOME"); config && config->front() == '/') return *config;
    return homeFolder(getenv) / ".config";
}

namespace {

// The folder of one user-dirs.dirs line of the form KEY="$HOME/..." or KEY="/...", with
// its backslash escapes undone; nothing for another key or another form.
std::optional<std::string> userDirsValue(std::string_view line, std::string_view key, const std::string& home) {
    const auto skipBlanks = [&] {
        while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
    };
    skipBlanks();
    if (!line.starts_with(key)) return std::nullopt;
    line.remove_prefix(key.size());
    skipBlanks();
    // Matching the key as a prefix isn't enough: for XDG_MUSIC_DIR, a line starting XDG_MUSIC_DIRS
    // passes that test and is turned away here.
    if (!line.starts_with('=')) return std::nullopt;
    line.remove_prefix(1);
    skipBlanks();
    if (!line.starts_with('"')) return std::nullopt;
    line.remove_prefix(1);
    std::string value;
    if (line.starts_with("$HOME")) {
        line.remove_prefix(5);
        if (!line.empty() && line.front() != '/' && line.front() != '"') return std::nullopt;  // $HOMEWARD
        value = home;
    } else if (!line.starts_with('/')) {
        return std::nullopt;
    }
    // The slash after $HOME is still in line, so with home "/home/u" the rest /Music" gives
    // "/home/u/Music". Text after the closing quote is ignored.
    for (std::size_t i = 0; i < line.size(); ++i) {
        if (line[i] == '"') return value;
        // Steps over the backslash so that the next character is taken literally, even a quote.
        if (line[i] == '\\' && i + 1 < line.size()) ++i;
        value += line[i];
    }
    return std::nullopt;  // no closing quote
}

}  // namespace

std::optional<std::filesystem::path> userDirectory(const GetEnv& getenv, std::string_view name) {
    const std::string key = "XDG_" + std::string(name) + "_DIR";
    const std::filesystem::path home = homeFolder(getenv);
    std::optional<std::string> folder;
    if (auto value = nonEmpty(getenv, key.c_str()); value && value->front() == '/') {
        folder = std::move(value);
    } else {
        // A file that can't be opened makes the first getline fail, leaving folder empty. Where
        // several lines name the key, the last valid one wins.
        std::ifstream in(configHome(getenv) / "user-dirs.dirs");
        std::string line;
        // The file is a few lines; a huge one is not it.
        for (int n = 0; n < 1000 && std::getline(in, line); ++n)
            if (auto value = userDirsValue(line, key, home.string())) folder = std::move(value);
    }
    if (!folder) return std::nullopt;
    // One spelling per folder: lexically normal, without a trailing separator.
    const auto normal = [](const std::filesystem::path& p) {
        std::filesystem::path n = p.lexically_normal();
        // "/home/u/Music/" has an empty filename, and its parent is the path without the slash.
        // The root has no relative part and is kept as it is.
        return n.has_relative_path() && n.filename().empty() ? n.parent_path() : n;
    };
    std::filesystem::path path = normal(*folder);
    // Both sides are normalised, so "$HOME/" in the file still equals a home without the slash.
    if (path == normal(home)) return std::nullopt;
    return path;
}

std::optional<std::filesystem::path> ownExecutableFolder() {
    std::error_code error;
    auto self = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) return std::nullopt;
    return self.parent_path();
}

}  // namespace zorbits::environment
