// zorbits-docs DIR: writes DIR/zorbits.bash (the bash completion) and DIR/zorbits.1 (the
// man page) from the command line's own app. Run by the build.
#include "cli/context.h"
#include "cli/docs.h"

#include <fstream>
#include <iostream>
#include <filesystem>
#include <sstream>
#include <string>

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: zorbits-docs DIR\n";
        return 2;
    }
    std::ostringstream out, err;
    // The variable lookup answers null for every name, so nothing built through it can depend on
    // the environment of the build machine.
    const zorbits::cli::Environment environment{out, err, false, 0, [](const char*) -> const char* { return nullptr; }, {}};
    zorbits::cli::Context context(environment);
    CLI::App app{zorbits::cli::kDescription, "zorbits"};
    // The app is not parsed here, so no command callback runs; the two writers below only read it.
    zorbits::cli::addCommands(app, context);
    const std::filesystem::path dir = argv[1];
    const auto write = [&](const char* name, const std::string& text) {
        std::ofstream file(dir / name, std::ios::trunc);
        file << text;
        // Closed before the test, since a full disk may show only when the buffer is flushed; a
        // failed open fails the same test.
        file.close();
        if (!file) std::cerr << "zorbits-docs: couldn't write " << (dir / name).string() << '\n';
        return static_cast<bool>(file);
    };
    // If the first file fails, the second is not tried.
    const bool ok = write("zorbits.bash", zorbits::cli::bashCompletion(app)) &&
                    write("zorbits.1", zorbits::cli::manPage(app, ZORBITS_VERSION));
    return ok ? 0 : 1;
}
