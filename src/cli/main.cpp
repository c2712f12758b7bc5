// zorbits: the command line. See cli.h; `zorbits --help` lists the commands.
#include "cli/cli.h"
#include "cli/interrupt.h"

#include <cstdlib>
#include <iostream>
#include <unistd.h>

int main(int argc, char** argv) {
    zorbits::cli::InterruptStop interrupt;
    const zorbits::cli::Environment environment{
        std::cout, std::cerr, ::isatty(STDOUT_FILENO) == 1, [](const char* name) { return std::getenv(name); },
        interrupt.token()};
    const int status = zorbits::cli::run(argc, argv, environment);
    std::cout.flush();
    return status;
}
