/*
 * Checks the installer's archive operations against real archive files written to a temporary
 * folder. A test turns XML into an operation list with Load, then calls single operations by index
 * or runs the whole list, and looks at the archive stacks that the global installer state keeps
 * per channel. An enclosing element such as pass takes index 0, and an archive element becomes an
 * open and a close operation, which is why the indexes skip. Signed cases append a signature made
 * with a key shared by the suite. The last tests cover how inputs and must_exist checks search the
 * open archives.
 */
#include <gtest/gtest.h>

#include <map>
#include <random>
#include <string>
#include <vector>

#include "Agent/Installer/Archives/ArchiveOperations.h"
#include "Agent/Installer/InstallerTestSupport.h"
#include "Agent/Installer/Operations/FileListParser.h"
#include "Agent/Installer/Pipeline/RepackInput.h"
#include "Agent/Installer/State/InstallLog.h"
#include "Agent/Installer/State/InstallerState.h"
#include "Agent/Installer/Tables/InstallerArguments.h"
#include "Agent/Installer/Tables/InstallerObjects.h"
#include "Agent/Installer/Tables/InstallerStrings.h"
#include "Agent/Installer/Tables/SymbolTable.h"
#include "Source/Packages/Kivra/Write/KFileWrite.h"
#include "Tarnwell/Sys/Hash/MD5.h"
#include "Tarnwell/Sys/Hash/SHA1.h"
#include "Tools/SignatureTool.h"

namespace {

using namespace Agent::Installer;
using SignatureTool::Bytes;

// Writes two lower-case digits per byte, high half first, so 0x0a becomes "0a".
std::string HexOf(const Bytes& bytes) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (uint8_t b : bytes) {
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}

// The key pair is made once for the suite, while the folder and the operation list are new for
// each test.
class ArchiveOperationsTest : public InstallerTest::CleanInstaller {
protected:
    static void SetUpTestSuite() {
        m_keys = new TestSupport::TempDir;
        m_key = new SignatureTool::TestKey;
        ASSERT_TRUE(SignatureTool::MakeTestKey(*m_keys, "installer", m_key));
    }
    static void TearDownTestSuite() {
        delete m_key;
        delete m_keys;
    }

    void SetUp() override {
        CleanInstaller::SetUp();
        // The path must end in a backslash, because file names are appended to it directly. It is
        // set after the base SetUp so that the base cannot overwrite it.
        GetInstallerState().sourcePath = InstallerToBackslashes(m_dir.Path()) + "\\";
    }

    // Files are added in the map's sorted order, not in the order written in the test. The checks
    // are EXPECT because a fatal ASSERT cannot be used in a function that returns a value.
    std::string MakeArchive(const std::string& name, const std::map<std::string, std::string>& files) {
        const std::string path = m_dir / name;
        HKArchive a = 0;
        EXPECT_TRUE(KFileCreateArchiveAtPath(path.c_str(), 0, 0, &a, nullptr));
        for (const auto& f : files) {
            HKFile h = nullptr;
            EXPECT_TRUE(KFileCreateFile(a, f.first.c_str(), uint32_t(f.second.size()), 0, &h));
            EXPECT_TRUE(KFileWriteFile(h, f.second.data(), uint32_t(f.second.size())));
            KFileCloseUnwritten(h);
        }
        EXPECT_TRUE(KFileCloseArchive(a));
        return path;
    }

    // The archive file with its signature over the bytes and the name behind it.
    void Sign(const std::string& path, const std::string& signatureName) {
        // The archive must be closed before this point: the digest covers its bytes as they are on
        // disk, followed by the name, and the signature block is then appended to the same file.
        Bytes bytes = PatchBytes(path);
        Tarnwell::SHA1::Context context;
        Tarnwell::SHA1::Init(&context);
        Tarnwell::SHA1::Update(&context, bytes.data(), uint32_t(bytes.size()));
        Tarnwell::SHA1::Update(&context, signatureName.data(), uint32_t(signatureName.size()));
        uint8_t digest[20];
        Tarnwell::SHA1::Final(&context, digest);
        Bytes block;
        // A failing ASSERT leaves only this function; the calling test goes on with an unsigned
        // file.
        ASSERT_TRUE(SignatureTool::CreateSignature(digest, m_key->modulus.data(), 256, m_key->privateExponent.data(),
                                                   m_key->privateExponent.size(), &block));
        bytes.insert(bytes.end(), block.begin(), block.end());
        InstallerTest::WriteText(path, std::string(bytes.begin(), bytes.end()));
    }
    static Bytes PatchBytes(const std::string& path) {
        const std::string text = InstallerTest::ReadText(path);
        return Bytes(text.begin(), text.end());
    }
    // Builds the attribute as modulus, exponent and name, parted by slashes; the exponent part
    // reads 01000100. The name must match the one given to Sign, since it is part of the digest.
    std::string Signature(const std::string& name) const {
        return HexOf(m_key->modulus) + "/" + HexOf(Bytes{1, 0, 1, 0}) + "/" + name;
    }

    // Empties the list first, so a pointer obtained from Op must not be used after another Load.
    InstallerStatus Load(const std::string& xml) {
        m_list.DeleteAll();
        FileListParser parser(m_list);
        return parser.LoadXMLFromMemory(xml.data(), static_cast<int>(xml.size()));
    }
    std::vector<std::string> Classes() const {
        std::vector<std::string> names;
        for (std::size_t i = 0; i < m_list.Size(); ++i) names.push_back(m_list.At(i)->ClassName());
        return names;
    }
    // Null when the operation at this index is of another class, for example a CloseArchive.
    OpenArchive* Op(std::size_t i) { return dynamic_cast<OpenArchive*>(m_list.At(i)); }

    static TestSupport::TempDir* m_keys;
    static SignatureTool::TestKey* m_key;
    TestSupport::TempDir m_dir;
    FileOperationList m_list;
};

TestSupport::TempDir* ArchiveOperationsTest::m_keys = nullptr;
SignatureTool::TestKey* ArchiveOperationsTest::m_key = nullptr;

TEST_F(ArchiveOperationsTest, AttributesAndValidation) {
    // The modulus text has five digits on purpose: 0a and 0B become two bytes, upper case
    // included, and the odd last digit is dropped. The channel is given here as input and further
    // down as channel.
    ASSERT_EQ(Load("<archive path=\"a.kvr\" origin=\"installer\" input=\"3\" view=\"Data\" optional=\"1\" "
                   "signature=\"0a0B1/0100/name\"/>")
                  .Code(),
              kSuccess);
    OpenArchive* op = Op(0);
    ASSERT_NE(op, nullptr);
    EXPECT_EQ(op->origin, OriginInstaller);
    EXPECT_EQ(op->channel, 3);
    EXPECT_TRUE(op->optional);
    EXPECT_TRUE(op->signaturePending);
    EXPECT_EQ(op->signatureModulus, (Bytes{0x0a, 0x0b}));
    EXPECT_EQ(op->signatureExponent, (Bytes{0x01, 0x00}));
    EXPECT_EQ(op->signatureName, "name");
    // Even a self-closing element yields the closing operation.
    EXPECT_EQ(Classes(), (std::vector<std::string>{"OpenArchive", "CloseArchive"}));

    // A signature without slashes still leaves the check pending but with an empty modulus, so a
    // malformed attribute does not turn checking off.
    ASSERT_EQ(Load("<archive path=\"a.kvr\" signature=\"abcd\"/>").Code(), kSuccess);
    EXPECT_TRUE(Op(0)->signaturePending);
    EXPECT_TRUE(Op(0)->signatureModulus.empty());

    // Origins are case-sensitive: "target" is accepted elsewhere, "Target" is not.
    InstallerStatus bad = Load("<archive path=\"a\" origin=\"Target\"/>");
    EXPECT_EQ(bad.Code(), kError);
    EXPECT_NE(bad.Message().find("Unrecognized origin \"Target\"."), std::string::npos);

    // A channel out of range loads without complaint and is refused only by Validate.
    for (const char* channel : {"-1", "8"}) {
        ASSERT_EQ(Load(std::string("<archive path=\"a\" channel=\"") + channel + "\"/>").Code(), kSuccess);
        InstallerStatus s = Op(0)->Validate();
        EXPECT_EQ(s.Code(), kError);
        EXPECT_NE(s.Message().find(std::string("Invalid channel ") + channel + "."), std::string::npos);
    }
    ASSERT_EQ(Load("<archive/>").Code(), kSuccess);
    EXPECT_NE(Op(0)->Validate().Message().find("Path left unspecified."), std::string::npos);
}

TEST_F(ArchiveOperationsTest, MissingArchives) {
    ASSERT_EQ(Load("<pass><archive path=\"none.kvr\" optional=\"1\"/><archive path=\"none.kvr\"/>"
                   "<archive path=\"later.kvr\" origin=\"target\"/></pass>")
                  .Code(),
              kSuccess);
    InstallerState& state = GetInstallerState();
    EXPECT_EQ(m_list.At(1)->Execute().Code(), kSuccess);
    ASSERT_EQ(state.Channel(0).size(), 1u);
    // A missing optional archive still pushes an entry with handle 0, which gives its closing
    // operation something to pop.
    EXPECT_EQ(state.Channel(0)[0].handle, 0u);
    InstallerStatus missing = m_list.At(3)->Execute();
    EXPECT_EQ(missing.Code(), kError);
    EXPECT_EQ(missing.DetailCode(), kDetailOpen);
    EXPECT_NE(missing.Message().find("none.kvr"), std::string::npos) << missing.Message();
    EXPECT_NE(missing.Message().find("(OpenArchive::Execute)"), std::string::npos);
    // The required archive failed without pushing anything, so the count is still the one left by
    // the optional archive.
    EXPECT_EQ(state.Channel(0).size(), 1u);
    // Below the target it may come only in the executing phase.
    state.targetPath = state.sourcePath;
    // Preload tolerates the missing target archive and adds a second entry, while Execute on the
    // same operation reports an error.
    EXPECT_EQ(m_list.At(5)->Preload().Code(), kSuccess);
    EXPECT_EQ(state.Channel(0).size(), 2u);
    EXPECT_EQ(m_list.At(5)->Execute().Code(), kError);
    // Preload's tolerance must not come from marking the operation as optional.
    EXPECT_FALSE(Op(5)->optional);
}

TEST_F(ArchiveOperationsTest, NestedArchivesCloseNewestFirstAndViewsShowAFolder) {
    MakeArchive("outer.kvr", {{"Data\\a.txt", "aaa"}});
    MakeArchive("inner.kvr", {{"b.txt", "bbb"}});
    // The operations run as 1 open outer, 2 open inner, 3 close inner, 4 close outer.
    ASSERT_EQ(Load("<pass><archive path=\"outer.kvr\" channel=\"3\" view=\"Data\"><archive path=\"inner.kvr\">"
                   "</archive></archive></pass>")
                  .Code(),
              kSuccess);
    InstallerState& state = GetInstallerState();
    ASSERT_EQ(m_list.At(1)->Execute().Code(), kSuccess);
    ASSERT_EQ(m_list.At(2)->Execute().Code(), kSuccess);
    ASSERT_EQ(state.Channel(3).size(), 1u);
    HKFile file = nullptr;
    // The file is stored as Data\a.txt; the view makes it reachable as a.txt.
    EXPECT_TRUE(KFileOpenFileInArchive(state.Channel(3)[0].handle, "a.txt", 0, &file));
    if (file) KFileCloseUnwritten(file);
    // The inner archive names no channel and lands in channel 0 instead of inheriting channel 3
    // from the archive around it.
    EXPECT_EQ(state.GetCurrentChannel(), 0);
    EXPECT_EQ(m_list.At(3)->Execute().Code(), kSuccess);
    EXPECT_TRUE(state.Channel(0).empty());
    EXPECT_EQ(m_list.At(4)->Execute().Code(), kSuccess);
    EXPECT_TRUE(state.Channel(3).empty());
    // Closing again with channel 3 already empty is reported as an error, but Preload of the same
    // operation on the empty channel succeeds.
    EXPECT_NE(m_list.At(4)->Execute().Message().find("Archive stack is unbalanced."), std::string::npos);
    EXPECT_EQ(m_list.At(4)->Preload().Code(), kSuccess);
}

// Source media and the data folder lie outside the run's folders: their
// archives and loose files are read where they are, in every pass.
TEST_F(ArchiveOperationsTest, SourcesOutsideTheRunsFoldersAreReadInLaterPasses) {
    MakeArchive("source.kvr", {{"a.txt", "aaa"}});
    InstallerState& state = GetInstallerState();
    // Places the install location under the home folder, so that the source folder lies outside
    // it.
    state.installLocation = InstallerToBackslashes(m_home.Dir().Path()) + "\\inst\\";
    state.passNumber = 1;
    ASSERT_EQ(Load("<archive path=\"source.kvr\"/>").Code(), kSuccess);
    EXPECT_EQ(m_list.At(0)->Execute().Code(), kSuccess);
    ASSERT_EQ(state.Channel(0).size(), 1u);
    EXPECT_NE(state.Channel(0)[0].handle, 0u);
    state.ReleaseArchives();
    // The source path and pass number are set again after ReleaseArchives, so the second half does
    // not depend on what that call leaves in the state.
    state.sourcePath = InstallerToBackslashes(m_dir.Path()) + "\\";
    state.passNumber = 1;
    KVRFile file;
    std::string resolved;
    // The file is never created: only the resolved path matters. With no archive in the channel,
    // it must point into the source folder.
    OpenRepackInput("loose.txt", nullptr, 0, file, resolved);
    EXPECT_EQ(resolved, state.sourcePath + "loose.txt");
}

TEST_F(ArchiveOperationsTest, SignedArchivePassesOnceAndIsNotCheckedAgain) {
    Sign(MakeArchive("signed.kvr", {{"a.txt", "aaa"}}), "game");
    ASSERT_EQ(Load("<archive path=\"signed.kvr\" signature=\"" + Signature("game") + "\"/>").Code(), kSuccess);
    InstallerState& state = GetInstallerState();
    EXPECT_EQ(m_list.At(0)->Preload().Code(), kSuccess);
    // A successful check clears the flag, and Preload is enough to do it.
    EXPECT_FALSE(Op(0)->signaturePending);
    ASSERT_EQ(state.Channel(0).size(), 1u);
    EXPECT_NE(state.Channel(0)[0].handle, 0u);
}

// A tampered archive is closed and stands as a null entry: none of its
// files is used, also where the block's errors only become messages.
TEST_F(ArchiveOperationsTest, TamperedArchiveIsNotUsedEvenInsideNonfatal) {
    const std::string path = MakeArchive("tampered.kvr", {{"a.txt", std::string(5000, 'a')}});
    Sign(path, "game");
    std::string bytes = InstallerTest::ReadText(path);
    // One flipped bit is enough to break the match between contents and signature, and the file
    // keeps its length.
    bytes[bytes.size() / 2] ^= 0x01;
    InstallerTest::WriteText(path, bytes);
    ASSERT_EQ(
        Load("<nonfatal><archive path=\"tampered.kvr\" signature=\"" + Signature("game") + "\"/></nonfatal>").Code(),
        kSuccess);
    InstallerState& state = GetInstallerState();
    // Index 1, because the nonfatal block itself is index 0.
    InstallerStatus direct = m_list.At(1)->Execute();
    EXPECT_EQ(direct.Code(), kError);
    EXPECT_EQ(direct.DetailCode(), kDetailOpen);
    EXPECT_NE(direct.Message().find("tampered.kvr"), std::string::npos);
    // A failed check stays pending, so the next Execute of this operation checks again; the runs
    // below rely on that.
    EXPECT_TRUE(Op(1)->signaturePending);
    ASSERT_EQ(state.Channel(0).size(), 1u);
    EXPECT_EQ(state.Channel(0)[0].handle, 0u);
    HKFile file = nullptr;
    // The tampered archive would be the only source of a.txt, so the failed open shows that it was
    // really closed.
    EXPECT_FALSE(KFileOpenFile("a.txt", &file));
    // Inside the block the ERROR only becomes a message: the run goes on.
    state.ReleaseArchives();
    state.sourcePath = InstallerToBackslashes(m_dir.Path()) + "\\";
    StatusList statuses;
    EXPECT_TRUE(m_list.Execute(statuses));
    // Inside the block each reported status must rank below kError.
    for (const auto& s : statuses) EXPECT_LT(s.Code(), kError) << s.Message();
    state.ReleaseArchives();
    state.sourcePath = InstallerToBackslashes(m_dir.Path()) + "\\";

    // Bad signatures that only warn keep the archive.
    InstallerSetArgument("1", ArgWarnOnBadSignature);
    InstallerStatus warned = m_list.At(1)->Execute();
    // The same operation on the same tampered file now gives a warning, and its entry holds a real
    // handle instead of 0.
    EXPECT_EQ(warned.Code(), kWarning);
    EXPECT_EQ(warned.DetailCode(), kDetailNone);
    ASSERT_EQ(state.Channel(0).size(), 1u);
    EXPECT_NE(state.Channel(0)[0].handle, 0u);
}

TEST_F(ArchiveOperationsTest, PatchAndReuseArchives) {
    GetSymbols().SetCurrent("OriginalInstallPath", InstallerToBackslashes(m_dir.Path()).c_str());
    MakeArchive("reuse.kvr", {{"r.txt", "r"}});
    MakeArchive("folder.kvr", {{"Sub\\s.txt", "s"}});
    // One list line: a digest, two empty fields, a second digest and the patch file's name, ended
    // by CR LF.
    const std::string list = "55555555555555555555555555555555;;;66666666666666666666666666666666;p.ptch\r\n";
    MakeArchive("patch.kvr", {{"installerpatch.lst", list}, {"p.ptch", "x"}});
    InstallerSetArgument(m_dir.Path().c_str(), ArgDataFolder);
    const std::string xml =
        "<install><patch_archive path=\"patch.kvr\" rebase=\"1\"/>"
        "<patch_archive path=\"missing.kvr\"/>"
        "<reuse_archive path=\"reuse.kvr\"/><reuse_archive path=\"gone.kvr\"/>"
        "<reuse_archive path=\"nothing-open.kvr#Sub\"/></install>";
    // Patch and reuse archives are opened while the XML loads, so the state can be checked without
    // executing anything. The second Load in the message runs only when the assertion fails.
    ASSERT_EQ(Load(xml).Code(), kSuccess) << Load(xml).Message();
    InstallerState& state = GetInstallerState();
    // The missing patch archive and the two missing reuse archives are skipped without failing the
    // load, which leaves one of each.
    ASSERT_EQ(state.PatchArchives().size(), 1u);
    ASSERT_EQ(state.ReuseArchives().size(), 1u);
    int32_t priority = 0;
    EXPECT_TRUE(KFileGetArchivePriority(state.PatchArchives()[0].handle, &priority));
    // These priorities are pinned: the patch archive at 5001 ranks above the reuse archive at
    // 4002.
    EXPECT_EQ(priority, 5001);
    EXPECT_TRUE(KFileGetArchivePriority(state.ReuseArchives()[0].handle, &priority));
    EXPECT_EQ(priority, 4002);
    // The entry comes from installerpatch.lst inside the patch archive and is found by the line's
    // first digest.
    EXPECT_NE(state.GetInstallerPatchTable().Find(ParsePatchDigest("55555555555555555555555555555555")), nullptr);
    // Unlike a plain archive element, which fails only in Validate, these two need their path at
    // load time.
    EXPECT_EQ(Load("<install><patch_archive/></install>").Code(), kError);
    EXPECT_EQ(Load("<install><reuse_archive/></install>").Code(), kError);
}

// Inputs are found in the channel's newest archive first; extra archives
// only answer inputs that name a digest; a channel without archives means
// loose files.
TEST_F(ArchiveOperationsTest, RepackInputsAreLookedUpNewestFirst) {
    MakeArchive("old.kvr", {{"f.txt", "old"}, {"only-old.txt", "o"}});
    MakeArchive("new.kvr", {{"f.txt", "new"}});
    const std::string reuse = MakeArchive("reuse.kvr", {{"r.txt", "reused"}});
    InstallerState& state = GetInstallerState();
    // Returns the archive that the input was found in, or 0 when it was not found in one; resolved
    // tells where the lookup pointed.
    auto find = [](const char* name, const Digest& digest, int channel, std::string& resolved) {
        KVRFile file;
        OpenRepackInput(name, digest.data(), channel, file, resolved);
        return file.GetArchive();
    };
    std::string resolved;
    EXPECT_EQ(find("f.txt", Digest{}, 0, resolved), 0u);
    EXPECT_EQ(resolved, state.sourcePath + "f.txt");

    ASSERT_EQ(Load("<pass><archive path=\"old.kvr\"><archive path=\"new.kvr\"/></archive></pass>").Code(), kSuccess);
    ASSERT_EQ(m_list.At(1)->Execute().Code(), kSuccess);
    ASSERT_EQ(m_list.At(2)->Execute().Code(), kSuccess);
    const HKArchive oldArchive = state.Channel(0)[0].handle, newArchive = state.Channel(0)[1].handle;
    state.basePath = "";
    // Both archives hold f.txt; the one opened last wins. The resolved name now stays bare,
    // without the source path.
    EXPECT_EQ(find("f.txt", Digest{}, 0, resolved), newArchive);
    EXPECT_EQ(resolved, "f.txt");
    EXPECT_EQ(find("only-old.txt", Digest{}, 0, resolved), oldArchive);
    EXPECT_EQ(find("missing.txt", Digest{}, 0, resolved), 0u);
    Digest oldDigest{};
    Tarnwell::MD5::Compute(reinterpret_cast<const std::uint8_t*>("old"), 3, oldDigest.data());
    // The digest of "old" passes over the newer f.txt, whose contents differ, and picks the older
    // archive.
    EXPECT_EQ(find("f.txt", oldDigest, 0, resolved), oldArchive);

    HKArchive reused = 0;
    ASSERT_TRUE(KFileOpenArchive(reuse.c_str(), 10, 0, &reused));
    state.AddReuseArchive(reused);
    // The reuse archive does hold r.txt, yet it is not used until the input's digest is given.
    EXPECT_EQ(find("r.txt", Digest{}, 0, resolved), 0u);
    Digest reusedDigest{};
    Tarnwell::MD5::Compute(reinterpret_cast<const std::uint8_t*>("reused"), 6, reusedDigest.data());
    EXPECT_EQ(find("r.txt", reusedDigest, 0, resolved), reused);

    // A channel holding only the null entry of a missing archive is no loose-file channel.
    state.PushArchive(5, 0, ++state.archivePriority);
    EXPECT_EQ(find("f.txt", Digest{}, 5, resolved), 0u);
    // The handle is 0 for a loose file too, so only the bare name proves that the lookup did not
    // fall back to the source folder.
    EXPECT_EQ(resolved, "f.txt");
}

// With an archive to search, must_exist looks in the archives only.
TEST_F(ArchiveOperationsTest, MustExistLooksInTheOpenArchives) {
    const std::string reuse = MakeArchive("reuse.kvr", {{"Data\\in.txt", "x"}});
    InstallerTest::WriteText(m_dir / "on-disk.txt", "disk");
    HKArchive archive = 0;
    ASSERT_TRUE(KFileOpenArchive(reuse.c_str(), 10, 0, &archive));
    GetInstallerState().AddReuseArchive(archive);
    // Points the target at the folder that holds on-disk.txt, so the error expected for that file
    // shows that the disk is not consulted.
    GetInstallerState().targetPath = GetInstallerState().sourcePath;
    const struct {
        const char* xml;
        int code;
    } cases[] = {
        {"<must_exist path=\"Data\\in.txt\" type=\"file\"/>", kSuccess},
        {"<must_exist path=\"Data\\out.txt\" type=\"file\" warning=\"gone\"/>", kWarning},
        {"<must_exist path=\"on-disk.txt\" type=\"file\"/>", kError},
        {"<must_exist path=\"Data\" type=\"folder\"/>", kError},
    };
    for (const auto& c : cases) {
        ASSERT_EQ(Load(c.xml).Code(), kSuccess) << c.xml;
        ASSERT_EQ(m_list.At(0)->Validate().Code(), kSuccess) << c.xml;
        // The warning attribute lowers a missing file from an error to a warning. Validate passes
        // in all four cases; the difference appears only in ConflictCheck.
        EXPECT_EQ(m_list.At(0)->ConflictCheck().Code(), c.code) << c.xml;
    }
    // The list still holds the last case, the folder one, whose error is about the type and not
    // about a missing path.
    EXPECT_NE(m_list.At(0)->ConflictCheck().Message().find("Only 'file' type is supported with an archive."),
              std::string::npos);
}

}  // namespace
