// zorbits: the command line. See cli.h; `zorbits --help` lists the commands.
#include "cli/cli.h"
#include "cli/interrupt.h"

#include <cstdlib>
#include <iostream>
#include <sys/ioctl.h>
#include <unistd.h>

// Gathers what the commands need from the process (streams, terminal width, environment, stop
// token) and makes run's result the exit status. The width is 0 when the output is no terminal or
// its size can't be read.
int main(int argc, char** argv) {
    zorbits::cli::InterruptStop interrupt;
    const bool terminal = ::isatty(STDOUT_FILENO) == 1;
    struct winsize size {};
    const int columns = terminal && ::ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 ? size.ws_col : 0;
    const zorbits::cli::Environment environment{
        std::cout, std::cerr, terminal, columns, [](const char* name) { return std::getenv(name); }, interrupt.token(),
        true};
    const int status = zorbits::cli::run(argc, argv, environment);
    std::cout.flush();
    return status;
}
