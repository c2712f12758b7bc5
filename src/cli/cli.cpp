#include "cli/cli.h"

#include "cli/context.h"
#include "zorbits/core/error.h"
#include "zorbits/phone/connection_failure.h"
#include "zorbits/core/outside_text.h"
#include "zorbits/core/utf8.h"
#include "zorbits/library/database.h"
#include "zorbits/library/scanner.h"

#include <CLI/CLI.hpp>
#include <fmt/format.h>

#include <optional>
#include <string_view>
#include <utility>

namespace zorbits::cli {

std::filesystem::path Context::libraryPath() const { return LibraryDatabase::standardPath(env.getenv); }

std::filesystem::path Context::defaultMusicFolder() const { return LibraryScanner::defaultMusicFolder(env.getenv); }

void Context::printJson(const Json& value) const { env.out << value.dump(2) << '\n' << std::flush; }

namespace {

// Failure messages carry names that came from phones: nothing in them reaches the terminal
// raw (their lines stay lines).
std::string shown(std::string_view message) {
    std::string out;
    for (std::size_t nl; (nl = message.find('\n')) != std::string_view::npos; message.remove_prefix(nl + 1))
        out += escapedControls(message.substr(0, nl)) + '\n';
    return out + escapedControls(message);
}

}  // namespace

int Context::fail(const std::string& message, int status, const std::vector<std::string>& more) const {
    env.err << shown(message) << '\n';
    for (const auto& line : more) env.err << shown(line) << '\n';
    env.err << std::flush;
    // A message may hold the bytes of a name typed or found (not UTF-8 on every system).
    if (json) printJson({{"error", validUtf8(message)}, {"status", status}});
    return status;
}

void addCommands(CLI::App& app, Context& context) {
    app.require_subcommand(1);
    app.fallthrough(false);
    app.set_version_flag("--version", std::string("zorbits ") + ZORBITS_VERSION, "Print the version and exit");
    addDevicesCommand(app, context);
    addPairingCommands(app, context);
    addPhonesCommands(app, context);
    addSyncCommand(app, context);
    addLibraryCommand(app, context);
    addStatusCommand(app, context);
    addNamesCommand(app, context);
}

namespace {

// The first word that names no command where a command is required ("bogus" in `zorbits
// bogus` or `zorbits library bogus`), with the commands before it; nothing when the words
// before the first option all name commands.
std::optional<std::pair<std::string, std::string>> unknownCommand(const CLI::App& app, int argc,
                                                                  const char* const* argv) {
    const CLI::App* level = &app;
    std::string path = "zorbits";
    for (int i = 1; i < argc; ++i) {
        const std::string_view word = argv[i];
        if (word.empty() || word.front() == '-') return std::nullopt;
        const auto named = level->get_subcommands(
            [&](const CLI::App* sub) { return sub->check_name(std::string(word)); });
        if (!named.empty()) {
            level = named.front();
            path += " " + std::string(word);
            continue;
        }
        if (level->get_require_subcommand_min() == 0) return std::nullopt;
        return std::pair<std::string, std::string>(path, std::string(word));
    }
    return std::nullopt;
}

// Whether the chosen command (or one of its parents) was given --json.
bool chosenJson(const CLI::App& app) {
    for (const CLI::App* level = &app;;) {
        const CLI::Option* json = level->get_option_no_throw("--json");
        if (json && json->count() > 0) return true;
        const auto chosen = level->get_subcommands();
        if (chosen.empty()) return false;
        level = chosen.front();
    }
}

}  // namespace

int run(int argc, const char* const* argv, const Environment& environment) {
    Context context(environment);
    CLI::App app{kDescription, "zorbits"};
    addCommands(app, context);

    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        for (int i = 1; i < argc; ++i)
            if (std::string_view(argv[i]) == "--json") context.json = true;
        if (e.get_exit_code() == static_cast<int>(CLI::ExitCodes::Success)) return app.exit(e, environment.out, environment.err);
        if (const auto unknown = unknownCommand(app, argc, argv))
            return context.fail(fmt::format("{} has no command called {}. `{} --help` lists them.", unknown->first,
                                            unknown->second, unknown->first),
                                kExitUsage);
        if (context.json) return context.fail(e.what(), kExitUsage);
        // Every other parse failure is a usage error, told the parser's way.
        app.exit(e, environment.out, environment.err);
        return kExitUsage;
    }
    context.json = chosenJson(app);
    if (!context.action) return kExitOk;
    try {
        return context.action();
    } catch (const Cancelled&) {
        return context.fail("Stopped.", kExitInterrupted);
    } catch (const UsageError& e) {
        return context.fail(e.what(), kExitUsage);
    } catch (const std::exception& e) {
        // A connection that failed part way (the phone's name is not known here).
        if (auto text = connectionFailureText(e, "The phone")) return context.fail(*text, kExitFailed);
        return context.fail(describe(e), kExitFailed);
    }
}

}  // namespace zorbits::cli
