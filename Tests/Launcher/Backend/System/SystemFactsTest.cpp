/*
 * Checks the facts gathered about display devices, processor and renderer, and the escaping of
 * text into a fixed buffer. Some tests feed known input, as strings or as a folder of made-up
 * devices; others compare with lspci, /proc/cpuinfo or an Xvfb server and check nothing where that
 * source is absent. For the renderer, OwnDisplay starts a server, the test points DISPLAY at it,
 * and RendererFactsOfAChild probes it from a forked process that inherits this environment.
 */
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <set>
#include <string>

#include "Launcher/Backend/System/SystemFacts.h"

namespace {

// Gives the tests an object to call GetVideoInfo on; the other engine functions used here are
// static.
class Engine : public SystemCheckEngine {
public:
    int Kind() override { return 0; }
};

// Gives the empty string both when the command cannot be started and when it prints nothing; the
// callers take either as the source being absent.
std::string Shell(const char* command) {
    std::string out;
    if (FILE* pipe = ::popen(command, "r")) {
        char chunk[512];
        while (std::fgets(chunk, sizeof chunk, pipe)) out += chunk;
        ::pclose(pipe);
    }
    return out;
}

// The size is passed on apart from the real buffer, so a case can pretend to a smaller one; it
// must not go above 256.
std::string Escaped(const char* source, std::size_t size) {
    char out[256];
    SystemCheckEngine::EscapeString(out, source, size, '"');
    return out;
}

}  // namespace

TEST(SystemFacts, EscapingKeepsPiecesWholeWithinTheBuffer) {
    EXPECT_EQ(Escaped("a\"b", 64), "a\\\"b");
    EXPECT_EQ(Escaped("a\nb", 64), "a\\x0ab");
    EXPECT_EQ(Escaped("\xe9", 64), "\\xe9");
    EXPECT_EQ(Escaped(nullptr, 64), "");
    // A size of 4 holds three characters and the terminator.
    EXPECT_EQ(Escaped("abcdef", 4), "abc");
    EXPECT_EQ(Escaped("ab\n", 6), "ab");  // the 4-byte escape does not fit whole
    // Two letters, the two-character escape and the terminator fill the 5 bytes exactly.
    EXPECT_EQ(Escaped("ab\"", 5), "ab\\\"");
    char untouched = 'x';
    // With a size of 0 not even a terminator may be written.
    SystemCheckEngine::EscapeString(&untouched, "abc", 0, '"');
    EXPECT_EQ(untouched, 'x');
}

TEST(SystemFacts, DisplayDevicesAreThePciDisplayClass) {
    char pattern[] = "/tmp/launcher-pci-XXXXXX";
    ASSERT_TRUE(::mkdtemp(pattern));
    const std::string root = pattern;
    // Lays out one device as a folder with the files class, vendor and device, each holding one
    // hexadecimal line.
    auto device = [&](const std::string& name, const char* pciClass, const char* vendor, const char* id) {
        const std::string folder = root + "/" + name;
        ::mkdir(folder.c_str(), 0755);
        std::ofstream(folder + "/class") << pciClass << "\n";
        std::ofstream(folder + "/vendor") << vendor << "\n";
        std::ofstream(folder + "/device") << id << "\n";
    };
    device("0000:00:01.0", "0x020000", "0x8086", "0x100e");  // network: not a display
    for (int i = 0; i < 9; ++i) {
        char name[32], id[16];
        std::snprintf(name, sizeof name, "0000:0%d:00.0", i + 1);
        // The id carries the index, 0x1000 for the first display and 0x1008 for the ninth, so the
        // checks below can tell which device landed in which slot.
        std::snprintf(id, sizeof id, "0x%04x", 0x1000 + i);
        device(name, i == 3 ? "0x038000" : "0x030000", "0x10de", id);
    }
    // This folder is the display with index 0. The file holds bytes, 512 shifted left by 20, and
    // the fact is expected back as 512, in mebibytes.
    std::ofstream(root + "/0000:01:00.0/mem_info_vram_total") << (512ull << 20) << "\n";
    SystemCheckEngine::VideoInfo info;
    std::memset(&info, 0, sizeof info);
    SystemCheckEngine::ScanPciDisplays(root.c_str(), info);
    EXPECT_EQ(info.deviceCount, 8u);  // the ninth is not recorded
    // Slot 0 is the first display, as the network card takes up no slot. The slots are expected in
    // the order of the folder names, an order a raw directory listing does not promise.
    EXPECT_EQ(info.vendorId[0], 0x10deu);
    EXPECT_EQ(info.deviceId[0], 0x1000u);
    EXPECT_EQ(info.deviceId[3], 0x1003u);  // other display classes count too
    EXPECT_EQ(info.deviceId[7], 0x1007u);
    EXPECT_EQ(info.videoMemory[0], 512u);
    EXPECT_EQ(info.rendererId[0], 0u);
    std::system(("rm -rf '" + root + "'").c_str());
}

TEST(SystemFacts, VideoDevicesMatchLspci) {
    if (Shell("command -v lspci").empty()) GTEST_SKIP() << "lspci is not installed";
    // Sets, so neither the order of the devices nor two identical cards make a difference.
    std::set<std::pair<unsigned, unsigned>> expected;
    // "slot class: vendor:device" for every display-class (03xx) device.
    const std::string listing = Shell("lspci -n");
    std::size_t at = 0;
    while (at < listing.size()) {
        const std::size_t end = listing.find('\n', at);
        // For a last line without a newline, end is npos and the difference becomes a huge count,
        // which substr cuts down to the rest of the text.
        const std::string line = listing.substr(at, end - at);
        at = end == std::string::npos ? listing.size() : end + 1;
        unsigned pciClass = 0, vendor = 0, id = 0;
        char slot[32];
        // The class has four hexadecimal digits with the base class in the upper two, so 0300
        // shifted right by 8 gives 3. A line that does not yield all four fields is passed over.
        if (std::sscanf(line.c_str(), "%31s %x: %x:%x", slot, &pciClass, &vendor, &id) == 4 && (pciClass >> 8) == 3) {
            expected.insert({vendor, id});
        }
    }
    Engine engine;
    SystemCheckEngine::VideoInfo info;
    std::memset(&info, 0, sizeof info);
    ASSERT_TRUE(engine.GetVideoInfo(info));
    std::set<std::pair<unsigned, unsigned>> found;
    for (unsigned i = 0; i < info.deviceCount; ++i) found.insert({info.vendorId[i], info.deviceId[i]});
    EXPECT_EQ(found, expected);
}

TEST(SystemFacts, SixtyFourBitCapabilityAgreesWithTheSystem) {
    const std::string flags = Shell("grep -m1 '^flags' /proc/cpuinfo");
    if (!flags.empty()) {
        // The space before lm keeps the flag lahf_lm from matching.
        EXPECT_EQ(Aurelis::SystemInfo::Is64BitCapable(), flags.find(" lm") != std::string::npos);
    }
}

namespace {

// An Xvfb of its own on a free display number, for the scope; -1 when none
// could be started within the deadline.
class OwnDisplay {
public:
    OwnDisplay() {
        int ends[2];
        if (::pipe(ends) != 0) return;
        m_pid = ::fork();
        if (m_pid == 0) {
            ::close(ends[0]);
            // Xvfb picks a free display number itself and writes it to this descriptor, which
            // stays open across exec because pipe sets no close-on-exec.
            const std::string fd = std::to_string(ends[1]);
            ::execl("/usr/bin/Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "640x480x24", "-nolisten", "tcp",
                    static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(ends[1]);
        // The parent's own write end is closed by now, so if Xvfb cannot be executed the read
        // meets the end of the pipe at once instead of waiting out the deadline.
        const std::string line = m_pid > 0 ? ReadLine(ends[0]) : "";
        if (!line.empty()) m_display = std::atoi(line.c_str());
        ::close(ends[0]);
    }
    ~OwnDisplay() {
        // Without a child there is nothing to stop, and kill with a pid of -1 would signal every
        // process it is allowed to reach.
        if (m_pid <= 0) return;
        ::kill(m_pid, SIGTERM);
        ::waitpid(m_pid, nullptr, 0);
    }
    int Number() const { return m_display; }

private:
    // Xvfb writes the number, then the newline, in two writes; a pipe
    // closed between them ends Xvfb with a broken pipe.
    static std::string ReadLine(int fd) {
        // One deadline for the whole line: each round waits only for what is left of the 10
        // seconds.
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        std::string line;
        char chunk[16];
        while (line.size() < sizeof chunk && line.find('\n') == std::string::npos) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
            pollfd wait{fd, POLLIN, 0};
            // The time left is tested first, because a negative timeout would make poll wait
            // without limit.
            if (left.count() <= 0 || ::poll(&wait, 1, static_cast<int>(left.count())) != 1) return "";
            const ssize_t got = ::read(fd, chunk, sizeof chunk);
            if (got <= 0) return "";
            line.append(chunk, static_cast<std::size_t>(got));
        }
        return line.find('\n') == std::string::npos ? "" : line;
    }

    pid_t m_pid = -1;
    int m_display = -1;
};

// The renderer facts as a child process reads them: the driver Mesa loads
// for the probe keeps allocations past its unloading, which are no leak of
// ours, so the child leaves without the leak check (_exit).
SystemCheckEngine::VideoInfo RendererFactsOfAChild() {
    SystemCheckEngine::VideoInfo info{};
    int ends[2];
    if (::pipe(ends) != 0) return info;
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(ends[0]);
        SystemCheckEngine::VideoInfo read{};
        SystemCheckEngine::ReadRendererFacts(read);
        const bool sent = ::write(ends[1], &read, sizeof read) == static_cast<ssize_t>(sizeof read);
        ::_exit(sent ? 0 : 1);
    }
    ::close(ends[1]);
    // A child that ends without writing also wakes this poll, as the last write end closes with
    // it. The read then returns 0 bytes and the facts stay zero.
    pollfd wait{ends[0], POLLIN, 0};
    if (child > 0 && ::poll(&wait, 1, 30000) == 1) {
        // A short read is thrown away whole, so half-filled facts never get out.
        if (::read(ends[0], &info, sizeof info) != static_cast<ssize_t>(sizeof info)) info = {};
    }
    ::close(ends[0]);
    if (child > 0) ::waitpid(child, nullptr, 0);
    return info;
}

TEST(SystemFacts, RendererFactsComeFromAContextOnEachScreen) {
    if (::access("/usr/bin/Xvfb", X_OK) != 0) GTEST_SKIP() << "Xvfb is not installed";
    const char* before = std::getenv("DISPLAY");
    // Copied, since the pointer from getenv may no longer be valid once the environment is changed
    // below.
    const std::string saved = before ? before : "";
    ::unsetenv("DISPLAY");
    EXPECT_EQ(RendererFactsOfAChild().shadingLanguage[0].major, 0);  // no display, nothing to ask
    OwnDisplay display;
    ASSERT_GE(display.Number(), 0);
    ::setenv("DISPLAY", (":" + std::to_string(display.Number())).c_str(), 1);
    // The child takes its environment at the fork, so DISPLAY must be set before this call and can
    // be put back right after it.
    const SystemCheckEngine::VideoInfo info = RendererFactsOfAChild();
    if (saved.empty()) ::unsetenv("DISPLAY");
    else ::setenv("DISPLAY", saved.c_str(), 1);
    // Mesa's software renderer on Xvfb speaks a shading language of its own version.
    EXPECT_GE(info.shadingLanguage[0].major, 1);
    EXPECT_EQ(info.shadingLanguage[1].major, 0);  // one screen only
}

}  // namespace
