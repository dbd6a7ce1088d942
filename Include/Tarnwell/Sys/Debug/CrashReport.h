// Crash reports and the Fault Reporter launch. A program installs the crash
// handler once at start with its crash settings; from then on a processor
// fault in any thread is handed to a server thread, which pauses the other
// threads, writes "<date> <time> Crash.txt" (a new name, " 2" and on, when
// that one is taken) into the "Errors" folder beside the application bundle,
// starts the Fault Reporter with that file's path and ends the process with
// exit code 1. "Errors" belongs to the user the reports are for and only
// that user writes in it. Fatal errors reported through ReportError take the
// same road. A root process hands its report to the session's login user and
// starts the reporter as that user (Platform::FindLoginUser,
// Platform::SpawnAsUser), never as root.
#pragma once

#include <cstddef>
#include <cstdint>

namespace Tarnwell {
namespace Debug {

struct RegisterSnapshot;

// What a program tells the crash handler at start; zero-filled before use.
struct CrashSettings {
    char reporterPath[1024];  // the Fault Reporter's executable; empty: none is started
    char bundleFolder[1024];  // the folder that holds the application bundle
    char projectName[64];
    char configurationName[64];
    std::int32_t projectCode;
    std::int32_t buildNumber;
};

constexpr std::uint32_t kErrorFatalException = 0x13370001;
constexpr std::uint32_t kErrorAssertionFailure = 0x13370002;

// The one description of a fatal error in the process.
struct ErrorRecord {
    const char* location;  // source file, or "short exception"
    std::int32_t line;     // -1 for an exception
    std::uint32_t errorCode;
    std::int32_t exitCode;
    const char* detail;
    const RegisterSnapshot* registers;
    bool hasTexts;
    struct Texts {
        char title[128];
        char message[2048];
        char bundlePath[1024];
        char bundleFolder[1024];
        char bundleFileName[64];
        char timeText[64];
        char reportFolder[1024];
    } texts;
};

using CrashAction = void (*)(ErrorRecord* record);
using CrashFilter = bool (*)(const ErrorRecord* record);
// Fills the text of the report's project block (at most size - 1 characters).
using ReportTextProvider = void (*)(char* buffer, std::size_t size);

constexpr int kMaxCrashCallbacks = 15;

// 19000011 + (a % 100) * 10000 + (b % 10) * 100.
std::int32_t MakeProjectCode(std::int32_t a, std::int32_t b);

// Zero-fills the settings, stores name, code, build and the bundle folder and
// takes the reporter at siblingReporter (relative to the bundle folder, the
// caller's product names; null for none) when its executable exists.
void InitCrashSettings(CrashSettings* settings, const char* projectName, std::int32_t projectCode,
                       std::int32_t buildNumber, const char* siblingReporter);

// Sets reporterPath (1024 bytes) to the executable of the first candidate
// bundle below folder whose executable exists; empty when none does.
void FindErrorReporter(char* reporterPath, const char* const* candidates, int count, const char* folder);

// Copies the settings, installs the exception handler, sets the report text
// provider and registers the crash callbacks.
void InstallCrashHandler(const CrashSettings* settings);
// The handler's own copy.
const CrashSettings* GetCrashSettings();
// Replaces only the reporter of the installed settings (1024 bytes, cut).
void SetReporterPath(const char* path);

// False when the table is full (the entry is not added).
bool RegisterCrashCallback(CrashAction action, CrashFilter filter = nullptr);
// WriteCrashReport, an empty action, LaunchErrorReporter.
void RegisterCrashCallbacks();

// Installs the processor-fault handler unless the user default
// "DisableExceptionHandler" (or TARNWELL_DISABLE_EXCEPTION_HANDLER=1) says
// not to. False when nothing was installed.
bool InstallExceptionHandler();

// Calls the installed fault handling on every thread the core creates, at its
// start: gives the thread its alternate signal stack.
void PrepareThreadForCrashes();

// Reports a fatal error; does not return when the report ran.
void ReportError(std::uint32_t errorCode, const char* location, int line, const char* detail, int exitCode);

// The process's error record, zero-filled; null when it was taken already.
ErrorRecord* TakeErrorRecord();
// Runs the report pipeline once per process, then ends it with the record's
// exit code; a second call returns at once.
void ProcessError(ErrorRecord* record);

// The pipeline's steps, usable on their own.
void FillErrorTexts(ErrorRecord* record);
void BuildReportMessage(ErrorRecord* record);
void WriteCrashReport(ErrorRecord* record);
bool CreateCrashLog(const char* kind, const char* message, ErrorRecord* record);
void LaunchErrorReporter(ErrorRecord* record);
void AppendProjectInfo(char* buffer, std::size_t size);
void SetReportTextProvider(ReportTextProvider provider);

// Writes text with every lone "\n" as CR LF, a leading CR LF and a final one
// unless the text ends with "\n", in one write. False when the write failed.
bool WriteCrLfText(int descriptor, const char* text);

// The exception description of a Mach-style exception class and its code
// words (at most size - 1 characters).
void DescribeException(int exceptionClass, const std::uint64_t* codes, int codeCount, char* text, std::size_t size);

}  // namespace Debug
}  // namespace Tarnwell
