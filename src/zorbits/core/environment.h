// The process environment as the rest of Zorbits reads it: one lookup type that callers
// inject (tests and the command line pass their own), and the folders derived from it
// (home, the XDG data and config folders, the user's well-known folders). Pure functions of the lookup; any thread, as long as the
// lookup is safe to call from it (the process's own is, while nobody calls setenv).
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace zorbits {

// Reads an environment variable: its value, or null when unset.
using GetEnv = std::function<const char*(const char*)>;

namespace environment {

// The process's own environment (std::getenv).
const GetEnv& process();

// The variable when it is set and not empty: an empty folder name would put data in
// whatever folder the program happens to run in.
std::optional<std::string> nonEmpty(const GetEnv& getenv, const char* name);

// $HOME when set and not empty, else the user's entry in the password database, else "/".
std::filesystem::path homeFolder(const GetEnv& getenv);

// $XDG_DATA_HOME when it is an absolute path (the base directory rules ignore a relative
// one), else the home folder + ".local/share".
std::filesystem::path dataHome(const GetEnv& getenv);

// $XDG_CONFIG_HOME when it is an absolute path, else the home folder + ".config".
std::filesystem::path configHome(const GetEnv& getenv);

// One of the user's well-known folders, `name` being "MUSIC", "DOWNLOAD" and the like:
// $XDG_<name>_DIR when it is an absolute path, else its line in the config folder's
// user-dirs.dirs (XDG_MUSIC_DIR="$HOME/Music", or an absolute path in the quotes).
// Nothing when neither names one, or when it is the home folder itself, which that file
// uses for a folder the user does without. Whether the folder exists is not checked.
std::optional<std::filesystem::path> userDirectory(const GetEnv& getenv, std::string_view name);

// The folder of this process's executable, when /proc tells it.
std::optional<std::filesystem::path> ownExecutableFolder();

}  // namespace environment
}  // namespace zorbits
