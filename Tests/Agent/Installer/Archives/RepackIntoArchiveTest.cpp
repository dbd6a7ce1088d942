// Whole runs of file lists that repack source archives into an archive
// target through the job pipeline; the reference tool lists and verifies
// what they wrote.
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "Agent/Installer/Archives/KVRTarget.h"
#include "Agent/Installer/InstallerTestSupport.h"
#include "Agent/Installer/Operations/FileListParser.h"
#include "Agent/Installer/Run/InstallerRun.h"
#include "Agent/Installer/State/InstallerEngine.h"
#include "Agent/Installer/State/InstallerState.h"
#include "Agent/Installer/Tables/InstallerObjects.h"
#include "Agent/Installer/Tables/InstallerStrings.h"
#include "Agent/Installer/Tables/SymbolTable.h"
#include "Source/Packages/Kivra/Archive/KFileQueries.h"
#include "Source/Packages/Kivra/Write/KFileWrite.h"
#include "Tarnwell/Sys/Hash/MD5.h"

namespace {

using InstallerTest::CommandOutput;
using InstallerTest::Kvrref;

using namespace Agent::Installer;

// Builds a source archive from a fixed set of files, runs installer file lists that repack it into
// game.kvr, and compares the result with what the reference tool reads back. The fixture keeps the
// expected bytes in one map, which feeds the source archive, the generated list and the final
// comparisons. Parsed operations and the pass number live in global installer objects, so a test
// that goes on after one run clears both first. The tests cover a normal install, a stop before
// release, a missing input, and a target that is also the input.
std::string Noise(size_t n, uint32_t seed) {
    std::mt19937 g(seed);
    std::string s(n, '\0');
    // Keeps the low eight bits of each generator step. The seed alone fixes the sequence, so a
    // given size and seed give the same bytes in each run, and different seeds keep the noise
    // files distinct.
    for (char& c : s) c = char(g());
    return s;
}

// Gives the lowercase hex form that the md5 attribute of a repack element takes: 16 digest bytes
// become 32 digits.
std::string HexMD5(const std::string& s) {
    std::uint8_t digest[16];
    Tarnwell::MD5::Compute(reinterpret_cast<const std::uint8_t*>(s.data()), s.size(), digest);
    std::string hex;
    // Two digits and the terminator that snprintf writes. The zero padding matters: byte 0x0a must
    // become "0a", or the string would come out shorter than 32 digits.
    char pair[3];
    for (std::uint8_t b : digest) {
        std::snprintf(pair, sizeof pair, "%02x", b);
        hex += pair;
    }
    return hex;
}

// Repetitive text that compresses well, in contrast to the noise. Whole 46-character sentences are
// appended until the length is reached, then the surplus is cut: for 5000, 109 copies make 5014
// characters and the last 14 go. Zero gives an empty string.
std::string Text(size_t n) {
    std::string s;
    while (s.size() < n) s += "the archive target packs text like this line. ";
    return s.substr(0, n);
}

class RepackIntoArchive : public InstallerTest::CleanInstaller {
protected:
    void SetUp() override {
        CleanInstaller::SetUp();
        // The base SetUp has to run before this, since the install folder lies under the home
        // directory it provides.
        m_install = m_home.Dir().Path() + "/inst";
        ASSERT_EQ(std::system(("mkdir -p " + m_install).c_str()), 0);
        GetInstallerState().installLocation = InstallerToBackslashes(m_install) + "\\";
        // The names mix upper and lower case extensions, and the contents mix noise, text and an
        // empty file, so that the compression choice can be told apart from how well the data
        // would pack.
        m_files = {{"Sound\\music.ogg", Noise(7000, 1)}, {"Data\\readme.txt", Text(30000)},
                   {"Data\\inner.KVR", Noise(3000, 2)},  {"Art\\OpenGLShaders\\light.glsl", Text(5000)},
                   {"Art\\MUSIC2.OGG", Noise(2000, 3)},  {"Data\\movie.swf", Text(9000)},
                   {"Data\\empty.txt", std::string()}};
        // The source lies in a temporary directory of its own, so it never shows up when a test
        // lists the install folder.
        m_source = m_sources.Path() + "/source.kvr";
        HKArchive a = 0;
        ASSERT_TRUE(KFileCreateArchiveAtPath(m_source.c_str(), 0, 0, &a, nullptr));
        for (const auto& f : m_files) {
            HKFile h = nullptr;
            ASSERT_TRUE(KFileCreateFile(a, f.first.c_str(), uint32_t(f.second.size()), 0x200, &h));
            // The empty file still gets an entry, created with size 0; only the write is left out.
            if (!f.second.empty()) {
                ASSERT_TRUE(KFileWriteFile(h, f.second.data(), uint32_t(f.second.size())));
            }
            KFileCloseUnwritten(h);
        }
        // Closed here so that the finished archive is on disk before a run opens it by path.
        ASSERT_TRUE(KFileCloseArchive(a));
    }

    // The repack elements carry no target name, so the tests look for each file in game.kvr under
    // its source name. Sizes come from the same map that filled the source archive.
    std::string List(const std::string& extraTarget = std::string()) const {
        std::string xml = "<install><target location=\"user\"><archive origin=\"root\" path=\"" + m_source +
                          "\">"
                          "<repack_into type=\"kvr\" container=\"game.kvr\" conflict=\"replace\"" +
                          extraTarget + ">";
        for (const auto& f : m_files) {
            xml += "<repack input0=\"" + f.first + "\" size=\"" + std::to_string(f.second.size()) + "\"/>";
        }
        return xml + "</repack_into></archive></target></install>";
    }

    // Parsing adds operations to the global engine and the phases then run from there. A second
    // call in one test therefore needs DeleteAll and a pass number of 0 beforehand, or the earlier
    // list would still be present. Warnings while loading are tolerated; a worse code marks the
    // test failed, but the phases run all the same.
    bool Run(const std::string& xml, StatusList& statuses) {
        FileListParser parser(GetInstallerEngine().operations);
        InstallerStatus loaded = parser.LoadXMLFromMemory(xml.data(), int(xml.size()));
        EXPECT_LE(loaded.Code(), kWarning) << loaded.Message();
        return InstallerRunPhases(statuses);
    }

    std::string Target() const { return m_install + "/game.kvr"; }

    TestSupport::TempDir m_sources;
    std::string m_install, m_source;
    // Archive path to expected contents. The map is sorted, so the source entries and the list's
    // elements follow the same name order.
    std::map<std::string, std::string> m_files;
};

// Names the rules store as they are: sounds, archives, shaders; others packed.
TEST_F(RepackIntoArchive, InstallsEveryFileWithTheCompressionRuleAndAVerifiedArchive) {
    StatusList statuses;
    ASSERT_TRUE(Run(List(), statuses)) << StatusListText(statuses);
    for (const auto& s : statuses) EXPECT_LE(s.Code(), kWarning) << s.Message();
    EXPECT_NE(Kvrref("verify " + Target()).find("ok"), std::string::npos) << Kvrref("verify " + Target());
    const std::string listing = Kvrref("ls -l " + Target());
    std::istringstream lines(listing);
    std::map<std::string, unsigned long> flags;
    for (std::string line; std::getline(lines, line);) {
        std::istringstream words(line);
        std::string index, flag, size, stored, offset, name;
        // The name is the sixth column, read up to the next space, so the test names contain none.
        // A line with fewer columns leaves it empty and is skipped.
        words >> index >> flag >> size >> stored >> offset >> name;
        if (!name.empty()) flags[name] = std::stoul(flag, nullptr, 16);
    }
    // True means packed. The shader is compressible text and yet expected to be stored, so the
    // name decides here and not the gain; MUSIC2.OGG and inner.KVR show that case makes no
    // difference.
    const std::map<std::string, bool> packed = {{"Sound\\music.ogg", false}, {"Data\\readme.txt", true},
                                                {"Data\\inner.KVR", false},  {"Art\\OpenGLShaders\\light.glsl", false},
                                                {"Art\\MUSIC2.OGG", false},  {"Data\\movie.swf", true}};
    for (const auto& p : packed) {
        // Must come before the lookup below: operator[] would add a zero for a missing name, and
        // an absent file would then pass as a stored one.
        ASSERT_EQ(flags.count(p.first), 1u) << p.first << "\n" << listing;
        EXPECT_EQ((flags[p.first] & kEntryCompressed) != 0, p.second) << p.first;
    }
    for (const auto& f : m_files) {
        if (f.second.empty()) continue;
        EXPECT_EQ(Kvrref("cat " + Target() + " '" + f.first + "'"), f.second) << f.first;
    }
}

// A stop requested before the release leaves the archive's tables as they
// were: the new entries are discarded and the archive still verifies.
TEST_F(RepackIntoArchive, StopAtReleaseKeepsTheTargetsTables) {
    StatusList first;
    ASSERT_TRUE(Run(List(), first)) << StatusListText(first);
    const std::string before = Kvrref("ls -l " + Target());
    GetInstallerEngine().operations.DeleteAll();
    GetInstallerState().passNumber = 0;
    // The target is driven by hand instead of through a list, so that the stop falls exactly
    // between closing the entry and releasing the target.
    auto* target =
        new KVRTarget(InstallerToBackslashes(Target()), 0, ConflictResolution(), UninstallInfo::Default(), "");
    HKFile file = nullptr;
    ASSERT_EQ(target->Open("Data\\late.txt", "", 4, "", 0x400, file).Code(), kSuccess);
    ASSERT_EQ(target->Write(file, "late", 4, -1).Code(), kSuccess);
    EXPECT_TRUE(target->Close(file).IsOk());
    GetInstallerEngine().RequestStop();
    // A requested stop is not reported as an error.
    EXPECT_NE(target->ReleaseTarget().Code(), kError);
    // The next open of the archive brings back the state before the writes.
    HKArchive reopened = 0;
    // This open and close must precede the listing below, because the reference tool reads the
    // file from disk and the restoring is done by the open.
    ASSERT_TRUE(KFileOpenArchive(Target().c_str(), 0, 0, &reopened));
    ASSERT_TRUE(KFileCloseArchive(reopened));
    EXPECT_EQ(Kvrref("ls -l " + Target()), before);
    EXPECT_NE(Kvrref("verify " + Target()).find("ok"), std::string::npos);
}

// A phase that stops inside repack_into still releases its target: no
// archive stays open into the next phase or past the run.
TEST_F(RepackIntoArchive, TargetOfAStoppedPhaseIsReleased) {
    StatusList statuses;
    // Nothing here is optional or nonfatal, so the missing input fails the run as a whole.
    EXPECT_FALSE(Run("<install><target location=\"user\"><archive origin=\"root\" path=\"" + m_source +
                         "\">"
                         "<repack_into type=\"kvr\" container=\"game.kvr\" conflict=\"replace\">"
                         "<repack input0=\"missing.bin\" size=\"1\"/></repack_into></archive></target></install>",
                     statuses));
    EXPECT_NE(StatusListText(statuses).find("missing.bin"), std::string::npos) << StatusListText(statuses);
    EXPECT_EQ(GetInstallerState().currentTarget.load(), nullptr);
}

// A run that reads its files from the archive it replaces closes that
// archive before the commit moves it away: the new archive stands at the
// name, verifies and holds the bytes read from the old one, and no handle
// of the old archive is left answering for the name. The old archive is
// read as a reuse archive (open for the whole run) or as a source archive.
TEST_F(RepackIntoArchive, ReplacingTheArchiveItReadsFromCommitsAVerifiedArchive) {
    const std::string into = "<repack_into type=\"kvr\" container=\"game.kvr\" conflict=\"replace\">";
    // Each pair holds the markup before and after the repack elements. The closing tags differ
    // because the reuse archive is declared outside the target, while the source archive encloses
    // the repack block.
    const std::vector<std::pair<std::string, std::string>> forms = {
        {"<reuse_archive path=\"game.kvr\"/><target location=\"user\">" + into, "</repack_into></target>"},
        {"<target location=\"user\"><archive origin=\"root\" path=\"" + Target() + "\">" + into,
         "</repack_into></archive></target>"},
    };
    for (const auto& form : forms) {
        SCOPED_TRACE(form.first);
        StatusList first;
        // Each form first installs from source.kvr, so that there is a complete game.kvr to read
        // from and replace.
        ASSERT_TRUE(Run(List(), first)) << StatusListText(first);
        GetInstallerEngine().operations.DeleteAll();
        GetInstallerState().passNumber = 0;
        GetSymbols().SetCurrent("OriginalInstallPath", InstallerToBackslashes(m_install).c_str());
        std::string xml = "<install>" + form.first;
        for (const auto& f : m_files) {
            if (f.second.empty()) continue;
            xml += "<repack input0=\"" + f.first + "\" md5=\"" + HexMD5(f.second) + "\" size=\"" +
                   std::to_string(f.second.size()) + "\"/>";
        }
        xml += form.second + "</install>";
        StatusList second;
        ASSERT_TRUE(Run(xml, second)) << StatusListText(second);
        for (const auto& s : second) EXPECT_LE(s.Code(), kWarning) << s.Message();
        EXPECT_TRUE(GetInstallerState().ReuseArchives().empty());
        EXPECT_EQ(KFileFindOpenArchive(Target().c_str()), 0u);
        EXPECT_NE(Kvrref("verify " + Target()).find("ok"), std::string::npos) << Kvrref("verify " + Target());
        for (const auto& f : m_files) {
            if (f.second.empty()) continue;
            EXPECT_EQ(Kvrref("cat " + Target() + " '" + f.first + "'"), f.second) << f.first;
        }
        // The exact match also shows that neither the old archive under another name nor a working
        // file remains; -A includes hidden names but leaves out the two dot entries.
        EXPECT_EQ(CommandOutput("ls -A " + m_install), "game.kvr\n");
        // Leaves the engine empty for the next form, whose first run would otherwise meet this
        // form's operations.
        GetInstallerEngine().operations.DeleteAll();
        GetInstallerState().passNumber = 0;
    }
}

}  // namespace
