// The crash handler: settings, the fault hand-off, the error record, the
// report file and the Fault Reporter launch. Everything that runs after a
// fault uses fixed buffers and raw descriptor writes; the names of user and
// machine and the bundle paths are taken when the handler is installed.
#include "Tarnwell/Sys/Debug/CrashReport.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include <errno.h>
#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include "Tarnwell/Sys/Debug/CrashDump.h"
#include "Tarnwell/Sys/File/File.h"
#include "Tarnwell/Sys/Platform/Bundle.h"
#include "Tarnwell/Sys/Platform/CrashSignals.h"
#include "Tarnwell/Sys/Platform/InfoPlist.h"
#include "Tarnwell/Sys/Platform/Spawn.h"
#include "Tarnwell/Sys/Platform/UserDefaults.h"
#include "Tarnwell/Sys/String/Path.h"

namespace Tarnwell {
namespace Debug {
namespace {

// Turns a fault or a reported error into a report file, starts the reporter program on it and ends
// the process. InstallCrashHandler comes first: it gathers names and the login user, hooks the
// fault handler and registers the callbacks. HandleFault and ReportError both claim the single
// g_record through TakeErrorRecord, fill it and pass it to ProcessError, which completes the
// texts, runs the callbacks in order and exits. WriteCrashReport leaves the file's path in
// g_state, where LaunchErrorReporter picks it up, so it must run earlier. The claim flags stay set
// once taken, so the first error wins.
constexpr std::size_t kProviderRoom = 20480;

// The filter is never null: RegisterCrashCallback puts Always in place of a missing one.
struct CallbackEntry {
    CrashAction action;
    CrashFilter filter;
};

// The one instance is a global and starts zeroed, which gives no callbacks, no provider, empty
// paths and no login user until installation fills them in.
struct HandlerState {
    CrashSettings settings;
    char userName[257];
    char computerName[33];
    char bundlePath[1024];
    ReportTextProvider provider;
    CallbackEntry callbacks[kMaxCrashCallbacks];
    int callbackCount;
    // Stays empty until CreateCrashLog has succeeded; LaunchErrorReporter takes an empty path to
    // mean there is no report to show.
    char reportPath[1024];
    // A root process starts the reporter as the login user, never as root.
    bool asLoginUser;
    bool reportHanded;  // the report was given to the login user
    // Both pointers stay null unless the process runs as root, and are set together in TakeNames.
    Platform::LoginUser* loginUser;
    std::vector<char*>* loginEnvironment;
};

HandlerState g_state;
ErrorRecord g_record;
std::atomic<bool> g_recordTaken{false};
// Guards ProcessError separately from the record, so a call that did not come through
// TakeErrorRecord is also held to one run.
std::atomic<bool> g_processing{false};
std::atomic<int> g_infoBlockBusy{0};
// -1 means that no report is open, and Printf then writes nothing.
FileLogWriter g_writer(-1);
RegisterSnapshot g_snapshot;
char g_description[256];

// Copies at most size - 1 characters and terminates.
void CopyText(char* out, std::size_t size, const char* text) {
    if (size == 0) return;
    // strnlen looks at no more than size - 1 characters, so a longer text is cut without being
    // read to its end. Null counts as empty.
    std::size_t n = text ? strnlen(text, size - 1) : 0;
    // memcpy may not be given a null pointer even for zero bytes, hence the empty string.
    std::memcpy(out, text ? text : "", n);
    out[n] = '\0';
}

// The main thread gets its alternate stack before any other code runs.
struct MainThreadStack {
    // A thread that has overflowed its stack can run a signal handler only on an alternate one. As
    // the constructor of a global this runs before main.
    MainThreadStack() { Platform::EnsureAltSignalStack(); }
} g_mainThreadStack;

// Account and host lookups may read files or allocate, which a damaged process should not try, so
// their results are cached here.
void TakeNames() {
    CopyText(g_state.userName, sizeof g_state.userName, "");
    struct passwd entry, *found = nullptr;
    char buffer[4096];
    if (getpwuid_r(getuid(), &entry, buffer, sizeof buffer, &found) == 0 && found && found->pw_name)
        CopyText(g_state.userName, sizeof g_state.userName, found->pw_name);
    char host[256] = "";
    // A host name that was cut need not be terminated, so the last byte is set by hand.
    if (gethostname(host, sizeof host - 1) == 0) host[sizeof host - 1] = '\0';
    else host[0] = '\0';
    // computerName holds 32 characters; a longer host name is cut.
    CopyText(g_state.computerName, sizeof g_state.computerName, host);
    if (!Process::GetBundlePath(g_state.bundlePath, sizeof g_state.bundlePath)) g_state.bundlePath[0] = '\0';
    g_state.asLoginUser = geteuid() == 0;
    if (!g_state.asLoginUser) return;
    // Found and kept at installation: the crash path only reads it.
    static Platform::LoginUser user;
    // Holds pointers into the strings of user.environment, so user must stay alive and unchanged
    // as long as these are used; both are static for that reason.
    static std::vector<char*> environment;
    user = Platform::FindLoginUser();
    environment.clear();
    // The reference matters: a copied item would leave a pointer to a string that is already gone.
    for (std::string& item : user.environment) environment.push_back(&item[0]);
    // An environment block ends with a null pointer, as exec expects.
    environment.push_back(nullptr);
    g_state.loginUser = &user;
    g_state.loginEnvironment = &environment;
}

// The executable of a bundle when that file exists.
bool ExistingExecutable(const char* bundle, char* out, std::size_t size) {
    // A path that does not fit is refused rather than cut. On false, out is left as it was, so
    // callers clear it beforehand.
    std::string executable = Platform::BundleExecutable(bundle);
    if (executable.empty() || executable.size() >= size || File::GetPathType(executable.c_str()) == File::kPathMissing)
        return false;
    CopyText(out, size, executable.c_str());
    return true;
}

// The defaults domain: the bundle identifier, else the executable's name.
std::string DefaultsDomain() {
    Platform::BundleInfo info;
    if (Platform::ReadBundleInfo(Platform::MainBundlePath(), &info) && !info.identifier.empty()) return info.identifier;
    return String::GetFileName(Platform::ExecutablePath().c_str());
}

bool Always(const ErrorRecord*) { return true; }
void DoNothing(ErrorRecord*) {}

void LocalTimeText(char* out, std::size_t size) {
    std::time_t now = std::time(nullptr);
    struct tm t;
    std::memset(&t, 0, sizeof t);
    localtime_r(&now, &t);
    // Dots instead of colons, because the text becomes part of a file name. tm_mon counts from 0
    // and tm_year from 1900, so month 2 prints as 03.
    std::snprintf(out, size, "%04d-%02d-%02d %02d.%02d.%02d", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday, t.tm_hour,
                  t.tm_min, t.tm_sec);
}

// The user the reports are for: the process's own, or the login user a
// root process hands its reports to.
void ReportOwner(uid_t* uid, gid_t* gid) {
    *uid = geteuid();
    *gid = getegid();
    // When no login user was found, a root process keeps its own ids.
    const Platform::LoginUser* user = g_state.loginUser;
    if (g_state.asLoginUser && user && user->found) {
        *uid = user->uid;
        *gid = user->gid;
    }
}

// "Errors" beside the bundle belongs to the reports' user, and only that
// user may write in it; an existing one is made so where this process may,
// else not used. A link or a file of that name is not used.
bool MakeReportFolder(const char* path) {
    uid_t uid;
    gid_t gid;
    ReportOwner(&uid, &gid);
    mkdir(path, 0755);  // an existing folder is checked like a new one
    // The checks and changes below go through this descriptor, not the path, so they all apply to
    // the same folder even if the name is replaced meanwhile.
    const int fd = open(path, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st;
    bool ok = fstat(fd, &st) == 0 && S_ISDIR(st.st_mode);
    // Giving a folder to another owner normally takes root; for other processes this fails and the
    // caller falls back to the bundle's folder.
    if (ok && st.st_uid != uid) ok = fchown(fd, uid, gid) == 0;
    // The mask includes the setuid, setgid and sticky bits, so 0775 and 01777 are both brought to
    // 0755. It also repairs a new folder whose mode the umask reduced.
    if (ok && (st.st_mode & 07777) != 0755) ok = fchmod(fd, 0755) == 0;
    close(fd);
    return ok;
}

// A new report file, never one that exists (nor a link): the time's name,
// else the same with " 2", " 3" and on.
int CreateReportFile(const char* folder, const char* kind, const char* timeText, char* path, std::size_t size) {
    constexpr int kMaxNameTries = 100;
    for (int n = 1; n <= kMaxNameTries; ++n) {
        char name[192];
        if (n == 1) std::snprintf(name, sizeof name, "%s %s.%s", timeText, kind, "txt");
        else std::snprintf(name, sizeof name, "%s %s %d.%s", timeText, kind, n, "txt");
        String::JoinPath(path, size, folder, name);
        // O_EXCL makes the test for an existing name and the creation one step, so two processes
        // cannot end up with the same file.
        const int fd = open(path, O_CREAT | O_EXCL | O_WRONLY | O_NOFOLLOW | O_CLOEXEC, 0600);
        // Only a taken name is worth another try; other errors, such as a missing permission, end
        // the search. On success path holds the name that was created.
        if (fd >= 0 || errno != EEXIST) return fd;
    }
    return -1;
}

const char* ErrorName(std::uint32_t code) {
    if (code == kErrorFatalException) return "Fatal Exception";
    if (code == kErrorAssertionFailure) return "Assertion Failure";
    return "Unknown Error";
}

void SystemInfoBlock(ILogWriter* w, const char* header, const ErrorRecord* record) {
    // The first caller sees 0 and goes on. A nested or parallel one sees more, takes its count
    // back and leaves without waiting, so this cannot deadlock.
    if (g_infoBlockBusy.fetch_add(1) != 0) {
        g_infoBlockBusy.fetch_sub(1);
        return;
    }
    static const char kEquals[] = "==============================================================================";
    static const char kDashes[] = "------------------------------------------------------------------------------";
    auto known = [](const char* text) { return text && *text ? text : "<unknown>"; };
    char now[64];
    LocalTimeText(now, sizeof now);
    w->Printf("%s", kEquals);
    if (header && *header) {
        w->Printf("%s", header);
        w->Printf("%s", "");
    }
    // Labels are padded to ten characters so that the values line up.
    w->Printf("%-10s%s", "App:", known(record->texts.bundleFileName));
    w->Printf("%-10s%s", "Time:", known(now));
    w->Printf("%-10s%s", "User:", known(g_state.userName));
    w->Printf("%-10s%s", "Computer:", known(g_state.computerName));
    w->Printf("%s", kDashes);
    g_infoBlockBusy.fetch_sub(1);
}

// --- the fault ------------------------------------------------------------

void AddRegister(const char* name, int width, std::uint64_t value) {
    // Registers beyond the table's 128 entries are dropped.
    if (g_snapshot.count >= 128) return;
    RegisterEntry& e = g_snapshot.entries[g_snapshot.count++];
    e.width = static_cast<std::uint8_t>(width);
    CopyText(e.name, sizeof e.name, name);
    e.value = value;
}

void FillSnapshot(const Platform::FaultInfo* fault) {
    // Also sets count back to 0, from where AddRegister appends.
    std::memset(&g_snapshot, 0, sizeof g_snapshot);
    const greg_t* g = fault->context->uc_mcontext.gregs;
    auto u = [g](int index) { return static_cast<std::uint64_t>(g[index]); };
    static const struct {
        const char* name;
        int index;
    } kGeneral[] = {{"rax", REG_RAX}, {"rbx", REG_RBX},    {"rcx", REG_RCX}, {"rdx", REG_RDX}, {"rdi", REG_RDI},
                    {"rsi", REG_RSI}, {"rbp", REG_RBP},    {"rsp", REG_RSP}, {"r8", REG_R8},   {"r9", REG_R9},
                    {"r10", REG_R10}, {"r11", REG_R11},    {"r12", REG_R12}, {"r13", REG_R13}, {"r14", REG_R14},
                    {"r15", REG_R15}, {"rflags", REG_EFL}, {"rip", REG_RIP}};
    for (const auto& r : kGeneral) AddRegister(r.name, 8, u(r.index));
    // cs, gs, fs and ss share one word in the kernel's context.
    std::uint64_t segments = u(REG_CSGSFS);
    AddRegister("cs", 2, segments & 0xFFFF);
    AddRegister("gs", 2, (segments >> 16) & 0xFFFF);
    AddRegister("fs", 2, (segments >> 32) & 0xFFFF);
    AddRegister("ss", 2, (segments >> 48) & 0xFFFF);
    AddRegister("trapno", 4, u(REG_TRAPNO));
    AddRegister("err", 4, u(REG_ERR));
    AddRegister("cr2", 8, u(REG_CR2));
    AddRegister("fault", 8, fault->address);
    // These three are stored apart from the printed list because WalkStack and WriteMemory work
    // from them.
    g_snapshot.stackPointer = u(REG_RSP);
    g_snapshot.framePointer = u(REG_RBP);
    g_snapshot.instructionPointer = u(REG_RIP);
    g_snapshot.threadId = static_cast<std::uint32_t>(fault->threadId);
    // Makes WriteCrashReport name the file "Crash" instead of "Error".
    g_snapshot.crashed = 1;
}

// The Mach exception class and code words that describe a fault signal.
int ExceptionClass(const Platform::FaultInfo* fault, std::uint64_t* codes) {
    int code = fault->code;
    // codes must have room for two words. The second is the fault address unless SIGFPE replaces
    // it below.
    codes[1] = fault->address;
    switch (fault->signalNumber) {
        case SIGSEGV:
            // An unmapped address gives 1, which DescribeException names KERN_INVALID_ADDRESS; a
            // forbidden access gives 2, KERN_PROTECTION_FAILURE. 13 gets no name there, just its
            // number.
            codes[0] = code == SEGV_MAPERR ? 1 : code == SI_KERNEL ? 13 : 2;  // 13: general protection
            return 1;
        case SIGBUS:
            codes[0] = code == BUS_ADRALN ? 17 : code == BUS_ADRERR ? 1 : 2;  // 17: alignment
            return 1;
        case SIGILL: codes[0] = 1; return 2;
        case SIGFPE: {
            std::uint64_t trap = static_cast<std::uint64_t>(fault->context->uc_mcontext.gregs[REG_TRAPNO]);
            codes[0] = trap;
            // The second word selects a name from kArithmetic, counted from 1: an integer division
            // by zero gives 1, EXC_I386_DIV, and trap 19, the SSE exception, gives 8,
            // EXC_I386_SSEEXTERR. 0 adds no name.
            codes[1] = code == FPE_INTDIV ? 1 : code == FPE_INTOVF ? 2 : trap == 19 ? 8 : trap == 16 ? 5 : 0;
            return 3;
        }
        // Class 0 lies outside DescribeException's table and reads "UNKNOWN EXCEPTION".
        default: codes[0] = static_cast<std::uint64_t>(code); return 0;
    }
}

void HandleFault(const Platform::FaultInfo* fault) {
    // Static, so that the 4 KB do not burden the stack the handler runs on.
    static int ids[1024];
    int listed = Platform::ListThreads(ids, 1024);
    Platform::PauseThreads(ids, listed);  // they stay paused: the process ends here
    FillSnapshot(fault);
    std::uint64_t codes[2] = {0, 0};
    int exceptionClass = ExceptionClass(fault, codes);
    DescribeException(exceptionClass, codes, 2, g_description, sizeof g_description);
    // Null means that an error is already being handled, for instance when the reporting itself
    // faults; the process then ends without a second report.
    ErrorRecord* record = TakeErrorRecord();
    if (record) {
        record->errorCode = kErrorFatalException;
        record->line = -1;
        record->exitCode = 1;
        record->location = "short exception";
        record->detail = g_description;
        record->registers = &g_snapshot;
        ProcessError(record);
    }
    // Reached when there was no record or ProcessError was already running. _exit skips exit
    // handlers and destructors, which might wait for a lock held by a paused thread.
    _exit(1);
}

}  // namespace

// a fills the ten-thousands and b the hundreds: (3, 2) gives 19000011 + 30000 + 200 = 19030211.
// The remainders wrap, so a = 103 gives the same as 3.
std::int32_t MakeProjectCode(std::int32_t a, std::int32_t b) { return 19000011 + (a % 100) * 10000 + (b % 10) * 100; }

void InitCrashSettings(CrashSettings* settings, const char* projectName, std::int32_t projectCode,
                       std::int32_t buildNumber, const char* siblingReporter) {
    // Cleared first, so the early returns below leave empty strings. configurationName is not set
    // here and stays empty until the caller fills it in.
    std::memset(settings, 0, sizeof *settings);
    CopyText(settings->projectName, sizeof settings->projectName, projectName);
    settings->projectCode = projectCode;
    settings->buildNumber = buildNumber;
    char bundle[1024];
    if (!Process::GetBundlePath(bundle, sizeof bundle)) return;
    char* slash = std::strrchr(bundle, '/');
    if (!slash) return;
    *slash = '\0';
    // For "/X.app" the cut at the last slash leaves nothing, and the folder is then the root
    // itself.
    CopyText(settings->bundleFolder, sizeof settings->bundleFolder, bundle[0] ? bundle : "/");
    if (!siblingReporter) return;
    char reporter[1200];
    String::JoinPath(reporter, sizeof reporter, settings->bundleFolder, siblingReporter);
    // The result may be ignored: on failure reporterPath is still empty, and LaunchErrorReporter
    // then does nothing.
    ExistingExecutable(reporter, settings->reporterPath, sizeof settings->reporterPath);
}

// The first candidate whose executable exists wins; a null candidate ends the list before count.
// reporterPath must have room for 1024 bytes and is empty when nothing was found.
void FindErrorReporter(char* reporterPath, const char* const* candidates, int count, const char* folder) {
    reporterPath[0] = '\0';
    for (int i = 0; i < count && folder && candidates[i]; ++i) {
        char bundle[1100];
        String::JoinPath(bundle, sizeof bundle, folder, candidates[i]);
        if (ExistingExecutable(bundle, reporterPath, 1024)) return;
    }
}

void InstallCrashHandler(const CrashSettings* settings) {
    // A caller may pass the pointer from GetCrashSettings, and memcpy must not copy a block onto
    // itself.
    if (settings != &g_state.settings) std::memcpy(&g_state.settings, settings, sizeof g_state.settings);
    // Before the handler is hooked, so that a fault straight afterwards finds the names in place.
    TakeNames();
    // The result is not needed: with the handler switched off, ReportError still writes reports
    // through the callbacks.
    InstallExceptionHandler();
    SetReportTextProvider(&AppendProjectInfo);
    // Appends to the list, so install once; another call would add the same three entries again.
    RegisterCrashCallbacks();
}

void SetReporterPath(const char* path) {
    CopyText(g_state.settings.reporterPath, sizeof g_state.settings.reporterPath, path ? path : "");
}

const CrashSettings* GetCrashSettings() { return &g_state.settings; }

// Callbacks run in the order they were registered. A full table answers false and changes nothing.
bool RegisterCrashCallback(CrashAction action, CrashFilter filter) {
    if (g_state.callbackCount >= kMaxCrashCallbacks) return false;
    g_state.callbacks[g_state.callbackCount++] = {action, filter ? filter : &Always};
    return true;
}

// The order matters: the launcher needs the report path that WriteCrashReport leaves behind.
void RegisterCrashCallbacks() {
    RegisterCrashCallback(&WriteCrashReport);
    RegisterCrashCallback(&DoNothing);
    RegisterCrashCallback(&LaunchErrorReporter);
}

bool InstallExceptionHandler() {
    const char* off = std::getenv("TARNWELL_DISABLE_EXCEPTION_HANDLER");
    // Just the exact value "1" switches the handler off; "0" or "yes" does not.
    if (off && std::strcmp(off, "1") == 0) return false;
    if (Platform::UserDefaultBool(DefaultsDomain().c_str(), "DisableExceptionHandler")) return false;
    return Platform::InstallFaultHandler(&HandleFault);
}

// An alternate signal stack belongs to a single thread, so each new thread has to call this for
// itself.
void PrepareThreadForCrashes() { Platform::EnsureAltSignalStack(); }

// The caller that gets the record normally does not return, since ProcessError ends the process; a
// later one returns at once. location and detail are kept as pointers, not copied.
void ReportError(std::uint32_t errorCode, const char* location, int line, const char* detail, int exitCode) {
    ErrorRecord* record = TakeErrorRecord();
    if (!record) return;
    record->errorCode = errorCode;
    record->location = location;
    record->line = line;
    record->detail = detail;
    record->exitCode = exitCode;
    // Without registers the report is of kind "Error" and has no register or memory section.
    record->registers = nullptr;
    ProcessError(record);
}

ErrorRecord* TakeErrorRecord() {
    // exchange sets the flag and answers its old value in one step, so of two threads failing
    // together just one gets the record.
    if (g_recordTaken.exchange(true)) return nullptr;
    std::memset(&g_record, 0, sizeof g_record);
    return &g_record;
}

void FillErrorTexts(ErrorRecord* record) {
    ErrorRecord::Texts& t = record->texts;
    // A second attempt for errors reported before installation, when no path has been cached yet.
    if (!g_state.bundlePath[0]) Process::GetBundlePath(g_state.bundlePath, sizeof g_state.bundlePath);
    CopyText(t.bundlePath, sizeof t.bundlePath, g_state.bundlePath);
    const char* slash = std::strrchr(t.bundlePath, '/');
    CopyText(t.bundleFileName, sizeof t.bundleFileName, slash ? slash + 1 : t.bundlePath);
    CopyText(t.bundleFolder, sizeof t.bundleFolder, t.bundlePath);
    // For "/Games/X.app" the slash is at 6, leaving "/Games". For "/X.app" it is at 0, and cutting
    // at 1 instead keeps the "/".
    if (slash) t.bundleFolder[slash - t.bundlePath > 0 ? slash - t.bundlePath : 1] = '\0';
    LocalTimeText(t.timeText, sizeof t.timeText);
    char errors[1024];
    // If "Errors" cannot be used, the report goes straight into the bundle's folder.
    if (String::JoinPath(errors, sizeof errors, t.bundleFolder, "Errors") && MakeReportFolder(errors))
        CopyText(t.reportFolder, sizeof t.reportFolder, errors);
    else CopyText(t.reportFolder, sizeof t.reportFolder, t.bundleFolder);
    record->hasTexts = true;
}

void BuildReportMessage(ErrorRecord* record) {
    ErrorRecord::Texts& t = record->texts;
    char* out = t.message;
    std::size_t room = sizeof t.message;
    std::size_t used = 0;
    // snprintf answers the length it wanted, so used is held at room - 1. With 10 bytes left and a
    // piece of 50, the piece is cut and each later call has one byte, just enough for the
    // terminator.
    auto add = [&](int n) {
        if (n > 0) used = std::min(room - 1, used + static_cast<std::size_t>(n));
    };
    add(std::snprintf(out, room, "This application has encountered a critical error:\n\n%s\n", t.title));
    add(std::snprintf(out + used, room - used, "Program:\t%s\n", t.bundlePath));
    const char* location = record->location ? record->location : "";
    const char* detail = record->detail ? record->detail : "";
    // An assertion uses location as the file and detail as the expression; otherwise location is
    // the exception's name and detail its description.
    if (record->errorCode == kErrorAssertionFailure) {
        add(std::snprintf(out + used, room - used, "File:\t%s\nLine:\t%d\n", location, record->line));
        add(std::snprintf(out + used, room - used, "Expression:\t%s\n", detail));
    } else {
        add(std::snprintf(out + used, room - used, "Exception:\t%s\n", location));
        add(std::snprintf(out + used, room - used, "\n%s\n\n", detail));
    }
    // Thread 0 stands for an error without a register snapshot.
    std::uint32_t thread = record->registers ? record->registers->threadId : 0;
    add(std::snprintf(out + used, room - used, "Crashed Thread:\t0x%08x\n", thread));
}

void ProcessError(ErrorRecord* record) {
    if (g_processing.exchange(true)) return;
    // Must come before BuildReportMessage, which prints the title and the bundle path.
    FillErrorTexts(record);
    // A title that is already set is kept. The number is the low 16 bits of the code: 0x00010005
    // becomes "ERROR #5 (0x00010005)".
    if (!record->texts.title[0])
        std::snprintf(record->texts.title, sizeof record->texts.title, "ERROR #%u (0x%08x) %s",
                      record->errorCode & 0xFFFF, record->errorCode, ErrorName(record->errorCode));
    BuildReportMessage(record);
    for (int i = 0; i < g_state.callbackCount; ++i)
        if (g_state.callbacks[i].filter(record)) g_state.callbacks[i].action(record);
    _exit(record->exitCode);
}

void WriteCrashReport(ErrorRecord* record) {
    bool crashed = record->registers && record->registers->crashed;
    // Without a file there is nowhere to write, so the dump is skipped and the next callback runs.
    if (!CreateCrashLog(crashed ? "Crash" : "Error", record->texts.message, record)) return;
    WriteCrashDump(kDumpAll, &g_writer, record->registers);
    close(g_writer.Descriptor());
    // Reset along with the close, so that CreateCrashLog does not later close a number that has
    // come to mean another file.
    g_writer.SetDescriptor(-1);
}

// Needs the folder and time that FillErrorTexts puts in the record. On success the file stays open
// in g_writer for the dump to follow.
bool CreateCrashLog(const char* kind, const char* message, ErrorRecord* record) {
    char path[1024];
    // Owner-only: the report carries raw stack bytes.
    int fd =
        CreateReportFile(record->texts.reportFolder, kind ? kind : " Log", record->texts.timeText, path, sizeof path);
    if (fd < 0) return false;
    if (fchmod(fd, 0600) != 0) {
        close(fd);
        return false;
    }
    // A root process's report goes to the login user, who runs the reporter.
    const Platform::LoginUser* user = g_state.loginUser;
    const bool forLoginUser = g_state.asLoginUser && user && user->found;
    // LaunchErrorReporter relies on this: the file is readable by its owner alone, so a reporter
    // running as the login user could not open it unless the handover worked.
    g_state.reportHanded = forLoginUser && fchown(fd, user->uid, user->gid) == 0;
    if (g_writer.Descriptor() >= 0) close(g_writer.Descriptor());
    g_writer.SetDescriptor(fd);
    char header[200];
    std::snprintf(header, sizeof header, "%s: %s (build %d)", g_state.settings.projectName,
                  g_state.settings.configurationName, g_state.settings.buildNumber);
    SystemInfoBlock(&g_writer, header, record);
    // Goes to the descriptor directly; g_writer does not buffer either, so the parts stay in
    // order.
    WriteCrLfText(fd, message);
    // Static, to keep 20 KB off the stack; cleared so that a provider that writes nothing adds
    // nothing.
    static char provided[kProviderRoom];
    provided[0] = '\0';
    if (g_state.provider) g_state.provider(provided, sizeof provided);
    if (provided[0]) WriteCrLfText(fd, provided);
    if (g_state.asLoginUser && !forLoginUser)
        WriteCrLfText(fd, "No desktop user was found: the Fault Reporter is not started for a root process.");
    // Set at the very end, so a path here means a report that was created and begun.
    CopyText(g_state.reportPath, sizeof g_state.reportPath, path);
    return true;
}

void LaunchErrorReporter(ErrorRecord* record) {
    const char* reporter = g_state.settings.reporterPath;
    if (!record->hasTexts || !reporter[0] || !g_state.reportPath[0]) return;
    // The reporter gets the report's path as its only argument.
    char* argv[] = {const_cast<char*>(reporter), g_state.reportPath, nullptr};
    if (g_state.asLoginUser) {
        // No one to drop to: no reporter, rather than one that runs as root.
        const Platform::LoginUser* user = g_state.loginUser;
        if (!user || !user->found || !g_state.reportHanded) return;
        // loginEnvironment was set together with loginUser, so the check above covers it too.
        Platform::SpawnAsUser(reporter, argv, g_state.loginEnvironment->data(), user->uid, user->gid,
                              user->groups.data(), static_cast<int>(user->groups.size()));
        return;
    }
    // Not forked: fork takes the allocator's locks, which a paused thread may
    // hold. The reporter gets no blocked or ignored signals and no
    // descriptors of ours, and the parent does not wait.
    Platform::SpawnPlain(reporter, argv, environ, -1, false, nullptr);
}

// Writes from the start of the buffer, replacing its content, and cuts the text at size.
void AppendProjectInfo(char* buffer, std::size_t size) {
    std::snprintf(buffer, size, "Project: %d\nBuild: %d\nProject Name: %s\n%s\n", g_state.settings.projectCode,
                  g_state.settings.buildNumber, g_state.settings.projectName, "");
}

void SetReportTextProvider(ReportTextProvider provider) { g_state.provider = provider; }

bool WriteCrLfText(int descriptor, const char* text) {
    // Each character can become two, so this takes a full provider text even if it were all
    // newlines.
    static char out[2 * kProviderRoom + 8];
    std::size_t n = 0;
    out[n++] = '\r';
    out[n++] = '\n';
    std::size_t length = text ? std::strlen(text) : 0;
    // The margin of 4 leaves room for one CR LF pair from the loop and the closing pair; longer
    // text is cut.
    for (std::size_t i = 0; i < length && n + 4 < sizeof out; ++i) {
        // Adds the CR just where it is missing: "a\nb" comes out as CR LF, a, CR LF, b, CR LF,
        // while an existing CR LF pair stays as it is.
        if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r')) out[n++] = '\r';
        out[n++] = text[i];
    }
    if (length == 0 || text[length - 1] != '\n') {
        out[n++] = '\r';
        out[n++] = '\n';
    }
    // A partial write counts as a failure and is not continued.
    return write(descriptor, out, n) == static_cast<ssize_t>(n);
}

void DescribeException(int exceptionClass, const std::uint64_t* codes, int codeCount, char* text, std::size_t size) {
    static const char* const kClasses[] = {"EXC_BAD_ACCESS", "EXC_BAD_INSTRUCTION", "EXC_ARITHMETIC",
                                           "EXC_EMULATION",  "EXC_SOFTWARE",        "EXC_BREAKPOINT",
                                           "EXC_SYSCALL",    "EXC_MACH_SYSCALL",    "EXC_RPC_ALERT"};
    static const char* const kArithmetic[] = {" EXC_I386_DIV",    " EXC_I386_INTO",     " EXC_I386_NOEXT",
                                              " EXC_I386_EXTOVR", " EXC_I386_EXTERR",   " EXC_I386_EMERR",
                                              " EXC_I386_BOUND",  " EXC_I386_SSEEXTERR"};
    if (size == 0) return;
    // Classes count from 1, the table from 0.
    const char* name = exceptionClass >= 1 && exceptionClass <= 9 ? kClasses[exceptionClass - 1] : "UNKNOWN EXCEPTION";
    char codeText[64] = "";
    const char* extra = "";
    if (exceptionClass == 1 && codeCount >= 2) {
        extra = codes[0] == 1 ? " KERN_INVALID_ADDRESS" : codes[0] == 2 ? " KERN_PROTECTION_FAILURE" : "";
        // Codes 1 and 0x10 give "EXC_BAD_ACCESS KERN_INVALID_ADDRESS 00000001 00000010".
        std::snprintf(codeText, sizeof codeText, " %8.8llx %8.8llx", static_cast<unsigned long long>(codes[0]),
                      static_cast<unsigned long long>(codes[1]));
    } else if (exceptionClass == 2 && codeCount >= 1 && codes[0] == 1) {
        extra = " EXC_I386_INVOP";
    } else if (exceptionClass == 3 && codeCount >= 2 && codes[1] >= 1 && codes[1] <= 8) {
        extra = kArithmetic[codes[1] - 1];
    }
    // The text is cut at 256 bytes even when the caller's buffer is larger.
    std::snprintf(text, std::min<std::size_t>(size, 256), "%s%s%s", name, extra, codeText);
}

}  // namespace Debug
}  // namespace Tarnwell
