// The crash dump: registers, stack traces of every thread, the loaded
// graphics and driver modules and the memory around the fault.
#include "Tarnwell/Sys/Debug/CrashDump.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include <unistd.h>

#include "Tarnwell/Sys/Platform/CrashSignals.h"
#include "Tarnwell/Sys/Platform/Modules.h"
#include "Tarnwell/Sys/Platform/SafeMemory.h"
#include "Tarnwell/Sys/Platform/StackWalk.h"

namespace Tarnwell {
namespace Debug {
namespace {

// Writes a crash dump as text lines through an ILogWriter: registers, stack traces, chosen
// modules, and the memory at the instruction and stack pointers. WriteCrashDump picks the sections
// from a bit mask and runs them in a fixed order. Stacks and memory are read through
// Platform::SafeRead, whose failure ends a walk or a hex dump early. The thread and module tables
// are shared static storage, so g_dumpRunning admits one dump at a time and a second caller
// returns without writing.
constexpr std::uint32_t kCodeBytes = 16;
// Keep both lengths multiples of 16: WriteHexDump reads and prints whole rows, so 1024 bytes make
// 64 rows.
constexpr std::uint32_t kStackBytes = 1024;
constexpr std::size_t kSymbolRoom = 8192;

// Images worth naming in a report: graphics libraries and drivers, and the
// publisher's own programs. The macOS names stay; "/dri/" and the GL
// libraries are where Linux keeps the same kind of code.
const char* const kModuleKeys[] = {"opengl", "rallypoint",    "System/Library/Extensions",
                                   "agl",    "/dri/",         "libgl.so",
                                   "libglx", "libgldispatch", "libegl"};

struct ThreadRecord {
    std::uint32_t id;
    std::uint32_t stackWords[2];
    std::uint32_t frameCount;
    StackFrame frames[kDumpMaxFrames];
};

// Fixed records: the process writing them is damaged.
ThreadRecord g_threads[kDumpMaxThreads];
Platform::ModuleInfo g_modules[kDumpMaxModules];
std::atomic<bool> g_dumpRunning{false};

// n may be 79 at most, because line[n] takes the terminator of an 80-byte buffer; the callers pass
// 40 and 78.
void Rule(ILogWriter* w, char c, int n) {
    char line[80];
    std::memset(line, c, static_cast<std::size_t>(n));
    line[n] = '\0';
    w->Printf("%s", line);
}

// Printf ends each line itself, so an empty string is how a blank line is written.
void SectionTitle(ILogWriter* w, const char* title) {
    w->Printf("%s", "");
    Rule(w, '-', 40);
    w->Printf("    %s", title);
    Rule(w, '-', 40);
    w->Printf("%s", "");
}

// Answers snprintf's length, which WriteRegisters adds to its position in the row. The width sets
// the digits: a 2-byte value 0x2b prints as 002b.
std::size_t FormatRegister(const RegisterEntry& e, char* out, std::size_t size) {
    switch (e.width) {
        case 1: return std::snprintf(out, size, "%9s = %2.2x", e.name, static_cast<unsigned>(e.value & 0xFF));
        case 2: return std::snprintf(out, size, "%9s = %4.4x", e.name, static_cast<unsigned>(e.value & 0xFFFF));
        case 4: return std::snprintf(out, size, "%9s = %8.8x", e.name, static_cast<unsigned>(e.value));
        default: return std::snprintf(out, size, "%9s = %16.16lx", e.name, static_cast<unsigned long>(e.value));
    }
}

void WriteRegisters(ILogWriter* w, const RegisterSnapshot* s) {
    SectionTitle(w, "x86 Registers");
    // The cap matches the limit of 128 in AddRegister. The 26 registers of FillSnapshot make seven
    // rows, the last with two entries.
    std::uint32_t count = std::min<std::uint32_t>(s->count, 128);
    for (std::uint32_t i = 0; i < count; i += 4) {
        // An 8-byte register with a name of up to nine characters takes 9 + 3 + 16 = 28
        // characters, so four of them need 112 of the 160.
        char line[160];
        std::size_t used = 0;
        for (std::uint32_t k = i; k < count && k < i + 4; ++k)
            used += FormatRegister(s->entries[k], line + used, sizeof line - used);
        w->Printf("%s", line);
    }
    w->Printf("%s", "");
}

void WriteFrame(ILogWriter* w, const StackFrame& f) {
    char line[FileLogWriter::kMaxLine + 1];
    int used = std::snprintf(line, sizeof line, "%p ", reinterpret_cast<void*>(f.returnAddress));
    // Static, to keep 8 KB off what may be a small signal stack; g_dumpRunning keeps two dumps
    // from sharing it.
    static char name[kSymbolRoom];
    std::uint32_t offset = 0;
    LookupSymbol(f.returnAddress, name, sizeof name, &offset);
    // Symbols line up after column 32: "0x7f12a4b3c2d1 " is 15 characters, so 17 blanks follow.
    // With an empty name the address stands alone.
    if (name[0] != '\0' && used > 0) {
        while (used < 32) line[used++] = ' ';
        std::snprintf(line + used, sizeof line - static_cast<std::size_t>(used), " %s+%u", name, offset);
    }
    w->Printf("%s", line);
}

// Reads the registers of every other thread (paused meanwhile) and walks
// their stacks; answers the number of records.
int CollectThreads(const RegisterSnapshot* s) {
    // One place more than there are records, since the list may include the calling thread, which
    // is dropped below. The loop compacts in place: others never exceeds i, so no unread id is
    // overwritten.
    static int ids[kDumpMaxThreads + 1];
    int self = Platform::CurrentThreadId();
    int listed = Platform::ListThreads(ids, kDumpMaxThreads + 1);
    int others = 0;
    for (int i = 0; i < listed; ++i)
        if (ids[i] != self && others < kDumpMaxThreads) ids[others++] = ids[i];
    // The threads must stand still before their registers are read, or a stack could change during
    // its walk.
    Platform::PauseThreads(ids, others);
    int n = 0;
    for (int i = 0; i < others; ++i) {
        ThreadRecord& t = g_threads[n];
        std::memset(&t, 0, sizeof t);
        t.id = static_cast<std::uint32_t>(ids[i]);
        Platform::ThreadRegisters r;
        if (s && t.id == s->threadId) {
            // The faulting thread: from the exception's own registers, all frames.
            t.frameCount = WalkStack(s, t.frames, kDumpMaxFrames, 0);
        } else if (Platform::GetThreadRegisters(ids[i], &r)) {
            // WalkStack reads just these three fields of a snapshot, so nothing else needs to be
            // filled in.
            RegisterSnapshot own;
            own.instructionPointer = r.ip;
            own.framePointer = r.fp;
            own.stackPointer = r.sp;
            // The first two frames are counted but not stored: the thread's own instruction
            // pointer and the next one found.
            t.frameCount = WalkStack(&own, t.frames, kDumpMaxFrames, 2);
        }
        // Counted even when the registers could not be read; such a thread keeps its id and shows
        // no frames.
        ++n;
    }
    Platform::ResumeThreads();
    return n;
}

void WriteThreads(ILogWriter* w, const RegisterSnapshot* s) {
    SectionTitle(w, "Stack Trace (Manual)");
    // All walks are finished and copied into g_threads before the first thread line is written.
    int n = CollectThreads(s);
    w->Printf("Showing %d/%d threads...", n, n);
    for (int i = 0; i < n; ++i) {
        const ThreadRecord& t = g_threads[i];
        if (i > 0) w->Printf("%s", "");
        w->Printf("Thread %d/%d (ID: %08x Stack: %08x + %d)", i + 1, n, t.id, t.stackWords[0],
                  static_cast<int>(t.stackWords[1]));
        for (std::uint32_t f = 0; f < t.frameCount; ++f) WriteFrame(w, t.frames[f]);
    }
}

// Tries the key at each position; strncasecmp stops at the terminator, so the tail of the text is
// not overrun. "/usr/lib/libGL.so.1" matches "libgl.so". An empty text matches nothing.
bool ContainsIgnoringCase(const char* text, const char* key) {
    std::size_t n = std::strlen(key);
    for (; *text; ++text)
        if (strncasecmp(text, key, n) == 0) return true;
    return false;
}

bool Wanted(const Platform::ModuleInfo& m) {
    for (const char* key : kModuleKeys)
        if (ContainsIgnoringCase(m.path, key)) return true;
    return false;
}

void WriteModules(ILogWriter* w) {
    SectionTitle(w, "Loaded Modules");
    int listed = Platform::ListModules(g_modules, kDumpMaxModules);
    int kept = 0;
    // Wanted entries move to the front of the same array, so no second table is needed; what lies
    // beyond kept is stale.
    for (int i = 0; i < listed; ++i)
        if (Wanted(g_modules[i])) g_modules[kept++] = g_modules[i];
    std::sort(g_modules, g_modules + kept, [](const Platform::ModuleInfo& a, const Platform::ModuleInfo& b) {
        return a.loadAddress < b.loadAddress;
    });
    for (int i = 0; i < kept; ++i) {
        const Platform::ModuleInfo& m = g_modules[i];
        const std::uint8_t* u = m.buildId;
        // The 16 bytes of the build id are printed in order, grouped 4-2-2-2-6 like a GUID.
        w->Printf(
            "DBG-MODULE<%p %08llx \"%s\" \"%s\" %u "
            "{%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x%02x%02x} %u %u>",
            reinterpret_cast<void*>(m.loadAddress), static_cast<unsigned long long>(m.textSize), m.path, "", 0U, u[0],
            u[1], u[2], u[3], u[4], u[5], u[6], u[7], u[8], u[9], u[10], u[11], u[12], u[13], u[14], u[15], 0U, 0U);
    }
}

void WriteMemory(ILogWriter* w, const RegisterSnapshot* s) {
    SectionTitle(w, "Memory Dump");
    w->Printf("Code: %d bytes starting at (EIP = %08llX)", static_cast<int>(kCodeBytes),
              static_cast<unsigned long long>(s->instructionPointer));
    w->Printf("%s", "");
    // After a jump to an unmapped address this prints a single "can't read" line, and the stack
    // part still follows.
    WriteHexDump(w, s->instructionPointer, kCodeBytes);
    w->Printf("%s", "");
    w->Printf("%s", "");
    w->Printf("Stack: %d bytes starting at (ESP = %08llX)", static_cast<int>(kStackBytes),
              static_cast<unsigned long long>(s->stackPointer));
    w->Printf("%s", "");
    WriteHexDump(w, s->stackPointer, kStackBytes);
    w->Printf("%s", "");
    w->Printf("%s", "");
}

}  // namespace

ILogWriter::~ILogWriter() = default;

// One line per call, sent with a single write and ended with CR LF. Text beyond kMaxLine is cut,
// and a negative descriptor drops the line.
void FileLogWriter::Printf(const char* format, ...) {
    if (m_descriptor < 0) return;
    char line[kMaxLine + 3];
    va_list args;
    va_start(args, format);
    int n = std::vsnprintf(line, kMaxLine + 1, format, args);
    va_end(args);
    // vsnprintf answers the length it wanted, not what it stored: ten characters too many give
    // kMaxLine + 10. Without the limit the line end would land outside the buffer.
    std::size_t length = n < 0 ? 0 : std::min<std::size_t>(static_cast<std::size_t>(n), kMaxLine);
    line[length++] = '\r';
    line[length++] = '\n';
    ssize_t ignored = write(m_descriptor, line, length);
    (void)ignored;
}

std::uint32_t WalkStack(const RegisterSnapshot* snapshot, StackFrame* frames, std::uint32_t room,
                        std::uint32_t leaveOut) {
    // j counts the frames found and stored those kept, so leaveOut drops the innermost ones
    // without using up room.
    std::uint32_t stored = 0;
    std::uint32_t j = 0;
    std::uint64_t fp;
    if (snapshot && (snapshot->framePointer != 0 || snapshot->stackPointer != 0)) {
        fp = snapshot->framePointer;
        StackFrame first = {snapshot->instructionPointer, fp, snapshot->stackPointer, 0, {0, 0, 0, 0}};
        if (j++ >= leaveOut && stored < room) frames[stored++] = first;
        // Callers inside libraries without frame pointers.
        std::uint64_t found[32], at[32];
        // fp is passed by address because the call may change it; the frame-pointer walk below
        // starts from the value it leaves.
        int n = Platform::FindReturnAddresses(snapshot->stackPointer, &fp, found, at, 32);
        for (int i = 0; i < n && stored < room; ++i) {
            // The stack pointer after the return is 8 past the slot holding the address: a slot at
            // 0x1000 gives 0x1008.
            StackFrame f = {found[i], fp, at[i] + 8, 0, {0, 0, 0, 0}};
            if (j++ >= leaveOut) frames[stored++] = f;
        }
    } else {
        // Without a usable snapshot the walk starts at this function's own frame, so the first
        // address found lies in its caller.
        fp = reinterpret_cast<std::uint64_t>(__builtin_frame_address(0));
    }
    for (int step = 0; step < kWalkMaxSteps && stored < room; ++step) {
        std::uint64_t words[2];
        // A frame holds the caller's saved frame pointer at fp and the return address at fp + 8;
        // once both are popped the stack pointer is fp + 16.
        if (!Platform::SafeRead(fp, words, sizeof words)) break;
        StackFrame f = {words[1], words[0], fp + 16, 0, {0, 0, 0, 0}};
        if (words[1] == 0) break;
        if (j++ >= leaveOut) frames[stored++] = f;
        // The stack grows down, so a caller's frame must lie higher. From 0x7000 a saved 0x7040
        // goes on, while 0x7000 or 0x6ff0 ends the walk, which rules out cycles. The frame just
        // read is kept.
        if (words[0] % 4 != 0 || words[0] <= fp) break;
        fp = words[0];
    }
    return stored;
}

// count is the room on entry and the number stored on return. Inlining would make frame address 0
// belong to the caller and shift what skip leaves out. With skip 1 the address in the direct
// caller is dropped.
__attribute__((noinline)) bool CaptureBacktrace(std::uint64_t* addresses, std::uint32_t* count, std::uint32_t skip) {
    std::uint32_t room = *count;
    std::uint32_t stored = 0;
    std::uint32_t j = 0;
    std::uint64_t fp = reinterpret_cast<std::uint64_t>(__builtin_frame_address(0));
    bool ok = true;
    while (stored < room) {
        // A frame pointer in the first page or off a 4-byte boundary is the end of the chain, not
        // an error; false is answered just for memory that cannot be read.
        if (fp < 4096 || fp % 4 != 0) break;
        std::uint64_t words[2];
        if (!Platform::SafeRead(fp, words, sizeof words)) {
            ok = false;
            break;
        }
        if (words[1] < 4096) break;
        if (j++ >= skip) addresses[stored++] = words[1];
        fp = words[0];
    }
    *count = stored;
    return ok;
}

void WriteHexDump(ILogWriter* w, std::uint64_t address, std::uint32_t length) {
    // Works in whole rows: a length of 20 reads and prints 32 bytes. Each row is read on its own,
    // so the rows before an unreadable one still appear.
    for (std::uint32_t at = 0; at < length; at += 16) {
        std::uint64_t line = address + at;
        unsigned char b[16];
        if (!Platform::SafeRead(line, b, sizeof b)) {
            w->Printf("%08llX: <can't read from this address>", static_cast<unsigned long long>(line));
            return;
        }
        char chars[17];
        for (int i = 0; i < 16; ++i) chars[i] = std::isprint(b[i]) ? static_cast<char>(b[i]) : '.';
        chars[16] = '\0';
        w->Printf(
            "%08llX: %02X %02X %02X %02X  %02X %02X %02X %02X  %02X %02X %02X %02X  "
            "%02X %02X %02X %02X  %s",
            static_cast<unsigned long long>(line), b[0], b[1], b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10],
            b[11], b[12], b[13], b[14], b[15], chars);
    }
}

void WriteCrashDump(std::uint32_t sections, ILogWriter* writer, const RegisterSnapshot* snapshot) {
    bool idle = false;
    if (!writer || !g_dumpRunning.compare_exchange_strong(idle, true)) return;
    Rule(writer, '-', 78);
    // Without a snapshot, as after ReportError, the register and memory sections are left out even
    // if asked for; stack traces and modules do not depend on it.
    if ((sections & kDumpRegisters) && snapshot) WriteRegisters(writer, snapshot);
    if (sections & kDumpStackTrace) WriteThreads(writer, snapshot);
    if (sections & kDumpModules) WriteModules(writer);
    if ((sections & kDumpMemory) && snapshot) WriteMemory(writer, snapshot);
    Rule(writer, '-', 78);
    // Released last, when no section uses the shared tables any more.
    g_dumpRunning.store(false);
}

}  // namespace Debug
}  // namespace Tarnwell
