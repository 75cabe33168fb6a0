#include <signal.h>

#include <string>
#include <vector>

#include "entry/command_line.h"

int main(int argc, char** argv) {
    // A TNC or browser that goes away must fail a write, not end the process.
    ::signal(SIGPIPE, SIG_IGN);
    return vyr::program_main(std::vector<std::string>(argv + 1, argv + argc));
}
