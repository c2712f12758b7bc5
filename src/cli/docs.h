// The bash completion script and the man page of `zorbits`, written from the command's own
// CLI11 app (its commands, options and help texts), so they say what --help says. The
// build runs the zorbits-docs program over them and installs the files with the
// binaries. Pure functions over the app; any thread.
#pragma once

#include <CLI/CLI.hpp>

#include <string>

namespace zorbits::cli {

// A bash script defining _zorbits and `complete -F _zorbits zorbits`: commands, the
// commands of a command, and each command's options; file names where nothing else fits.
std::string bashCompletion(const CLI::App& app);

// The man page (section 1, roff): name, synopsis, every command with its arguments and
// options, exit status and environment.
std::string manPage(const CLI::App& app, const std::string& version);

}  // namespace zorbits::cli
