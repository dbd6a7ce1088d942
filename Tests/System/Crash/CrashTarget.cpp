// The crash test program: installs the crash handler as a program does at
// start and then faults the way its first argument says.
#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstring>

#include "CrashTargetFaults.h"
#include "Tarnwell/Sys/Debug/CrashReport.h"

namespace {

// Blocks the main thread right inside a system call, so its stack reads the
// same in every build (a wait through libc's thread calls runs in frames
// that differ between builds and keep no frame pointer).
__attribute__((noinline)) void WaitForTheFault() {
    for (;;) syscall(SYS_pause);
}

void* FaultingThread(void*) {
    Tarnwell::Debug::PrepareThreadForCrashes();
    CrashTarget::CrashByNullPointer(CrashTarget::gNowhere);
    return nullptr;
}

}  // namespace

int main(int argc, char** argv) {
    const char* mode = argc > 1 ? argv[1] : "null";
    Tarnwell::Debug::CrashSettings settings;
    Tarnwell::Debug::InitCrashSettings(&settings, "CrashTest", Tarnwell::Debug::MakeProjectCode(13, 0), 4711,
                                       "Game.app/Contents/Resources/Fault Reporter.app");
    const char* candidates[] = {"Fault Reporter.app", "Fault Reporter D.app"};
    Tarnwell::Debug::FindErrorReporter(settings.reporterPath, candidates, 2, settings.bundleFolder);
    Tarnwell::Debug::InstallCrashHandler(&settings);

    // A fault inside the report pipeline itself.
    if (std::strcmp(mode, "fault-in-report") == 0)
        Tarnwell::Debug::RegisterCrashCallback(
            [](Tarnwell::Debug::ErrorRecord*) { CrashTarget::CrashByNullPointer(CrashTarget::gNowhere); });
    if (std::strcmp(mode, "assert") == 0)
        Tarnwell::Debug::ReportError(Tarnwell::Debug::kErrorAssertionFailure, "Source/Thing.cpp", 12, "x > 0", 3);
    if (std::strcmp(mode, "divide") == 0) return CrashTarget::CrashByDivision(argc);
    if (std::strcmp(mode, "overflow") == 0) return CrashTarget::CrashByStackOverflow(0);
    if (std::strcmp(mode, "illegal") == 0) CrashTarget::CrashByIllegalInstruction();
    if (std::strcmp(mode, "thread") == 0) {
        pthread_t thread;
        pthread_create(&thread, nullptr, &FaultingThread, nullptr);
        WaitForTheFault();
    }
    CrashTarget::CrashByNullPointer(CrashTarget::gNowhere);
    return 0;
}
