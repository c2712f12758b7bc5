#include "cli/cli.h"

#include "cli/context.h"
#include "zorbits/core/error.h"
#include "zorbits/library/database.h"
#include "zorbits/library/scanner.h"

#include <CLI/CLI.hpp>

namespace zorbits::cli {

std::filesystem::path Context::libraryPath() const { return LibraryDatabase::standardPath(env.getenv); }

std::filesystem::path Context::defaultMusicFolder() const { return LibraryScanner::defaultMusicFolder(env.getenv); }

void Context::printJson(const Json& value) const { env.out << value.dump(2) << '\n' << std::flush; }

int run(int argc, const char* const* argv, const Environment& environment) {
    Context context(environment);
    CLI::App app{"Zorbits puts your music library on your Android phones and brings their plays back.", "zorbits"};
    app.require_subcommand(1);
    app.fallthrough(false);
    addDevicesCommand(app, context);
    addPairingCommands(app, context);
    addPhonesCommands(app, context);
    addSyncCommand(app, context);
    addLibraryCommand(app, context);

    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        // Help is a success; every other parse failure is a usage error.
        return app.exit(e, environment.out, environment.err) == 0 ? kExitOk : kExitUsage;
    }
    if (!context.action) return kExitOk;
    try {
        return context.action();
    } catch (const Cancelled&) {
        environment.err << "Stopped.\n";
    } catch (const std::exception& e) {
        environment.err << describe(e) << '\n';
    }
    return kExitFailed;
}

}  // namespace zorbits::cli
