// Runs one process call in a process of its own, for tests that need
// another user or another parent:
//   process_probe launch <mode> <wait> <executable> [argument text]
//                                    prints "<result> <code> <state>"
//   process_probe cmdline [args...]  prints the command line, one per line
//   process_probe readargs           prints the launch arguments left for it
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <unistd.h>

#include "Tarnwell/Sys/Process/Process.h"

using namespace Tarnwell::Process;

int main(int argc, char** argv) {
    if (argc >= 6 && std::strcmp(argv[1], "launch") == 0) {
        LaunchRequest request;
        request.elevationMode = std::atoi(argv[2]);
        request.wait = static_cast<std::uint8_t>(std::atoi(argv[3]));
        if (argc > 5) request.arguments.push_back(argv[5]);
        LaunchResult result;
        bool launched = Launch(argv[4], &request, &result);
        // Without the wait flag let the monitor see the end before stopping
        // it; a loaded machine may take a while.
        for (int i = 0; i < 30000 && launched && !request.wait && result.state != 0; ++i) usleep(1000);
        LaunchResult::StopMonitor(&result);
        std::printf("%d %d %d\n", launched ? 1 : 0, result.code.load(), result.state.load());
        return 0;
    }
    if (argc >= 2 && std::strcmp(argv[1], "cmdline") == 0) {
        ArgumentList list;
        if (!GetCommandLine(&list)) return 1;
        for (std::size_t i = 0; i < list.Count(); ++i) std::printf("%s\n", list[i]);
        return 0;
    }
    std::fprintf(stderr, "usage: process_probe launch|cmdline ...\n");
    return 2;
}
