#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "Shared/Shared/Version/MachOSection.h"
#include "Support/TestSupport.h"

namespace {

const std::string kFixtureTool = std::string(TARNWELL_SOURCE_DIR) + "/Tests/Tools/machofixture.py";

std::string Hex(const std::string& bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

bool Shell(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()) == 0; }

// Reads the component section of a file: found or not, and the text.
bool ReadSection(const std::string& path, std::string* text, const char* section = "TARNWELLCOMPONENT") {
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (!file) return false;
    bool found = Version::ReadMachOSection(*text, file, "__TEXT", section);
    std::fclose(file);
    return found;
}

void WriteFile(const std::string& path, const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; }

TEST(ExecutableSectionTest, ThinMachOInEveryWidthAndByteOrder) {
    TestSupport::TempDir dir;
    const std::string xml = "<component><version>1.2.3.4</version></component>";
    struct Case {
        const char* bits;
        const char* order;
        std::string content;
        std::string text;
    } cases[] = {
        {"32", "le", xml + std::string(4, '\0'), xml},  // zero padding is cut
        {"32", "be", xml + std::string(1, '\0'), xml},
        {"64", "le", "ab" + std::string(1, '\0') + "cd", "ab"},  // only the text before a zero
        {"64", "be", xml, xml},                                  // no zero at all: every byte
    };
    for (const Case& c : cases) {
        const std::string path = dir / (std::string("thin") + c.bits + c.order);
        ASSERT_TRUE(Shell("python3 " + kFixtureTool + " " + path + " thin " + c.bits + " " + c.order +
                          " __TEXT TARNWELLCOMPONENT " + Hex(c.content)));
        if (Shell("command -v llvm-objdump-14")) {
            EXPECT_TRUE(Shell("llvm-objdump-14 --macho --section-headers " + path)) << path;
        }
        std::string text = "kept:";
        EXPECT_TRUE(ReadSection(path, &text)) << path;
        EXPECT_EQ(text, "kept:" + c.text) << path;
    }
}

TEST(ExecutableSectionTest, UniversalFilePrefersThe32BitIntelSlice) {
    TestSupport::TempDir dir;
    struct Case {
        std::string slices;
        std::string text;
    } cases[] = {
        {"ppc:32:be:" + Hex("ppc") + " x86:32:le:" + Hex("intel"), "intel"},
        {"x86_64:64:le:" + Hex("first") + " ppc:32:be:" + Hex("second"), "first"},
    };
    int index = 0;
    for (const Case& c : cases) {
        const std::string path = dir / ("fat" + std::to_string(index++));
        ASSERT_TRUE(Shell("python3 " + kFixtureTool + " " + path + " fat " + c.slices));
        std::string text;
        EXPECT_TRUE(ReadSection(path, &text)) << c.slices;
        EXPECT_EQ(text, c.text);
    }
}

TEST(ExecutableSectionTest, MissingSectionIsReportedWithBothNames) {
    TestSupport::TempDir dir;
    const std::string path = dir / "other";
    ASSERT_TRUE(Shell("python3 " + kFixtureTool + " " + path + " thin 64 le __TEXT OTHERSECTION " + Hex("x")));
    std::string text = "unchanged";
    testing::internal::CaptureStderr();
    EXPECT_FALSE(ReadSection(path, &text));
    EXPECT_NE(testing::internal::GetCapturedStderr().find(
                  "Couldn't find requested segment/section __TEXT/TARNWELLCOMPONENT\n"),
              std::string::npos);
    EXPECT_EQ(text, "unchanged");
    // A file that is neither Mach-O nor ELF fails silently.
    WriteFile(dir / "plain", "just some text, no executable");
    testing::internal::CaptureStderr();
    EXPECT_FALSE(ReadSection(dir / "plain", &text));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST(ExecutableSectionTest, ElfSectionAddedByObjcopyInEveryClassAndByteOrder) {
    TestSupport::TempDir dir;
    WriteFile(dir / "payload", "x");
    WriteFile(dir / "component.xml", std::string("<component/>") + '\0');
    for (const char* target : {"elf32-i386", "elf64-x86-64", "elf32-big", "elf64-big"}) {
        const std::string plain = dir / (std::string(target) + ".plain");
        const std::string marked = dir / (std::string(target) + ".o");
        ASSERT_TRUE(Shell(std::string("objcopy -I binary -O ") + target + " " + dir / "payload" + " " + plain));
        ASSERT_TRUE(Shell(std::string("objcopy -I ") + target + " -O " + target +
                          " --add-section TARNWELLCOMPONENT=" + dir / "component.xml" + " " + plain + " " + marked));
        std::string text;
        EXPECT_TRUE(ReadSection(marked, &text)) << target;
        EXPECT_EQ(text, "<component/>") << target;
        // The full name counts: the 16-character cut of a Mach-O name is no match here.
        std::string none;
        testing::internal::CaptureStderr();
        EXPECT_FALSE(ReadSection(plain, &none)) << target;
        EXPECT_FALSE(ReadSection(marked, &none, "TARNWELLCOMPONEN")) << target;
        testing::internal::GetCapturedStderr();
    }
}

// Every prefix of a valid file, and files whose counts and offsets point
// outside themselves, read as "no section" without touching memory they
// do not own (the sanitizers watch this).
TEST(ExecutableSectionTest, DamagedFilesGiveNoSection) {
    TestSupport::TempDir dir;
    std::vector<std::string> files;
    for (const char* spec : {"thin 32 le __TEXT TARNWELLCOMPONENT 616263", "thin 64 be __TEXT TARNWELLCOMPONENT 616263",
                             "fat ppc:32:be:61 x86:32:le:62"}) {
        const std::string path = dir / ("valid" + std::to_string(files.size()));
        ASSERT_TRUE(Shell("python3 " + kFixtureTool + " " + path + " " + spec));
        files.push_back(TestSupport::ReadText(path));
    }
    WriteFile(dir / "payload", "x");
    WriteFile(dir / "component.xml", "<c/>");
    ASSERT_TRUE(Shell("objcopy -I binary -O elf64-x86-64 " + dir / "payload" + " " + dir / "elf.plain"));
    ASSERT_TRUE(Shell("objcopy --add-section TARNWELLCOMPONENT=" + dir / "component.xml" + " " + dir / "elf.plain" +
                      " " + dir / "elf.o"));
    files.push_back(TestSupport::ReadText(dir / "elf.o"));

    testing::internal::CaptureStderr();
    const std::string cut = dir / "cut";
    for (const std::string& bytes : files) {
        std::string text;
        WriteFile(cut, bytes);
        ASSERT_TRUE(ReadSection(cut, &text));
        // The section's bytes sit at the end of each file, so every shorter
        // prefix loses them or a table the reader needs.
        for (size_t length = 0; length < bytes.size(); ++length) {
            WriteFile(cut, bytes.substr(0, length));
            std::string partial;
            ReadSection(cut, &partial);
            EXPECT_LE(partial.size(), text.size());
        }
    }
    // A 64-bit thin file: header (32), then load command 0 at 32.
    std::string thin = files[1];
    auto put32be = [](std::string& s, size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i) s[at + i] = char(v >> (24 - 8 * i));
    };
    struct Patch {
        size_t at;
        uint32_t value;
    } patches[] = {
        {32 + 4, 0},                 // first command's size 0: the walk must not spin
        {32 + 72 + 4, 72},           // a segment command too short for its sections
        {32 + 72 + 64, 0x7FFFFFFF},  // section count far beyond the command
    };
    for (const Patch& p : patches) {
        std::string bytes = thin;
        put32be(bytes, p.at, p.value);
        WriteFile(cut, bytes);
        std::string text;
        EXPECT_FALSE(ReadSection(cut, &text)) << p.at;
    }
    // The section's offset and size pointing past the end.
    const size_t sectionAt = 32 + 72 + 72 + 80;
    for (size_t field : {sectionAt + 40 + 4, sectionAt + 48}) {
        std::string bytes = thin;
        put32be(bytes, field, 0x7FFFFFF0);
        WriteFile(cut, bytes);
        std::string text;
        EXPECT_FALSE(ReadSection(cut, &text)) << field;
    }
    testing::internal::GetCapturedStderr();
}

}  // namespace
