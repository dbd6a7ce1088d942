// The layout of a streamed target over a real streamed archive: the new
// archive is served from 127.0.0.1, its header and tables fetched into the
// target's partial file, and each entry planned from the local archives the
// run has open (the same file, an installer patch, a texture's mip) or left
// for streaming.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "Agent/Installer/Archives/RepackTargetOperations.h"
#include "Agent/Installer/Archives/StreamedLayout.h"
#include "Agent/Installer/Conflict/ConflictManager.h"
#include "Agent/Installer/InstallerTestSupport.h"
#include "Agent/Installer/Media/MediaChains.h"
#include "Agent/Installer/PatchApply/PatchJobs.h"
#include "Agent/Installer/Pipeline/InterleavedMD5List.h"
#include "Agent/Installer/Run/ResetObjects.h"
#include "Agent/Installer/Script/Conditions.h"
#include "Agent/Installer/Script/InstallerUtilities.h"
#include "Agent/Installer/State/ArchiveFiles.h"
#include "Agent/Installer/State/InstallerEngine.h"
#include "Agent/Installer/State/InstallerState.h"
#include "Agent/Installer/Tables/InstallerObjects.h"
#include "Agent/Installer/Tables/InstallerStrings.h"
#include "Agent/Installer/Tables/ProductTables.h"
#include "Packages/Streaming/RangeServer.h"
#include "Source/Packages/Kivra/Archive/KFile.h"
#include "Source/Packages/Kivra/Archive/KFileQueries.h"
#include "Source/Packages/Kivra/Write/KFileWrite.h"
#include "Source/Packages/Streaming/Manifest/ManifestSet.h"
#include "Source/Packages/Streaming/Storage/Streaming.h"
#include "Source/Packages/Streaming/Transport/TransportSettings.h"
#include "Tarnwell/Sys/File/Inode.h"

namespace {

using namespace Agent::Installer;
using Files = std::vector<std::pair<std::string, std::string>>;

// Incompressible bytes, each entry spanning chunks the table fetch never touches.
std::string Noise(unsigned seed, std::size_t n = 40000) {
    // mt19937 gives the same sequence for a seed everywhere, so the seed is the file's identity:
    // Noise(2) in two archives is the same file with the same digest, while Noise(3) and Noise(33)
    // differ.
    std::mt19937 g(seed);
    std::string s(n, '\0');
    for (char& c : s) c = char(g() & 0xFF);
    return s;
}

EntryDigest DigestOf(const std::string& archive, const std::string& name) {
    HKArchive a = 0;
    EXPECT_TRUE(KFileOpenArchive(archive.c_str(), 0, 0, &a));
    KVRFile f;
    EXPECT_TRUE(f.OpenByName(name.c_str(), a).IsOk()) << name;
    // The digest is copied out before the file and then the archive are closed. Tests use it to
    // build patch table keys that match what the scan reads from the same entry.
    EntryDigest d = f.GetMD5();
    f.Close();
    EXPECT_TRUE(KFileCloseArchive(a));
    return d;
}

// Fixture for scans over a streamed target. A test first calls StreamNewArchive, which serves the
// archive and opens the partial file as m_handle, then adds sources with OpenLocal or the patch
// table, then builds an operation and scans. The plan depends on what the installer's state holds
// at the moment of the scan, so sources have to be in place before it.
class StreamedPlanning : public InstallerTest::CleanInstaller {
protected:
    void SetUp() override {
        CleanInstaller::SetUp();
        m_install = m_home.Dir().Path() + "/inst";
        mkdir(m_install.c_str(), 0700);
        // MakeArchive writes straight into these folders, so they must exist before a test builds
        // anything.
        mkdir(m_www.c_str(), 0700);
        mkdir(m_data.c_str(), 0700);
        GetInstallerState().installLocation = InstallerToBackslashes(m_install) + "\\";
        m_target = m_install + "/game.kvr";
    }
    void TearDown() override {
        // The handle is 0 when a test asked for no prepared target. Streaming is shut down last,
        // because this archive and those the state still holds may be streamed ones.
        if (m_handle != 0) {
            EXPECT_TRUE(KFileCloseArchive(m_handle));
        }
        CleanInstaller::TearDown();
        Tarnwell::Streaming::ShutdownStreaming();
    }

    static void MakeArchive(const std::string& path, const Files& files) {
        HKArchive a = 0;
        ASSERT_TRUE(KFileCreateArchiveAtPath(path.c_str(), 0, 0, &a, nullptr));
        for (const auto& f : files) {
            HKFile h = nullptr;
            // The entry is created with its exact length and then filled by a single write of that
            // length.
            ASSERT_TRUE(KFileCreateFile(a, f.first.c_str(), std::uint32_t(f.second.size()), 0, &h));
            ASSERT_TRUE(KFileWriteFile(h, f.second.data(), std::uint32_t(f.second.size())));
            KFileCloseUnwritten(h);
        }
        ASSERT_TRUE(KFileCloseArchive(a));
    }

    // The new archive served from www; the target a partial file of it with
    // only what the open reads (header and tables) fetched.
    // `alsoServed`: more streamed files (local path, name in www) for the manifest.
    void StreamNewArchive(const Files& files, bool prepareTarget = true,
                          const std::vector<std::string>& serverFlags = {},
                          const std::vector<std::pair<std::string, std::string>>& alsoServed = {}) {
        const std::string served = m_www + "/new.kvr";
        MakeArchive(served, files);
        struct stat st {};
        ASSERT_EQ(stat(served.c_str(), &st), 0);
        // The real size on disk goes into the manifest, the partial file and the operation's
        // "size" attribute, so all three agree.
        m_size = std::uint64_t(st.st_size);
        // The server has to run before the manifest is written, because its address with the
        // chosen port is part of the text.
        m_server = std::make_unique<RangeServer>(m_www, serverFlags);
        ASSERT_GT(m_server->Port(), 0);
        // The manifest has one server block, then one block per local file with its name on the
        // server and its size. It states no version, and the partial files are made with version
        // 0.
        std::string text = "server=s1\n\tlocation=" + m_server->Url("/") + "\nfile=" + m_target +
                           "\n\tname=new.kvr\n\tsize=" + std::to_string(m_size) + "\n";
        for (const auto& more : alsoServed) {
            // This overwrites st, which is harmless because m_size was taken from it earlier.
            ASSERT_EQ(stat((m_www + "/" + more.second).c_str(), &st), 0);
            text += "file=" + more.first + "\n\tname=" + more.second + "\n\tsize=" + std::to_string(st.st_size) + "\n";
        }
        InstallerTest::WriteText(m_manifest, text);
        Tarnwell::Streaming::SetTransportTimeout(10000);
        ASSERT_TRUE(Tarnwell::Streaming::InitializeStreaming(m_manifest.c_str(), m_data.c_str(), nullptr, nullptr));
        // Tests that run Execute stop here and lay down their own file, since preparing it is part
        // of what they check. m_handle then stays 0.
        if (!prepareTarget) return;
        ASSERT_TRUE(InstallerTest::MakeStreamedFile(m_target, m_size, 0));
        ASSERT_TRUE(KFileOpenArchive(m_target.c_str(), 0, 0x800, &m_handle));
    }

    // A local archive on channel 0 (the state closes it).
    HKArchive OpenLocal(const std::string& name, const Files& files, std::int32_t priority) {
        const std::string path = m_home.Dir().Path() + "/" + name;
        MakeArchive(path, files);
        HKArchive a = 0;
        EXPECT_TRUE(KFileOpenArchive(path.c_str(), priority, 0, &a));
        // The priority is given to the open and to the state alike, and the scan can choose the
        // copy builder by it.
        GetInstallerState().PushArchive(0, a, priority);
        return a;
    }

    std::unique_ptr<OpenRepackTarget> Operation(const char* kvrcopy = "", const char* conflict = "warn") {
        const std::string size = std::to_string(m_size);
        // Names and values alternate and a null ends the list. The strings behind the pointers are
        // locals and members that outlive the call to Create.
        const char* attributes[] = {"type",    "streamkvr", "container", m_target.c_str(), "size", size.c_str(),
                                    "kvrcopy", kvrcopy,     "conflict",  conflict,         nullptr};
        FileOperation* op = nullptr;
        EXPECT_FALSE(OpenRepackTarget::Create(op, attributes).IsError());
        // Create answers the base type. The cast is valid because OpenRepackTarget::Create made
        // the object, and the caller owns it from here.
        return std::unique_ptr<OpenRepackTarget>(static_cast<OpenRepackTarget*>(op));
    }

    // The execute phase over an empty file where the manifest names the
    // archive; nothing local, so no entry can be planned.
    void ExecuteInPlace(bool web) {
        StreamNewArchive({{"Data\\a.bin", Noise(1)}, {"Data\\b.bin", Noise(2)}}, false);
        // The manifest names the path, but the file is empty, so Execute has to make the partial
        // file itself.
        InstallerTest::WriteText(m_target, "");
        // Set before the operation is created and executed, which then carries the mode in
        // webInstall.
        if (web) GetInstallerProductData().Set("Web_Install", "1");
        std::unique_ptr<OpenRepackTarget> op = Operation();
        const InstallerStatus status = op->Execute();
        EXPECT_EQ(status.Code(), kSuccess) << status.Message();
        EXPECT_EQ(op->webInstall, web);
        // Web-install mode leaves the layout empty, while the normal run fills it. The plan is
        // empty in both, but in the normal run only because no local source exists.
        EXPECT_EQ(op->layout.empty(), web);
        EXPECT_TRUE(op->plan.empty());
        // The target is closed before the file is measured, so the length is the finished one.
        EXPECT_FALSE(CloseCurrentRepackTarget().IsError());
        struct stat st {};
        ASSERT_EQ(stat(m_target.c_str(), &st), 0);
        EXPECT_EQ(std::uint64_t(st.st_size), StreamedFileLength(m_size));
        // Only the header and the tables were fetched, never the inside of an entry.
        std::istringstream lines(m_server->Log());
        std::string method, path, range, rest;
        int requests = 0;
        while (lines >> method >> path >> range && std::getline(lines, rest)) {
            long long first = -1, last = -1;
            ASSERT_EQ(std::sscanf(range.c_str(), "bytes=%lld-%lld", &first, &last), 2) << range;
            // The first entry alone has 40000 bytes, so byte 20000 lies well inside it. Both ends
            // of an HTTP range are inclusive, so a request for bytes 0 to 20000 would count as
            // touching it.
            EXPECT_FALSE(first <= 20000 && 20000 <= last) << range;
            ++requests;
        }
        // Without this an empty log would skip the loop and the test would pass with nothing
        // checked.
        EXPECT_GT(requests, 0);
    }

    std::uint64_t OffsetOf(const std::string& name) {
        KVRFile f;
        EXPECT_TRUE(f.OpenByName(name.c_str(), m_handle).IsOk()) << name;
        // Layout and plan are both keyed by this offset. It is read from the target's own tables,
        // so m_handle must be open.
        return KFileGetFileOffset(f.GetHandle());
    }

    std::string m_install, m_target;
    // Declared before the paths below, because their initializers use it and members are
    // initialized in order of declaration.
    TestSupport::TempDir m_dir;
    std::string m_www = m_dir / "www";
    std::string m_data = m_dir / "data";
    std::string m_manifest = m_dir / "manifest.txt";
    // Destroyed after TearDown has shut streaming down, and before m_dir, so the server outlives
    // its clients and its folder outlives the server.
    std::unique_ptr<RangeServer> m_server;
    std::uint64_t m_size = 0;
    HKArchive m_handle = 0;
};

TEST_F(StreamedPlanning, EveryEntryGetsTheSourceItsBytesCanComeFrom) {
    // Each file meets another situation in the scan. The expected table further down lists them in
    // the same order.
    const Files fresh = {
        {"Data\\fetched.bin", Noise(1)}, {"Data\\same.bin", Noise(2)},      {"Data\\changed.bin", Noise(3)},
        {"Data\\patched.bin", Noise(4)}, {"Data\\whole.bin", Noise(5)},     {"Art\\t.lvl0", Noise(6, 20000)},
        {"Art\\t.dds", Noise(7)},        {"Data\\fallback.bin", Noise(10)}, {"Data\\tail.bin", Noise(8)},
    };
    StreamNewArchive(fresh);
    // changed.bin has the right name but other bytes, so it must not serve as a source. old.bin is
    // not in the new archive at all and matters only as the base of a patch.
    const HKArchive local = OpenLocal("local.kvr",
                                      {{"Data\\same.bin", Noise(2)},
                                       {"Data\\changed.bin", Noise(33)},
                                       {"Data\\old.bin", Noise(44)},
                                       {"Art\\t.dds", Noise(7)},
                                       {"Data\\fallback.bin", Noise(10)}},
                                      6001);
    const std::string patches = m_home.Dir().Path() + "/patches.kvr";
    // The patch contents are plain words, because the scan only plans and no patch is applied
    // here.
    MakeArchive(patches, {{"p.ptch", "delta"}, {"w.ptch", "whole"}});
    HKArchive patchArchive = 0;
    ASSERT_TRUE(KFileOpenArchive(patches.c_str(), 5000, 0, &patchArchive));
    GetInstallerState().AddPatchArchive(patchArchive);
    const std::string served = m_www + "/new.kvr";
    InstallerPatchEntry withBase;
    // The table is looked up by the digest of the new file. The base and the patch are each given
    // by name and digest, so old.bin has to be found in the local archive with just these bytes.
    withBase.key = DigestOf(served, "Data\\patched.bin");
    withBase.baseName = "Data\\old.bin";
    withBase.baseDigest = DigestOf(m_home.Dir().Path() + "/local.kvr", "Data\\old.bin");
    withBase.patchName = "p.ptch";
    withBase.patchDigest = DigestOf(patches, "p.ptch");
    GetInstallerState().GetInstallerPatchTable().Insert(withBase);
    // With no base named, the patch file alone yields the entry, which is why a different builder
    // and cost class are expected for it.
    InstallerPatchEntry alone;
    alone.key = DigestOf(served, "Data\\whole.bin");
    alone.patchName = "w.ptch";
    alone.patchDigest = DigestOf(patches, "w.ptch");
    GetInstallerState().GetInstallerPatchTable().Insert(alone);
    // A patch in no patch archive: the same file elsewhere still serves.
    InstallerPatchEntry absent;
    absent.key = DigestOf(served, "Data\\fallback.bin");
    // No archive holds this patch, so the lookup by key succeeds and the patch itself is not
    // found. The scan has to go on to the equal file in the local archive.
    absent.patchName = "gone.ptch";
    GetInstallerState().GetInstallerPatchTable().Insert(absent);
    GetInstallerProductData().Set("EnableRedMipExtraction", "1");
    std::string bytes;
    // Reading the entry through the streamed handle brings its bytes into the partial file. The
    // scan then finds them present: the entry is LayoutPlanned but gets no plan record.
    ASSERT_TRUE(ReadArchiveFile("Data\\fetched.bin", m_handle, bytes).IsOk());

    std::unique_ptr<OpenRepackTarget> op = Operation();
    ASSERT_EQ(op->ScanArchiveLayout(m_handle).Code(), kSuccess);

    struct Expected {
        const char* name;
        std::int32_t kind;
        ChainBuilder builder;  // null: no plan record
        std::int32_t costClass;
        HKArchive source;
        std::vector<std::string> inputs;
        // Parallel to the inputs. For patched.bin the base old.bin is on channel 1 and the patch
        // p.ptch on channel 0.
        std::vector<std::uint16_t> channels;
    } expected[] = {
        {"Data\\fetched.bin", LayoutPlanned, nullptr, 0, 0, {}, {}},
        {"Data\\same.bin", LayoutPlanned, &BuildCopyChain, kCostRecompress, local, {"Data\\same.bin"}, {0}},
        {"Data\\changed.bin", LayoutUnplanned, nullptr, 0, 0, {}, {}},
        {"Data\\patched.bin",
         LayoutPlanned,
         &BuildPatchChain,
         kCostRecompress,
         local,
         {"Data\\old.bin", "p.ptch"},
         {1, 0}},
        {"Data\\whole.bin", LayoutPlanned, &BuildCopyPatchChain, kCostPatchOnly, patchArchive, {"w.ptch"}, {0}},
        {"Art\\t.lvl0", LayoutPlanned, &BuildRedMipChain, kCostRedMip, local, {"Art\\t.dds"}, {0}},
        {"Art\\t.dds", LayoutPlanned, &BuildCopyChain, kCostRecompress, local, {"Art\\t.dds"}, {0}},
        {"Data\\fallback.bin", LayoutPlanned, &BuildCopyChain, kCostRecompress, local, {"Data\\fallback.bin"}, {0}},
        {"Data\\tail.bin", LayoutUnplanned, nullptr, 0, 0, {}, {}},
    };
    // Gathered over the entries: planned sums the lengths of those of kind LayoutPlanned, and end
    // becomes the furthest byte that any entry reaches.
    std::uint64_t planned = 0, end = 0;
    for (const Expected& e : expected) {
        SCOPED_TRACE(e.name);
        const std::uint64_t offset = OffsetOf(e.name);
        ASSERT_EQ(op->layout.count(offset), 1u);
        const LayoutEntry& entry = op->layout.at(offset);
        EXPECT_EQ(entry.layoutKind, e.kind);
        KVRFile f;
        ASSERT_TRUE(f.OpenByName(e.name, m_handle).IsOk());
        // No chunk digest list is loaded here, so the length in the layout is the stored size with
        // nothing added.
        EXPECT_EQ(entry.layoutLength, std::uint64_t(KFileGetCompressedSize(f.GetHandle())));
        if (e.kind == LayoutPlanned) planned += entry.layoutLength;
        end = std::max(end, offset + entry.layoutLength);
        auto record = op->plan.find(offset);
        // A missing record is right for an entry left to streaming and also for fetched.bin, whose
        // bytes are there already.
        if (e.builder == nullptr) {
            EXPECT_EQ(record, op->plan.end());
            continue;
        }
        ASSERT_NE(record, op->plan.end());
        const PlanRecord& r = record->second;
        EXPECT_EQ(r.planBuilder, e.builder);
        EXPECT_EQ(r.planCostClass, e.costClass);
        // For a patch with a base this is the archive holding the base. For w.ptch, which has
        // none, it is the patch archive itself.
        EXPECT_EQ(r.planSourceArchive, e.source);
        EXPECT_EQ(r.planName, e.name);
        EXPECT_EQ(r.planMD5, f.GetMD5());
        EXPECT_EQ(r.planStoredSize, entry.layoutLength);
        EXPECT_EQ(r.planInputs, e.inputs);
        EXPECT_EQ(r.planChannels, e.channels);
    }
    // fetched.bin counts here as well, although it has no record: its kind decides, not the plan.
    EXPECT_EQ(op->plannedStoredBytes, planned);
    // Nine entries less fetched.bin, changed.bin and tail.bin, the three without a builder.
    EXPECT_EQ(op->plan.size(), 6u);
    // The boundaries: behind the last entry and behind the header.
    ASSERT_EQ(op->layout.count(end), 1u);
    EXPECT_EQ(op->layout.at(end).layoutKind, LayoutBoundary);
    EXPECT_EQ(op->layout.count(KFileGetHeaderSize(m_handle)), 1u);
}

// The same file in another local archive: the copy builder follows the
// "kvrcopy" choice and the archive's priority; a second scan of the same
// archive in the run skips what the first planned.
TEST_F(StreamedPlanning, TheCopyFollowsKvrcopyAndPriorityAndPlansAnEntryOnce) {
    StreamNewArchive({{"Data\\head.bin", Noise(9)}, {"Data\\same.bin", Noise(2)}, {"Data\\tail.bin", Noise(8)}});
    // "true" and "TRUE" choose the raw copy alike. With the same choice at priority 4000 the copy
    // takes the migration builder and the cost class of a recompressing copy.
    struct Case {
        const char* kvrcopy;
        std::int32_t priority;
        ChainBuilder builder;
        std::int32_t costClass;
    } cases[] = {
        {"true", 7000, &BuildKVRCopyChain, kCostRawCopy},
        {"TRUE", 7000, &BuildKVRCopyChain, kCostRawCopy},
        {"", 7000, &BuildCopyChain, kCostRecompress},
        {"true", 4000, &BuildMigrationCopyChain, kCostRecompress},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.kvrcopy) + " " + std::to_string(c.priority));
        // Entries planned by an earlier scan are marked for the rest of the run. Without this, the
        // second case would find same.bin already taken.
        InstallerClearEntryMarks();
        const HKArchive local =
            OpenLocal("local" + std::to_string(n++) + ".kvr", {{"Data\\same.bin", Noise(2)}}, c.priority);
        std::unique_ptr<OpenRepackTarget> op = Operation(c.kvrcopy);
        ASSERT_EQ(op->ScanArchiveLayout(m_handle).Code(), kSuccess);
        const std::uint64_t offset = OffsetOf("Data\\same.bin");
        ASSERT_EQ(op->plan.count(offset), 1u);
        EXPECT_EQ(op->plan.at(offset).planBuilder, c.builder);
        EXPECT_EQ(op->plan.at(offset).planCostClass, c.costClass);
        EXPECT_EQ(op->plan.at(offset).planSourceArchive, local);
        // The copy has one input, so there is one hint.
        ASSERT_EQ(op->plan.at(offset).planBlockHints.size(), 1u);

        std::unique_ptr<OpenRepackTarget> again = Operation(c.kvrcopy);
        ASSERT_EQ(again->ScanArchiveLayout(m_handle).Code(), kSuccess);
        // The marks are deliberately left from the first scan. An entry already taken is missing
        // from the second layout altogether, not just from its plan.
        EXPECT_EQ(again->layout.count(offset), 0u);
        EXPECT_TRUE(again->plan.empty());
        // Takes the local archive out again, so that the next case finds its own one as the only
        // source.
        ASSERT_FALSE(GetInstallerState().PopArchive().IsError());
    }
}

// The same file in a streamed archive whose bytes are present: a source,
// unless the archive is an update archive, whose files the streaming layer
// serves.
TEST_F(StreamedPlanning, AStreamedUpdateArchiveIsNoLocalSource) {
    struct Case {
        const char* name;
        bool planned;
    } cases[] = {{"game-Update-2.kvr", false}, {"older.kvr", true}};
    std::vector<std::pair<std::string, std::string>> served;
    for (const Case& c : cases) {
        // These have to be in the server's folder before StreamNewArchive runs, which measures
        // them for the manifest.
        MakeArchive(m_www + "/" + c.name, {{"Data\\same.bin", Noise(2)}});
        served.emplace_back(m_install + "/" + c.name, c.name);
    }
    StreamNewArchive({{"Data\\head.bin", Noise(9)}, {"Data\\same.bin", Noise(2)}, {"Data\\tail.bin", Noise(8)}}, true,
                     {}, served);
    const std::uint64_t offset = OffsetOf("Data\\same.bin");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        InstallerClearEntryMarks();
        const std::string path = m_install + "/" + c.name;
        struct stat st {};
        ASSERT_EQ(stat((m_www + "/" + c.name).c_str(), &st), 0);
        // The local side starts as an empty partial file of the served archive's size.
        ASSERT_TRUE(InstallerTest::MakeStreamedFile(path, std::uint64_t(st.st_size), 0));
        HKArchive local = 0;
        ASSERT_TRUE(KFileOpenArchive(path.c_str(), 7000, 0x800, &local));
        GetInstallerState().PushArchive(0, local, 7000);
        std::string bytes;
        // Brings the entry's bytes in. Both archives could then serve them, so the differing
        // result comes from the archive's name and not from missing data.
        ASSERT_TRUE(ReadArchiveFile("Data\\same.bin", local, bytes).IsOk());
        std::unique_ptr<OpenRepackTarget> op = Operation();
        ASSERT_EQ(op->ScanArchiveLayout(m_handle).Code(), kSuccess);
        EXPECT_EQ(op->plan.count(offset), c.planned ? 1u : 0u);
        ASSERT_FALSE(GetInstallerState().PopArchive().IsError());
    }
}

// A digest list "<name>-md5.lst": 12-byte head (records, digests), then per
// record its data offset, a spare word, the count and the digests.
std::string DigestList(std::uint32_t offset, std::uint32_t count) {
    // With a count of 1 this is 12 + 12 + 16 = 40 bytes, with 2 it is 56. Words that are not set
    // below stay zero, the digests too, since the test uses only their number.
    std::string out(12 + 12 + 16 * count, '\0');
    auto put = [&out](std::size_t at, std::uint32_t v) {
        // Written byte by byte with the lowest first, so the layout does not depend on the
        // machine.
        for (int i = 0; i < 4; ++i) out[at + i] = char(v >> (8 * i));
    };
    put(4, 1);
    put(8, count);
    put(12, offset);
    put(20, count);
    return out;
}

// The list is the member named after the target file without its last
// extension; its digests count into the entry's length.
TEST_F(StreamedPlanning, TheChunkDigestListIsNamedAfterTheFileAndLengthensEntries) {
    // The lists have to name the offset of b.bin, which is known only once an archive exists. They
    // start with offset 0, and a probe archive shows where b.bin lands.
    Files files = {{"Data\\a.bin", Noise(1)},
                   {"Data\\b.bin", Noise(2)},
                   {"game-md5.lst", DigestList(0, 1)},
                   {"game.v2-md5.lst", DigestList(0, 2)}};
    MakeArchive(m_dir / "probe.kvr", files);
    HKArchive probe = 0;
    ASSERT_TRUE(KFileOpenArchive((m_dir / "probe.kvr").c_str(), 0, 0, &probe));
    KVRFile b;
    ASSERT_TRUE(b.OpenByName("Data\\b.bin", probe).IsOk());
    const std::uint32_t offset = std::uint32_t(KFileGetFileOffset(b.GetHandle()));
    b.Close();
    EXPECT_TRUE(KFileCloseArchive(probe));
    // Only the offset in the lists changes and not their length, so b.bin stays where the probe
    // had it.
    files[2].second = DigestList(offset, 1);
    files[3].second = DigestList(offset, 2);
    StreamNewArchive(files);
    // Guards that assumption. If the offset had moved, the lists would name no entry and the
    // lengths below would fail for a misleading reason.
    ASSERT_EQ(OffsetOf("Data\\b.bin"), offset);
    struct Case {
        const char* path;
        // "/x/game.v2.kvr" loses only ".kvr" and finds the list of "game.v2" with two digests, 2 *
        // 16 = 32 bytes. "/x/other.kvr" has no list, and as it follows a loaded one, its 0 also
        // shows that the old list is dropped without an error.
        std::uint32_t bytes;
    } cases[] = {{"/x/game.kvr", 16}, {"/x/game", 16}, {"/x/game.v2.kvr", 32}, {"/x/other.kvr", 0}};
    std::unique_ptr<OpenRepackTarget> op = Operation();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        ASSERT_EQ(op->LoadChunkMD5List(m_handle, c.path).Code(), kSuccess);
        EXPECT_EQ(GetInterleavedMD5Size(offset), c.bytes);
    }
    // Loaded again because the last case left no list, and the scan uses whichever is current.
    ASSERT_EQ(op->LoadChunkMD5List(m_handle, m_target).Code(), kSuccess);
    ASSERT_EQ(op->ScanArchiveLayout(m_handle).Code(), kSuccess);
    // The list names b.bin with one digest, so 16 bytes come on top of its 40000. a.bin is not in
    // the list and keeps its plain length.
    EXPECT_EQ(op->layout.at(offset).layoutLength, 40000u + 16u);
    EXPECT_EQ(op->layout.at(OffsetOf("Data\\a.bin")).layoutLength, 40000u);
}

// The empty file becomes the partial file at full size with the tables
// fetched; web-install mode stops there, otherwise the layout is built.
TEST_F(StreamedPlanning, InWebInstallModeTheArchiveIsOnlyPrepared) { ExecuteInPlace(true); }
// No local archive is open here, so the layout still lists the entries but leaves them all to be
// streamed.
TEST_F(StreamedPlanning, OutsideWebInstallModeTheLayoutIsBuilt) { ExecuteInPlace(false); }

// A server that refuses the archive: every one of the ten fetches fails as
// a transfer failure, and the run's status says so.
TEST_F(StreamedPlanning, ARefusedTableFetchFailsAfterTenTries) {
    // The server runs and answers, but reports this one path as not found, so the failure is a
    // refusal and not a lost connection.
    StreamNewArchive({{"Data\\a.bin", Noise(1)}}, false, {"--not-found", "/new.kvr"});
    InstallerTest::WriteText(m_target, "");
    std::unique_ptr<OpenRepackTarget> op = Operation();
    const InstallerStatus status = op->Execute();
    EXPECT_EQ(status.Code(), kError);
    EXPECT_NE(status.Message().find("(OpenRepackTarget::Execute)"), std::string::npos) << status.Message();
    EXPECT_EQ(status.DetailCode(), 109);
    EXPECT_TRUE(op->layout.empty());
    const std::string log = m_server->Log();
    // The server logs one line per request, so ten lines or more show that the fetch was repeated
    // and not given up at once.
    EXPECT_GE(std::count(log.begin(), log.end(), '\n'), 10);
    // The failed Execute leaves the target open. Closing it must still work and add no error of
    // its own.
    EXPECT_TRUE(CloseCurrentRepackTarget().IsOk());
}

// An upgrade fills a working file beside the old archive, which stays as it
// was until the commit; the working file stands in the manifest only while
// the target is open, and the manifest keeps the archive's own item.
TEST_F(StreamedPlanning, AnUpgradeFillsAWorkingFileBesideTheOldOne) {
    StreamNewArchive({{"Data\\a.bin", Noise(1)}, {"Data\\b.bin", Noise(2)}}, false);
    // Plain text and no archive, so any write to the old file would show up in the comparison at
    // the end.
    InstallerTest::WriteText(m_target, "the old archive");
    GetConditions().Set("UpgradeInstall", true);
    // The working path belongs to a pass. The same number is handed to GetWorkingPath below.
    GetInstallerState().passNumber = 1;
    std::unique_ptr<OpenRepackTarget> op = Operation("", "replace");
    // The conflict check runs first and registers the file to be replaced. Its target is closed
    // before CreateAllObjects, and only then does Execute open the target for filling.
    ASSERT_FALSE(op->ConflictCheck().IsError());
    ASSERT_FALSE(CloseCurrentRepackTarget().IsError());
    StatusList created;
    ASSERT_TRUE(GetConflictManager().CreateAllObjects(created));
    const std::string working = InstallerToSlashes(GetConflictManager().GetWorkingPath(1, m_target));
    ASSERT_NE(working, m_target);

    const InstallerStatus status = op->Execute();
    EXPECT_EQ(status.Code(), kSuccess) << status.Message();
    EXPECT_FALSE(op->layout.empty());
    Tarnwell::Streaming::Manifests::ManifestSet* set = Tarnwell::Streaming::Manifests::GetManifestSet();
    EXPECT_NE(set->FindFile(Tarnwell::Inode::GetInode(Tarnwell::String::ToCoreString(working.c_str()))), nullptr);
    ASSERT_FALSE(CloseCurrentRepackTarget().IsError());
    // Closing the target takes the working file's item out of the manifest, while the item for the
    // final path has to survive, as the next line checks.
    EXPECT_EQ(set->FindFile(Tarnwell::Inode::GetInode(Tarnwell::String::ToCoreString(working.c_str()))), nullptr);
    EXPECT_NE(set->FindFile(Tarnwell::Inode::GetInode(Tarnwell::String::ToCoreString(m_target.c_str()))), nullptr);
    EXPECT_EQ(InstallerTest::ReadText(m_target), "the old archive");
    struct stat st {};
    ASSERT_EQ(stat(working.c_str(), &st), 0);
    EXPECT_EQ(std::uint64_t(st.st_size), StreamedFileLength(m_size));
    // Read through the streaming layer, the file is as long as the archive.
    EXPECT_EQ(GetInstallerState().installedBytes, m_size);
}

// What one run took over is that run's: the long-lived Agent's next run of
// the same list plans the entry again.
TEST_F(StreamedPlanning, TheNextRunPlansAgainWhatAnEarlierRunTookOver) {
    StreamNewArchive({{"Data\\head.bin", Noise(9)}, {"Data\\same.bin", Noise(2)}, {"Data\\tail.bin", Noise(8)}});
    const std::uint64_t offset = OffsetOf("Data\\same.bin");
    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE(run);
        // This has to drop the entry marks by itself, and so the test does not call
        // InstallerClearEntryMarks. The install location is set again after it because the reset
        // covers the state, while m_handle belongs to the fixture and stays open across both runs.
        ResetInstallerObjects();
        GetInstallerState().installLocation = InstallerToBackslashes(m_install) + "\\";
        OpenLocal("local" + std::to_string(run) + ".kvr", {{"Data\\same.bin", Noise(2)}}, 6001);
        std::unique_ptr<OpenRepackTarget> op = Operation();
        ASSERT_EQ(op->ScanArchiveLayout(m_handle).Code(), kSuccess);
        EXPECT_EQ(op->plan.count(offset), 1u);
    }
}

TEST_F(StreamedPlanning, AStopEndsTheScanWithoutBoundaries) {
    StreamNewArchive({{"Data\\a.bin", Noise(1)}, {"Data\\b.bin", Noise(2)}});
    GetInstallerEngine().RequestStop();
    std::unique_ptr<OpenRepackTarget> op = Operation();
    // A stop is not reported as an error. The layout stays empty, so an Ok from a scan does not
    // prove that a layout was built.
    EXPECT_EQ(op->ScanArchiveLayout(m_handle).Code(), kSuccess);
    EXPECT_TRUE(op->layout.empty());
}

// Noise(6) has nothing to do with the bytes of the texture, so the plan for the mip does not come
// from comparing contents: the scan pairs t.lvl0 with the local t.dds, and the extraction itself
// is not run.
TEST_F(StreamedPlanning, AMipIsTakenFromALocalTextureOnlyWhenExtractionIsOn) {
    StreamNewArchive({{"Art\\t.lvl0", Noise(6)}, {"Art\\t.dds", Noise(7)}, {"Data\\tail.bin", Noise(8)}});
    OpenLocal("local.kvr", {{"Art\\t.dds", Noise(7)}}, 6001);
    for (const char* value : {"0", "1"}) {
        SCOPED_TRACE(value);
        // Both rounds scan the same archive, so what the first one marked has to be forgotten.
        InstallerClearEntryMarks();
        GetInstallerProductData().Set("EnableRedMipExtraction", value);
        std::unique_ptr<OpenRepackTarget> op = Operation();
        ASSERT_EQ(op->ScanArchiveLayout(m_handle).Code(), kSuccess);
        const std::uint64_t offset = OffsetOf("Art\\t.lvl0");
        const bool on = value[0] == '1';
        // With the setting at "0" the mip is left to streaming even though the texture it could
        // come from is at hand.
        EXPECT_EQ(op->layout.at(offset).layoutKind, on ? LayoutPlanned : LayoutUnplanned);
        EXPECT_EQ(op->plan.count(offset), on ? 1u : 0u);
    }
}

}  // namespace
