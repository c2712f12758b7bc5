// The process environment as the rest of Zorbits reads it: one lookup type that callers
// inject (tests and the command line pass their own), and the folders derived from it
// (home, the XDG data folder). Pure functions of the lookup; any thread, as long as the
// lookup is safe to call from it (the process's own is, while nobody calls setenv).
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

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

// The folder of this process's executable, when /proc tells it.
std::optional<std::filesystem::path> ownExecutableFolder();

}  // namespace environment
}  // namespace zorbits
