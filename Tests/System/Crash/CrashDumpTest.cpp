// The crash dump's writer, walks, hex dumps, symbols and module lines, in
// the running test process.
#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <sys/mman.h>
#include <unistd.h>

#include "Support/TestSupport.h"
#include "Tarnwell/Sys/Debug/CrashDump.h"
#include "Tarnwell/Sys/Platform/Modules.h"

namespace {

using namespace Tarnwell::Debug;

// Keeps each Printf call as one entry, so tests can check lines by index. An entry longer than
// 4095 characters is cut.
class LineWriter : public ILogWriter {
public:
    // The attribute counts the hidden this pointer as argument 1, so the format is 2 and its
    // values start at 3.
    void Printf(const char* format, ...) override __attribute__((format(printf, 2, 3))) {
        char line[4096];
        va_list args;
        va_start(args, format);
        std::vsnprintf(line, sizeof line, format, args);
        va_end(args);
        lines.push_back(line);
    }
    bool Has(const std::string& part) const {
        for (const auto& l : lines)
            if (l.find(part) != std::string::npos) return true;
        return false;
    }
    std::vector<std::string> lines;
};

TEST(CrashDump, FileWriterCutsLinesAndEndsThemWithCrLf) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    FileLogWriter writer(fds[1]);
    std::string longText(600, 'x');
    // The 600 characters come out as 508 and a CR LF, 510 bytes, and the next line adds 5.
    // Together they fit in the pipe, so writing before anyone reads doesn't block.
    writer.Printf("%s", longText.c_str());
    writer.Printf("n=%d", 5);
    close(fds[1]);
    char buffer[2048];
    ssize_t n = read(fds[0], buffer, sizeof buffer);
    close(fds[0]);
    EXPECT_EQ(std::string(buffer, n), std::string(508, 'x') + "\r\nn=5\r\n");
}

TEST(CrashDump, HexDumpStopsAtUnreadableMemory) {
    long page = sysconf(_SC_PAGESIZE);
    char* area =
        static_cast<char*>(mmap(nullptr, 2 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    ASSERT_NE(area, MAP_FAILED);
    ASSERT_EQ(mprotect(area + page, page, PROT_NONE), 0);
    // Places the start 16 bytes before the protected page. The first row is readable and the
    // second begins exactly at the protected address, so of the 64 bytes asked for one row is
    // shown, then the message, and the dump ends.
    char* start = area + page - 16;
    // The text is 13 characters and three bytes that can't be printed, 16 in all without the
    // closing NUL. Those three appear as dots on the right.
    std::memcpy(start, "Hello, crash!\x01\x7f\x80", 16);
    LineWriter w;
    WriteHexDump(&w, reinterpret_cast<std::uint64_t>(start), 64);
    // Unmapped before the checks, so a failed assertion can't leave the pages behind. The
    // addresses are used below as numbers only.
    munmap(area, 2 * page);
    ASSERT_EQ(w.lines.size(), 2u);
    char expected[200];
    std::snprintf(expected, sizeof expected,
                  "%08llX: 48 65 6C 6C  6F 2C 20 63  72 61 73 68  21 01 7F 80  Hello, crash!...",
                  static_cast<unsigned long long>(reinterpret_cast<std::uint64_t>(start)));
    EXPECT_EQ(w.lines[0], expected);
    std::snprintf(expected, sizeof expected, "%08llX: <can't read from this address>",
                  static_cast<unsigned long long>(reinterpret_cast<std::uint64_t>(area + page)));
    EXPECT_EQ(w.lines[1], expected);
}

// A real chain of frames of a known depth.
__attribute__((noinline)) std::uint32_t Deep(int depth, StackFrame* frames, std::uint32_t room) {
    // Each level adds a frame, so a depth of 300 puts 301 frames of this function on the stack.
    if (depth > 0) {
        std::uint32_t n = Deep(depth - 1, frames, room);
        asm volatile("" ::: "memory");  // keeps the call from becoming a jump
        return n;
    }
    return WalkStack(nullptr, frames, room, 0);
}

TEST(CrashDump, WalksStopAtTheirLimits) {
    std::vector<StackFrame> frames(400);
    // The stack is deeper than either limit. The first walk ends when its room is used up; the
    // second has room for 400 frames and ends at the walk's own step limit.
    EXPECT_EQ(Deep(300, frames.data(), kDumpMaxFrames), static_cast<std::uint32_t>(kDumpMaxFrames));
    EXPECT_EQ(Deep(300, frames.data(), 400), static_cast<std::uint32_t>(kWalkMaxSteps));
    std::uint32_t shallow = Deep(0, frames.data(), 400);
    EXPECT_GT(shallow, 1u);
    EXPECT_LT(shallow, 40u);  // ends at the outermost frame
    // The stack grows downwards, so each caller's frame lies at a higher address. The outermost
    // frame is left out of the comparison.
    for (std::uint32_t i = 1; i + 1 < shallow; ++i) EXPECT_GT(frames[i].framePointer, frames[i - 1].framePointer);
}

__attribute__((noinline)) int NamedForLookup(int n) {
    // Volatile keeps the loop from being optimized away, so the function has a body that the
    // address 3 bytes in falls inside.
    volatile int sum = 0;
    for (int i = 0; i < n; ++i) sum = sum + i;
    return sum;
}

TEST(CrashDump, SymbolsAreReadableNamesWithOffsets) {
    char name[8192];
    // Starts at a value that no lookup here expects, so a call that left it unset would show.
    std::uint32_t offset = 99;
    std::uint64_t address = reinterpret_cast<std::uint64_t>(&NamedForLookup) + 3;
    LookupSymbol(address, name, sizeof name, &offset);
    EXPECT_STREQ(name, "(anonymous namespace)::NamedForLookup(int)");
    EXPECT_EQ(offset, 3u);
    // Stays right when asked again from the cache.
    LookupSymbol(reinterpret_cast<std::uint64_t>(&Deep), name, sizeof name, &offset);
    EXPECT_STREQ(name, "(anonymous namespace)::Deep(int, Tarnwell::Debug::StackFrame*, unsigned int)");
    EXPECT_EQ(offset, 0u);
    // A library symbol, from the dynamic symbols at least.
    LookupSymbol(reinterpret_cast<std::uint64_t>(&::getpid), name, sizeof name, &offset);
    EXPECT_STREQ(name, "getpid");
    // Memory of no image has no name.
    std::vector<char> heap(64);
    LookupSymbol(reinterpret_cast<std::uint64_t>(heap.data()), name, sizeof name, &offset);
    EXPECT_STREQ(name, "");
    EXPECT_EQ(offset, 0u);
}

// Index 0 is the rule, 1 to 5 are the section head with its title at 3, and 6 is the first line of
// the section's body.
TEST(CrashDump, FrameLinesAndThreadHeaders) {
    LineWriter w;
    WriteCrashDump(kDumpStackTrace, &w, nullptr);
    ASSERT_GE(w.lines.size(), 7u);
    EXPECT_EQ(w.lines.front(), std::string(78, '-'));
    EXPECT_EQ(w.lines.back(), std::string(78, '-'));
    EXPECT_EQ(w.lines[3], "    Stack Trace (Manual)");
    // The test's only thread writes the dump and is not listed.
    EXPECT_EQ(w.lines[6], "Showing 0/0 threads...");
}

TEST(CrashDump, ModuleLinesOfWantedImagesOnly) {
    // Nothing in a test process is a graphics driver or in a "Rallypoint"
    // folder: the section stays empty.
    LineWriter w;
    WriteCrashDump(kDumpModules | kDumpRegisters | kDumpMemory, &w, nullptr);
    EXPECT_EQ(w.lines.size(), 7u);  // rule, section head (5 lines), rule
    EXPECT_FALSE(w.Has("DBG-MODULE<"));
    EXPECT_FALSE(w.Has("x86 Registers"));  // needs a register snapshot

    // The program's own image carries its build id.
    Tarnwell::Platform::ModuleInfo m;
    ASSERT_TRUE(Tarnwell::Platform::FindModule(reinterpret_cast<std::uint64_t>(&NamedForLookup), &m));
    char exe[256];
    ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    // readlink adds no closing NUL, so one byte was kept free for it. A failed call gives an empty
    // path.
    exe[n > 0 ? n : 0] = '\0';
    EXPECT_STREQ(m.path, exe);
    EXPECT_GT(m.textSize, 0u);
    bool anyByte = false;
    // The id differs between builds, so it can't be compared with a fixed value; one byte other
    // than 0 shows that an id was found.
    for (std::uint8_t b : m.buildId) anyByte |= b != 0;
    EXPECT_TRUE(anyByte);
}

TEST(CrashDump, RegistersFourToALine) {
    RegisterSnapshot s;
    std::memset(&s, 0, sizeof s);
    const char* names[] = {"rax", "rbx", "cs", "trapno", "al"};
    int widths[] = {8, 8, 2, 4, 1};
    for (int i = 0; i < 5; ++i) {
        s.entries[i].width = static_cast<std::uint8_t>(widths[i]);
        std::strcpy(s.entries[i].name, names[i]);
        // Each value is one higher than the last, and the width says how many of its low bytes are
        // shown. For cs, at index 2, the value ends in 778a and two bytes give "778a"; for al, at
        // index 4, one byte gives "8c".
        s.entries[i].value = 0x1122334455667788ULL + i;
    }
    s.count = 5;
    s.stackPointer = s.instructionPointer = reinterpret_cast<std::uint64_t>(&s);
    LineWriter w;
    WriteCrashDump(kDumpRegisters, &w, &s);
    ASSERT_GE(w.lines.size(), 9u);
    // Four registers fill this line, so the fifth starts the next one.
    EXPECT_EQ(w.lines[6],
              "      rax = 1122334455667788      rbx = 1122334455667789       cs = 778a   trapno = 5566778b");
    EXPECT_EQ(w.lines[7], "       al = 8c");
    EXPECT_EQ(w.lines[8], "");
}

}  // namespace
