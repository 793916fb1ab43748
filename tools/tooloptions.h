#pragma once
// --help and --version, answered alike by every tool: on standard output,
// with exit status 0, whatever else the command line holds.
#include "app/version.h"

#include <cstdio>
#include <cstring>

namespace tooloptions {

inline bool given(int argc, char **argv, const char *option)
{
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], option) == 0)
            return true;
    return false;
}

// The exit status when the command line asks for help (printHelp shows the
// usage on the stream it is given) or for the version; -1 when it asks for
// neither.
template <typename PrintHelp> int answer(int argc, char **argv, const char *program, PrintHelp printHelp)
{
    if (given(argc, argv, "--help") || given(argc, argv, "-h")) {
        printHelp(stdout);
        return 0;
    }
    if (given(argc, argv, "--version")) {
        std::printf("%s %s\n", program, PELLAMY_VERSION);
        return 0;
    }
    return -1;
}

} // namespace tooloptions
