// Prints the main bundle as the platform layer and the core library see it.
#include <cstdio>

#include "Tarnwell/Sys/Platform/Bundle.h"
#include "Tarnwell/Sys/String/Path.h"

int main() {
    char path[4096], folder[4096];
    bool havePath = Tarnwell::Process::GetBundlePath(path, sizeof path);
    bool haveFolder = Tarnwell::Process::GetBundleDirectory(folder, sizeof folder);
    std::printf("%s\n%s\n%s\n", Tarnwell::Platform::MainBundlePath().c_str(), havePath ? path : "(none)",
                haveFolder ? folder : "(none)");
    return 0;
}
