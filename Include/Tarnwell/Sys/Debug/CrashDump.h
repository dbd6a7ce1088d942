// The crash dump: the second half of a crash report. It writes the faulting
// thread's registers, a stack trace of every thread with readable names, the
// graphics and driver modules that are loaded and the bytes around the fault,
// one line per writer call. Everything works in fixed buffers and reads
// memory only through the safe read, because the process it describes is
// damaged.
#pragma once

#include <cstddef>
#include <cstdint>

namespace Tarnwell {
namespace Debug {

struct RegisterEntry {
    std::uint8_t width;  // 1, 2, 4 or 8 bytes
    char name[15];
    std::uint64_t value;
};

// The state of the faulting thread, filled by the exception handler.
struct RegisterSnapshot {
    std::uint64_t stackPointer;
    std::uint64_t framePointer;
    std::uint64_t instructionPointer;
    std::uint32_t count;
    RegisterEntry entries[128];
    std::uint32_t threadId;  // the kernel's thread id
    std::uint32_t crashed;   // non-zero for a processor exception
};

// The report's writer: every Printf is one line.
class ILogWriter {
public:
    virtual ~ILogWriter();
    virtual void Printf(const char* format, ...) __attribute__((format(printf, 2, 3))) = 0;
};

// Writes each line (at most 508 characters, then CR LF) with one write call.
class FileLogWriter : public ILogWriter {
public:
    explicit FileLogWriter(int descriptor = -1) : m_descriptor(descriptor) {}
    void Printf(const char* format, ...) override __attribute__((format(printf, 2, 3)));
    void SetDescriptor(int descriptor) { m_descriptor = descriptor; }
    int Descriptor() const { return m_descriptor; }

    static constexpr std::size_t kMaxLine = 508;

private:
    int m_descriptor;
};

// One frame of a walk.
struct StackFrame {
    std::uint64_t returnAddress;
    std::uint64_t framePointer;
    std::uint64_t stackAddress;  // just above the saved frame pointer
    std::uint32_t hasArguments;  // never set
    std::uint64_t arguments[4];
};

// Sections of the dump.
constexpr std::uint32_t kDumpRegisters = 0x1;
constexpr std::uint32_t kDumpStackTrace = 0x2;
constexpr std::uint32_t kDumpModules = 0x4;
constexpr std::uint32_t kDumpMemory = 0x8;
constexpr std::uint32_t kDumpAll = 0xF;

// Limits of the dump.
constexpr int kDumpMaxThreads = 100;
constexpr int kDumpMaxFrames = 50;
constexpr int kDumpMaxModules = 256;
constexpr int kWalkMaxSteps = 256;

void WriteCrashDump(std::uint32_t sections, ILogWriter* writer, const RegisterSnapshot* snapshot);

// The return addresses of the calling thread; count gives the room and
// returns the number stored. False when a read of the stack fails.
bool CaptureBacktrace(std::uint64_t* addresses, std::uint32_t* count, std::uint32_t skip);

// The readable name of the symbol that holds a code address and the offset
// from it; an empty name when none is known.
void LookupSymbol(std::uint64_t address, char* name, std::size_t size, std::uint32_t* offset);

// Walks frame pointers from a snapshot (when its frame pointer is not 0) or
// from the caller's own frame; frames below leaveOut are not stored. Answers
// the number stored.
std::uint32_t WalkStack(const RegisterSnapshot* snapshot, StackFrame* frames, std::uint32_t room,
                        std::uint32_t leaveOut);

// A hex dump of a range, 16 bytes a line.
void WriteHexDump(ILogWriter* writer, std::uint64_t address, std::uint32_t length);

}  // namespace Debug
}  // namespace Tarnwell
