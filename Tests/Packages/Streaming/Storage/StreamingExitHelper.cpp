// A process that switches streaming on and then simply leaves main, so the
// exit teardown runs with streaming still on, as it does when the Agent quits.
//   streaming_exit_helper MANIFEST DATA_FOLDER
// Exits 0 after a clean teardown, 2 when streaming could not start; a hung
// teardown is ended by the alarm.
#include <unistd.h>

#include "Source/Packages/Streaming/Storage/Streaming.h"

int main(int argc, char** argv) {
    alarm(5);
    if (argc != 3) return 2;
    return Tarnwell::Streaming::InitializeStreaming(argv[1], argv[2], nullptr, nullptr) ? 0 : 2;
}
