// Runs the command line in-process, as a user would type it, with its own environment
// (ZORBITS_HOME, ZORBITS_LIBRARY, XDG folders under a temporary folder) and captured
// output. One per test.
#pragma once

#include "cli/cli.h"
#include "support/temp_dir.h"

#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace zorbits::test {

struct CliResult {
    int status = -1;
    std::string out;
    std::string err;
};

class CliRunner {
public:
    CliRunner() {
        env["ZORBITS_HOME"] = (dir / "home").string();
        env["ZORBITS_LIBRARY"] = (dir / "library.db").string();
        env["XDG_MUSIC_DIR"] = (dir / "music").string();
        env["HOME"] = dir.path().string();
    }

    CliResult operator()(std::vector<std::string> args) const {
        args.insert(args.begin(), "zorbits");
        std::vector<const char*> argv;
        for (const auto& a : args) argv.push_back(a.c_str());
        std::ostringstream out, err;
        const cli::Environment environment{out, err, false, 0, [this](const char* name) -> const char* {
                                               const auto it = env.find(name);
                                               return it == env.end() ? nullptr : it->second.c_str();
                                           },
                                           stop.get_token()};
        CliResult result;
        result.status = cli::run(static_cast<int>(argv.size()), argv.data(), environment);
        result.out = out.str();
        result.err = err.str();
        return result;
    }

    TempDir dir{"zorbits-cli"};
    std::map<std::string, std::string> env;
    std::stop_source stop;
};

}  // namespace zorbits::test
