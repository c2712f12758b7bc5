// What every command of the command line shares: the streams, the environment, the
// command-line pairing store (made on first use) and the library database's path. Each
// command registers itself on the CLI11 app and, when chosen, leaves its action here;
// cli::run runs it after parsing. Used from the one thread that runs the command.
#pragma once

#include "cli/cli.h"
#include "zorbits/app/user_error.h"
#include "zorbits/model/json.h"

#include <CLI/CLI.hpp>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace zorbits {
class PairingStore;
}

namespace zorbits::cli {

class Context {
public:
    explicit Context(const Environment& environment) : env(environment) {}

    const Environment& env;
    // The action of the chosen command; returns the exit status.
    std::function<int()> action;
    // The chosen command was given --json: failures are printed as JSON too.
    bool json = false;

    // $ZORBITS_LIBRARY, else the standard place.
    std::filesystem::path libraryPath() const;
    // The folder a scan stores when the database has no music folder yet.
    std::filesystem::path defaultMusicFolder() const;

    // Pretty-printed with two spaces, then a newline.
    void printJson(const Json& value) const;
    // Reports a failure: the message (and any further lines) to `err`, and with --json
    // {"error": message, "status": status} to `out`. Returns `status`.
    int fail(const std::string& message, int status, const std::vector<std::string>& more = {}) const;
};

// A failure the command explains itself; cli::run prints the message and returns 1.
using CommandError = app::UserError;

// Malformed input the parser could not see (a code that is not 6 digits, an address that
// is not HOST:PORT); cli::run prints the message and returns 2.
class UsageError : public CommandError {
public:
    using CommandError::CommandError;
};

// What `zorbits --help` says first.
inline constexpr const char* kDescription =
    "Zorbits puts your music library on your Android phones and brings their plays back.";

// Every command on the app, as `zorbits` has them (also for the completion and man page
// generator). `context` must outlive the app.
void addCommands(CLI::App& app, Context& context);

// The commands, each on its own file.
void addLibraryCommand(CLI::App& app, Context& context);
void addLibrarySourceCommands(CLI::App& library, Context& context);
void addPhonesCommands(CLI::App& app, Context& context);
void addDevicesCommand(CLI::App& app, Context& context);
void addPairingCommands(CLI::App& app, Context& context);
void addSyncCommand(CLI::App& app, Context& context);
void addStatusCommand(CLI::App& app, Context& context);
// The hidden command the bash completion asks for names (kNamesCommand KIND).
inline constexpr const char* kNamesCommand = "__names";
void addNamesCommand(CLI::App& app, Context& context);

}  // namespace zorbits::cli
