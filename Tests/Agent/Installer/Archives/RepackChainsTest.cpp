// Whole runs of file lists whose repacks patch, convert or take over files
// through the job pipeline into an archive target, checked against Debian's
// tools (the reference tool reads the files back).
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/xattr.h>
#include <csignal>
#include <cstdio>

#include <map>
#include <random>
#include <string>
#include <vector>

#include "Agent/Installer/InstallerTestSupport.h"
#include "Agent/Installer/Operations/FileListParser.h"
#include "Agent/Installer/Run/InstallerRun.h"
#include "Agent/Installer/State/InstallLog.h"
#include "Agent/Installer/State/InstallerEngine.h"
#include "Agent/Installer/State/InstallerState.h"
#include "Agent/Installer/Tables/InstallerArguments.h"
#include "Agent/Installer/Tables/InstallerObjects.h"
#include "Agent/Installer/Tables/InstallerStrings.h"
#include "Packages/Util/Patch/PatchBuilders.h"
#include "Source/Packages/Kivra/Write/KFileWrite.h"
#include "Tarnwell/Sys/Hash/SHA1.h"
#include "Tools/SignatureTool.h"

namespace {

using InstallerTest::CommandOutput;

using namespace Agent::Installer;
using PatchBuilders::Bytes;

std::string Hex(const Bytes& bytes) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (uint8_t b : bytes) {
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}

Bytes RandomBytes(uint32_t seed, size_t size) {
    std::mt19937 g(seed);
    return PatchBuilders::Random(&g, size);
}

class RepackChains : public InstallerTest::CleanInstaller {
protected:
    void SetUp() override {
        CleanInstaller::SetUp();
        m_install = m_home.Dir().Path() + "/inst";
        ASSERT_EQ(std::system(("mkdir -p " + m_install).c_str()), 0);
        GetInstallerState().installLocation = InstallerToBackslashes(m_install) + "\\";
    }

    std::string Archive(const std::string& name, const std::map<std::string, Bytes>& files, uint32_t flags = 0x200) {
        const std::string path = m_dir / name;
        HKArchive a = 0;
        EXPECT_TRUE(KFileCreateArchiveAtPath(path.c_str(), 0, 0, &a, nullptr));
        for (const auto& f : files) {
            HKFile h = nullptr;
            EXPECT_TRUE(KFileCreateFile(a, f.first.c_str(), uint32_t(f.second.size()), flags, &h));
            if (!f.second.empty()) {
                EXPECT_TRUE(KFileWriteFile(h, f.second.data(), uint32_t(f.second.size())));
            }
            KFileCloseUnwritten(h);
        }
        EXPECT_TRUE(KFileCloseArchive(a));
        return path;
    }

    bool Run(const std::string& body, StatusList& statuses) {
        const std::string xml = "<install><target location=\"user\">" + body + "</target></install>";
        FileListParser parser(GetInstallerEngine().operations);
        InstallerStatus loaded = parser.LoadXMLFromMemory(xml.data(), int(xml.size()));
        EXPECT_LE(loaded.Code(), kWarning) << loaded.Message();
        return InstallerRunPhases(statuses);
    }

    Bytes Installed(const std::string& name) const {
        std::system(("python3 " + std::string(TARNWELL_SOURCE_DIR) + "/Tests/Tools/kvrref cat " + m_install +
                     "/out.kvr '" + name + "' > " + (m_dir / "cat.out"))
                        .c_str());
        return PatchBuilders::ReadFile(m_dir / "cat.out");
    }

    TestSupport::TempDir m_dir;
    std::string m_install;
};

// A base and three patches made by Debian's bsdiff, applied in one patch
// repack, give what a chain of bspatch calls gives.
TEST_F(RepackChains, PatchRepackOfThreePatchesEqualsBspatchChain) {
    std::mt19937 g(11);
    std::vector<Bytes> v{PatchBuilders::Random(&g, 120000)};
    for (uint32_t i = 1; i <= 3; ++i) v.push_back(PatchBuilders::Edited(v.back(), 20 + i));
    std::map<std::string, Bytes> patches;
    Bytes expected = v[0];
    for (int i = 1; i <= 3; ++i) {
        Bytes delta;
        ASSERT_TRUE(PatchBuilders::OracleDelta(m_dir, v[i - 1], v[i], &delta));
        patches["p" + std::to_string(i) + ".ptch"] = PatchBuilders::Chunked("BSDP", delta, v[i - 1], v[i]);
        Bytes next;
        ASSERT_TRUE(PatchBuilders::OracleApply(m_dir, expected, delta, &next));
        expected = next;
    }
    const std::string base = Archive("base.kvr", {{"Data\\f.bin", v[0]}});
    const std::string patch = Archive("patch.kvr", patches);
    StatusList statuses;
    ASSERT_TRUE(Run("<archive origin=\"root\" path=\"" + base + "\"><archive origin=\"root\" channel=\"1\" path=\"" +
                        patch +
                        "\"><repack_into type=\"kvr\" container=\"out.kvr\" conflict=\"replace\">"
                        "<repack type=\"patch\" input0=\"Data\\f.bin\" input1=\"p1.ptch\" input2_channel1=\"p2.ptch\" "
                        "input3_channel1=\"p3.ptch\" to=\"f.bin\" size=\"" +
                        std::to_string(v[3].size()) +
                        "\"/>"
                        "</repack_into></archive></archive>",
                    statuses))
        << StatusListText(statuses);
    ASSERT_TRUE(PatchBuilders::WriteFile(m_dir / "bspatch-chain", expected));
    ASSERT_TRUE(PatchBuilders::WriteFile(m_dir / "installed", Installed("f.bin")));
    EXPECT_TRUE(PatchBuilders::Run("cmp " + (m_dir / "installed") + " " + (m_dir / "bspatch-chain")));

    EXPECT_EQ(Installed("f.bin"), v[3]);
}

// A whole-file patch reads no base: the old file need not exist anywhere.
TEST_F(RepackChains, WholeFilePatchNeedsNoBase) {
    const Bytes result = RandomBytes(8, 5000);
    const Bytes patch = PatchBuilders::Chunked("COPY", result, Bytes{}, result);
    const std::string archive = Archive("copy.kvr", {{"new.ptch", patch}});
    StatusList statuses;
    // Channel 0 holds only the null entry of a missing archive: a base read would fail.
    ASSERT_TRUE(
        Run("<archive origin=\"root\" optional=\"1\" path=\"" + m_dir.Path() +
                "/none.kvr\">"
                "<archive origin=\"root\" channel=\"1\" path=\"" +
                archive +
                "\"><repack_into type=\"kvr\" container=\"out.kvr\" conflict=\"replace\">"
                "<repack type=\"patch\" input0=\"missing.bin\" input1=\"new.ptch\" to=\"new.bin\" size=\"5000\"/>"
                "</repack_into></archive></archive>",
            statuses))
        << StatusListText(statuses);
    EXPECT_TRUE(Installed("new.bin") == result);
}

// A whole file shipped as a patch file above 100 MiB streams through the
// copy-patch job, on the writer thread (mostly zeros, so that the archives
// stay small on disk).
TEST_F(RepackChains, LargeFirstPatchIsCopiedOnTheWritePool) {
    Bytes big(104857601);
    std::mt19937 g(3);
    for (size_t i = 0; i < big.size(); i += 4096) big[i] = uint8_t(g());
    const std::string patch = Archive("big.kvr", {{"big.ptch", big}});
    StatusList statuses;
    ASSERT_TRUE(
        Run("<archive origin=\"root\" path=\"" + m_dir.Path() +
                "/none.kvr\" optional=\"1\">"
                "<archive origin=\"root\" channel=\"1\" path=\"" +
                patch +
                "\">"
                "<repack_into type=\"kvr\" container=\"out.kvr\" conflict=\"replace\">"
                "<repack type=\"patch\" input0=\"old.bin\" input1=\"big.ptch\" to=\"big.bin\" size=\"104857601\"/>"
                "</repack_into></archive></archive>",
            statuses))
        << StatusListText(statuses);
    // Compared by digest: the file is never written out whole beside the archive.
    const std::string digest = CommandOutput("python3 " + std::string(TARNWELL_SOURCE_DIR) +
                                             "/Tests/Tools/kvrref cat " + m_install + "/out.kvr big.bin | md5sum");
    EXPECT_EQ(digest.substr(0, 32), Hex(PatchBuilders::Md5(big)));
}

// A stored file that the installer patch list names is rebuilt from its
// patch in the patch archive instead of being copied as it is.
TEST_F(RepackChains, InstallerPatchListHitRebuildsTheFile) {
    std::mt19937 g(5);
    const Bytes old = PatchBuilders::Random(&g, 40000), fixed = PatchBuilders::Edited(old, 9);
    Bytes delta;
    ASSERT_TRUE(PatchBuilders::OracleDelta(m_dir, old, fixed, &delta));
    const Bytes patch = PatchBuilders::Chunked("BSDP", delta, old, fixed);
    const std::string line = Hex(PatchBuilders::Md5(old)) + ";;;" + Hex(PatchBuilders::Md5(patch)) + ";fix.ptch\r\n";
    const std::string source = Archive("source.kvr", {{"Data\\game.bin", old}});
    Archive("patches.kvr", {{"installerpatch.lst", Bytes(line.begin(), line.end())}, {"fix.ptch", patch}});
    InstallerSetArgument(m_dir.Path().c_str(), ArgDataFolder);
    StatusList statuses;
    ASSERT_TRUE(Run("<patch_archive path=\"patches.kvr\"/><archive origin=\"root\" path=\"" + source +
                        "\">"
                        "<repack_into type=\"kvr\" container=\"out.kvr\" conflict=\"replace\">"
                        "<repack input0=\"Data\\game.bin\" to=\"game.bin\" size=\"40000\"/>"
                        "</repack_into></archive>",
                    statuses))
        << StatusListText(statuses);
    EXPECT_TRUE(Installed("game.bin") == fixed);
}

// Ogg sounds become WAV files whose samples are oggdec's.
TEST_F(RepackChains, OggRepackSamplesEqualOggdecs) {
    const std::string wav = m_dir / "s.wav", ogg = m_dir / "s.ogg", raw = m_dir / "s.raw";
    ASSERT_TRUE(PatchBuilders::Run("sox -n -r 44100 -c 2 -b 16 " + wav + " synth 1 sine 300 sine 500"));
    ASSERT_TRUE(PatchBuilders::Run("oggenc -Q " + wav + " -o " + ogg));
    ASSERT_TRUE(PatchBuilders::Run("oggdec -Q -R -o " + raw + " " + ogg));
    const std::string source = Archive("sounds.kvr", {{"Sound\\s.ogg", PatchBuilders::ReadFile(ogg)}});
    StatusList statuses;
    ASSERT_TRUE(Run("<archive origin=\"root\" path=\"" + source +
                        "\"><repack_into type=\"kvr\" container=\"out.kvr\" conflict=\"replace\">"
                        "<repack type=\"ogg\" input0=\"Sound\\s.ogg\" to=\"s.wav\" size=\"200000\"/>"
                        "</repack_into></archive>",
                    statuses))
        << StatusListText(statuses);
    const Bytes out = Installed("s.wav");
    ASSERT_GT(out.size(), 44u);
    EXPECT_TRUE(Bytes(out.begin() + 44, out.end()) == PatchBuilders::ReadFile(raw));
}

// A tampered signed archive installs nothing, also inside a nonfatal block.
TEST_F(RepackChains, TamperedArchiveInstallsNothingInsideNonfatal) {
    TestSupport::TempDir keys;
    SignatureTool::TestKey key;
    ASSERT_TRUE(SignatureTool::MakeTestKey(keys, "k", &key));
    const std::string path = Archive("signed.kvr", {{"a.txt", Bytes(4000, 'a')}});
    Bytes bytes = PatchBuilders::ReadFile(path);
    Tarnwell::SHA1::Context context;
    Tarnwell::SHA1::Init(&context);
    Tarnwell::SHA1::Update(&context, bytes.data(), uint32_t(bytes.size()));
    uint8_t digest[20];
    Tarnwell::SHA1::Final(&context, digest);
    Bytes block;
    ASSERT_TRUE(SignatureTool::CreateSignature(digest, key.modulus.data(), 256, key.privateExponent.data(),
                                               key.privateExponent.size(), &block));
    bytes[bytes.size() / 2] ^= 1;
    bytes.insert(bytes.end(), block.begin(), block.end());
    ASSERT_TRUE(PatchBuilders::WriteFile(path, bytes));
    const std::string signature = Hex(key.modulus) + "/" + Hex(Bytes{1, 0, 1, 0}) + "/";
    StatusList statuses;
    Run("<nonfatal><archive origin=\"root\" path=\"" + path + "\" signature=\"" + signature +
            "\">"
            "<repack_into type=\"kvr\" container=\"out.kvr\" conflict=\"replace\"><repack input0=\"a.txt\" "
            "size=\"4000\"/></repack_into>"
            "</archive></nonfatal>",
        statuses);
    bool corrupt = false;
    for (const auto& s : statuses) corrupt = corrupt || s.Message().find("signed.kvr") != std::string::npos;
    EXPECT_TRUE(corrupt) << StatusListText(statuses);
    EXPECT_TRUE(Installed("a.txt").empty());
}

// The deprecated copy element installs a plain file through a file target.
TEST_F(RepackChains, CopyElementInstallsAPlainFile) {
    const Bytes text(3000, 't');
    const std::string source = Archive("plain.kvr", {{"Docs\\readme.txt", text}});
    StatusList statuses;
    ASSERT_TRUE(Run("<archive origin=\"root\" path=\"" + source +
                        "\">"
                        "<copy from=\"Docs\\readme.txt\" to=\"readme.txt\" size=\"3000\" conflict=\"replace\" "
                        "type_and_creator=\"TEXTttxt\"/></archive>",
                    statuses))
        << StatusListText(statuses);
    EXPECT_TRUE(PatchBuilders::ReadFile(m_install + "/readme.txt") == text);
    // The element's type and creator reach the file's Finder information
    // where the filesystem keeps user attributes.
    char info[32] = {0};
    if (getxattr((m_install + "/readme.txt").c_str(), "user.com.apple.FinderInfo", info, sizeof info) == 32) {
        EXPECT_EQ(std::string(info, 8), "TEXTttxt");
    }
}

}  // namespace

namespace {

// A repack whose input is missing, inside a nonfatal block: the run goes
// on, the file it would have replaced stays as it was (a new one is not
// made) and nothing is left under a working name.
TEST_F(RepackChains, AFailedInputInsideNonfatalLeavesTheOldFile) {
    const std::string old = "twenty-six bytes of config";
    InstallerTest::WriteText(m_install + "/x.txt", old);
    const std::string source = Archive("src.kvr", {{"a.txt", Bytes(100, 'a')}});
    StatusList statuses;
    EXPECT_TRUE(Run("<archive origin=\"root\" path=\"" + source + "\"><archive origin=\"root\" channel=\"1\" path=\"" +
                        source +
                        "\"><nonfatal><repack_into type=\"file\" conflict=\"replace\">"
                        "<repack input0_channel1=\"missing.txt\" to=\"x.txt\" size=\"100\"/>"
                        "<repack input0_channel1=\"missing.txt\" to=\"y.txt\" size=\"100\"/>"
                        "<repack input0=\"a.txt\" to=\"new.txt\" size=\"100\"/>"
                        "</repack_into></nonfatal></archive></archive>",
                    statuses))
        << StatusListText(statuses);
    EXPECT_EQ(InstallerTest::ReadText(m_install + "/x.txt"), old);
    EXPECT_EQ(PatchBuilders::ReadFile(m_install + "/new.txt"), Bytes(100, 'a'));
    // The block's way of reporting it: a message in the install log.
    EXPECT_NE(GetInstallLog().Entries().find("missing.txt"), std::string::npos) << GetInstallLog().Entries();
    EXPECT_EQ(CommandOutput("ls -a " + m_install + " | tr '\\n' ' '"), ". .. new.txt x.txt ");
}

// Writes past `bytes` fail in the whole process while it lives, as on a
// filesystem that has that much room left; the signal that would end the
// process is ignored, so the write itself answers EFBIG.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes) {
        getrlimit(RLIMIT_FSIZE, &m_saved);
        m_handler = std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit{bytes, m_saved.rlim_max};
        setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~FileSizeLimit() {
        setrlimit(RLIMIT_FSIZE, &m_saved);
        std::signal(SIGXFSZ, m_handler);
    }
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

private:
    rlimit m_saved{};
    void (*m_handler)(int) = SIG_DFL;
};

// A file target whose own write fails inside a nonfatal block: the run goes
// on and the file it would have replaced keeps every byte it had.
TEST_F(RepackChains, AFailedTargetWriteInsideNonfatalLeavesTheOldFile) {
    const Bytes old = RandomBytes(7, 5000);
    PatchBuilders::WriteFile(m_install + "/x.bin", old);
    const std::string source = Archive("src.kvr", {{"big.bin", RandomBytes(8, 300000)}, {"a.txt", Bytes(100, 'a')}});
    StatusList statuses;
    bool ran = false;
    {
        FileSizeLimit limit(64 * 1024);
        ran = Run("<archive origin=\"root\" path=\"" + source +
                      "\"><nonfatal><repack_into type=\"file\" conflict=\"replace\">"
                      "<repack input0=\"big.bin\" to=\"x.bin\" size=\"300000\"/>"
                      "<repack input0=\"a.txt\" to=\"new.txt\" size=\"100\"/>"
                      "</repack_into></nonfatal></archive>",
                  statuses);
    }
    EXPECT_TRUE(ran) << StatusListText(statuses);
    EXPECT_TRUE(PatchBuilders::ReadFile(m_install + "/x.bin") == old);
    EXPECT_EQ(PatchBuilders::ReadFile(m_install + "/new.txt"), Bytes(100, 'a'));
    EXPECT_EQ(CommandOutput("ls -a " + m_install + " | tr '\\n' ' '"), ". .. new.txt x.bin ");
}

}  // namespace
