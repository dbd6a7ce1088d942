// tarnwell-elevate <program> [arguments...]
// Run by the elevation tool once the user has authorised it: tells the
// launching process so by one marker line on standard output, then becomes
// the program.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "Tarnwell/Sys/Platform/Elevation.h"

int main(int argc, char** argv) {
    if (argc < 2 || argv[1][0] != '/') {
        std::fprintf(stderr, "usage: tarnwell-elevate /absolute/program [arguments...]\n");
        return 2;
    }
    std::printf("%s\n", Tarnwell::Platform::kElevationMarker);
    std::fflush(stdout);
    ::execv(argv[1], argv + 1);
    std::fprintf(stderr, "tarnwell-elevate: cannot run %s: %s\n", argv[1], std::strerror(errno));
    return 1;
}
