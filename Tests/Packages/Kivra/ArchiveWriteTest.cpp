// Archives written by this library are checked by the independent reference
// tool: its verifier must accept them and give every file's MD5.
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "KvrrefFixture.h"
#include "Source/Packages/Kivra/KFileWrite.h"
#include "Source/Packages/Kivra/KvrArchive.h"
#include "Tarnwell/Sys/Hash/MD5.h"

using namespace KvrrefFixture;

namespace {

std::string Md5Hex(const Bytes& b) {
    uint8_t d[16];
    Tarnwell::MD5::Compute(b.data(), uint32_t(b.size()), d);
    char text[33];
    for (int i = 0; i < 16; ++i) std::snprintf(text + 2 * i, 3, "%02x", d[i]);
    return text;
}

// "<md5>  <name>" lines of the tool, by name.
std::map<std::string, std::string> ToolMd5s(const TestSupport::TempDir& dir, const std::string& archive,
                                            const std::string& extra = "") {
    // A failing tool gives an empty map, so a lookup there yields an empty text that equals no
    // digest.
    const std::string out = dir / "md5.txt";
    const std::string command = "python3 '" + ToolPath() + "' md5 " + extra + " '" + archive + "' > '" + out + "'";
    std::map<std::string, std::string> result;
    if (std::system(command.c_str()) != 0) return result;
    std::ifstream f(out);
    std::string line;
    // A line is 32 digits, two blanks and the name from position 34 on, so names with blanks stay
    // whole.
    while (std::getline(f, line))
        if (line.size() > 34) result[line.substr(34)] = line.substr(0, 32);
    return result;
}

// Error output is folded in and the exit code is left aside: callers compare the whole text, and a
// mismatch then shows the tool's own message.
std::string ToolOutput(const TestSupport::TempDir& dir, const std::string& args) {
    const std::string out = dir / "tool.txt";
    const std::string command = "python3 '" + ToolPath() + "' " + args + " > '" + out + "' 2>&1";
    std::system(command.c_str());
    return TestSupport::ReadText(out);
}

// The full size is announced at creation and the content follows in pieces: 10000 bytes take ten
// writes of 1000, and a shorter rest goes last. The file is closed even after a failed write.
bool PutFile(HKArchive a, const std::string& name, const Bytes& content, uint32_t flags, uint32_t piece = 1000) {
    HKFile f = nullptr;
    if (!KFileCreateFile(a, name.c_str(), uint32_t(content.size()), flags, &f)) return false;
    bool ok = true;
    for (size_t at = 0; at < content.size() && ok; at += piece)
        ok = KFileWriteFile(f, content.data() + at, uint32_t(std::min<size_t>(piece, content.size() - at)));
    KFileCloseFile(f);
    return ok;
}

TEST(ArchiveWrite, SmokeVerifies) {
    TestSupport::TempDir dir;
    const std::string path = dir / "a.kvr";
    HKArchive a = 0;
    ASSERT_TRUE(KFileCreateArchiveAtPath(path.c_str(), 0, 0, &a, nullptr));
    const Bytes x = Content(10000, 1), y = Content(3000, 2);
    ASSERT_TRUE(PutFile(a, "data/x.bin", x, kCreateCompressed));
    ASSERT_TRUE(PutFile(a, "y.bin", y, 0));
    // Closing comes before the tool runs, since the tool reads the finished archive from disk.
    ASSERT_TRUE(KFileCloseArchive(a));
    EXPECT_EQ(ToolOutput(dir, "verify '" + path + "'"), "ok\n");
    auto md5s = ToolMd5s(dir, path);
    // The name was given with a slash, and the archive holds it with a backslash.
    EXPECT_EQ(md5s["data\\x.bin"], Md5Hex(x));
    EXPECT_EQ(md5s["y.bin"], Md5Hex(y));
}

}  // namespace
