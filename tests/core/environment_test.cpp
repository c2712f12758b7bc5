/*
 * Checks how environment::userDirectory finds the music folder, from XDG_MUSIC_DIR or else from a
 * user-dirs.dirs file. Each table row gets a config folder of its own inside a temporary
 * directory, and its variables sit in a map that lookup wraps as the GetEnv handed to the
 * function. A last run leaves XDG_CONFIG_HOME out to reach the fallback under the home folder.
 */
#include "zorbits/core/environment.h"

#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>

namespace zorbits {
namespace {

// The lambda captures the map by value, so the argument may be a temporary. The pointers it
// returns point into that captured copy and hold only while the callable lives. An unset name
// gives null, as getenv does.
GetEnv lookup(const std::map<std::string, std::string>& vars) {
    return [vars](const char* name) -> const char* {
        const auto it = vars.find(name);
        return it == vars.end() ? nullptr : it->second.c_str();
    };
}

TEST(EnvironmentTest, UserDirectoryComesFromTheVariableElseUserDirsDirs) {
    const test::TempDir dir;
    struct Case {
        const char* what;
        std::map<std::string, std::string> vars;  // besides HOME and XDG_CONFIG_HOME
        std::string file;                          // user-dirs.dirs; empty: none
        std::optional<std::filesystem::path> music;
    };
    // Paths with and without a trailing slash are not equal, so the first row also requires
    // "/srv/music/" to lose its slash.
    const Case cases[] = {
        {"the variable", {{"XDG_MUSIC_DIR", "/srv/music/"}}, "XDG_MUSIC_DIR=\"$HOME/Tunes\"\n", "/srv/music"},
        {"a relative variable is not one", {{"XDG_MUSIC_DIR", "music"}}, "", std::nullopt},
        {"under home", {}, "# written by xdg-user-dirs-update\nXDG_DESKTOP_DIR=\"$HOME/Desktop\"\nXDG_MUSIC_DIR=\"$HOME/Musik\"\n",
         "/home/u/Musik"},
        {"absolute, escaped, blanks", {}, "  XDG_MUSIC_DIR = \"/media/My \\\"Songs\\\"\"\n", "/media/My \"Songs\""},
        {"the last line wins", {}, "XDG_MUSIC_DIR=\"$HOME/A\"\nXDG_MUSIC_DIR=\"$HOME/B\"\n", "/home/u/B"},
        {"the home folder itself is none", {}, "XDG_MUSIC_DIR=\"$HOME/\"\n", std::nullopt},
        {"relative or unquoted values are none", {}, "XDG_MUSIC_DIR=\"Music\"\nXDG_MUSIC_DIR=$HOME/Music\n", std::nullopt},
        {"another variable's prefix", {}, "XDG_MUSIC_DIRS=\"$HOME/No\"\nXDG_MUSIC_DIR=\"$HOMEWARD/No\"\n", std::nullopt},
        {"an unclosed quote", {}, "XDG_MUSIC_DIR=\"$HOME/Music\n", std::nullopt},
        {"no file", {}, "", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::filesystem::path config = dir / c.what;
        std::filesystem::create_directories(config);
        // An empty text writes nothing, so those rows run with no file at all rather than an empty
        // one.
        if (!c.file.empty()) std::ofstream(config / "user-dirs.dirs") << c.file;
        auto vars = c.vars;
        vars["HOME"] = "/home/u";
        vars["XDG_CONFIG_HOME"] = config.string();
        EXPECT_EQ(environment::userDirectory(lookup(vars), "MUSIC"), c.music);
    }
    // Without XDG_CONFIG_HOME the file is looked for in the home folder's .config.
    std::filesystem::create_directories(dir / "home" / ".config");
    std::ofstream(dir / "home" / ".config" / "user-dirs.dirs") << "XDG_MUSIC_DIR=\"$HOME/Music\"\n";
    EXPECT_EQ(environment::userDirectory(lookup({{"HOME", (dir / "home").string()}}), "MUSIC"), dir / "home" / "Music");
}

}  // namespace
}  // namespace zorbits
