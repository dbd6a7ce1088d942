// Copy chains from archives written by the reference tool into a file
// target: stored and packed sources, the 20 MiB job size limit, a missing
// source, and the status of a failing job.
#include <gtest/gtest.h>

#include <fstream>

#include "Agent/Installer/Pipeline/JobData.h"
#include "Agent/Installer/Pipeline/JobsTestSupport.h"
#include "Agent/Installer/State/InstallerState.h"
#include "Agent/Installer/Tables/InstallerObjects.h"
#include "Agent/Installer/Tables/ProductTables.h"

namespace {

using namespace Agent::Installer;
using KvrrefFixture::Bytes;
using KvrrefFixture::Content;

// Large contents made quickly: a noisy block repeated with a running byte.
Bytes Large(std::size_t n, std::uint32_t seed) {
    // One 64 KiB noisy block is built once and copied until n bytes are filled, so a content of 20
    // MiB costs a single call to Content.
    Bytes block = Content(65536, seed);
    Bytes out(n);
    for (std::size_t at = 0; at < n; at += block.size()) {
        // The last copy is cut to what remains: for n = 65537 the second piece is 1 byte. With n =
        // 0 the loop never runs and the result is empty.
        std::size_t piece = std::min(block.size(), n - at);
        std::memcpy(out.data() + at, block.data(), piece);
        // The first byte of each block is its index modulo 256, so the block at 131072 starts with
        // 2. Without it whole blocks would be equal, and pieces written in the wrong order could
        // still compare equal.
        out[at] = std::uint8_t(at >> 16);
    }
    return out;
}

// Each test builds chains against the fixture's file target, drains the engine, and only then
// compares the working files, since building alone just queues jobs.
class CopyChains : public InstallerTest::ChainFixture {
protected:
    Bytes Installed(const std::string& name) { return InstallerTest::ReadBytes(Working(name)); }
    // Queue lengths of the read and write pools right after a build.
    std::pair<std::size_t, std::size_t> Queued() {
        // Only jobs that are ready to start are counted. A write job that still waits for the
        // output of its read job appears in neither number.
        return {m_controller.GetQueuedCount(m_controller.ReadPool()),
                m_controller.GetQueuedCount(m_controller.WritePool())};
    }
};

TEST_F(CopyChains, PackedAndStoredFilesArriveByteForByte) {
    const std::vector<InstallerTest::SourceFile> files = {
        {"Data\\packed.bin", Content(300000, 1), true},
        {"Data\\stored.bin", Content(70000, 2), false},
        {"Data\\empty.bin", Bytes(), true},
    };
    HKArchive a = MakeArchive(m_root + "/../src.kvr", files);
    ASSERT_NE(a, 0u);
    // Prepare makes the names known to the target before any chain writes them. A destination that
    // was not prepared fails at its write, as the never-registered case below shows.
    ASSERT_TRUE(Prepare(*m_target, {"packed.bin", "stored.bin", "empty.bin"}));
    for (const auto& f : files) {
        // The five characters of "Data\" are dropped, so "Data\packed.bin" in the archive becomes
        // "packed.bin" in the install folder.
        std::string dest = f.name.substr(5);
        InstallerStatus s = BuildCopyChain(a, 0, m_controller, Source(f.name), Destination(dest), RepackJobInfo());
        ASSERT_TRUE(s.IsOk()) << s.Message();
    }
    // The drain runs what the loop queued and folds the job statuses into one result, so the
    // working files can be read only after it.
    InstallerStatus drained = GetInstallerEngine().DrainJobs(false);
    ASSERT_TRUE(drained.IsOk()) << drained.Message();
    for (const auto& f : files) EXPECT_EQ(Installed(f.name.substr(5)), f.bytes) << f.name;
}

// Into a plain file target, a file above one piece streams: the pieces
// (packed and stored, the last one short, above the job size limit too)
// arrive in order, byte for byte, and a working file that held more ends
// with the data, as the write job leaves it.
TEST_F(CopyChains, AFileAboveOnePieceStreamsThroughOnePassThroughJob) {
    const std::uint32_t limit = GetInstallerState().jobSizeLimit;
    // 20 * 1024 * 1024 = 20971520. The sizes below are chosen around this default, so the test
    // stops here if another limit is in force.
    ASSERT_EQ(limit, 20971520u);
    // The sizes sit on the edges: "at" is exactly one large buffer and still takes a read job,
    // "above" is one byte more and streams, "stored" ends in a short tail of 4097 bytes, and
    // "large" is one byte over the job size limit.
    const std::vector<InstallerTest::SourceFile> files = {
        {"at", Large(kLargeBuffer, 3), true},
        {"above", Large(kLargeBuffer + 1, 4), true},
        {"stored", Large(5 * kLargeBuffer + 4097, 5), false},
        {"large", Large(limit + 1, 6), true},
    };
    HKArchive a = MakeArchive(m_root + "/../big.kvr", files);
    ASSERT_NE(a, 0u);
    ASSERT_TRUE(Prepare(*m_target, {"at", "above", "stored", "large"}));
    // The old file holds three large buffers and the new data only one and a byte, so a stream
    // that did not cut the file to its own length would leave 0x5a bytes behind and fail the
    // comparison.
    KvrrefFixture::WriteFile(Working("above"), Bytes(3 * kLargeBuffer, 0x5a));
    ASSERT_TRUE(BuildCopyChain(a, 0, m_controller, Source("at"), Destination("at"), RepackJobInfo()).IsOk());
    EXPECT_EQ(Queued(), std::make_pair(std::size_t(1), std::size_t(0))) << "a read job first";
    for (std::size_t i = 1; i < files.size(); ++i) {
        const std::string& name = files[i].name;
        ASSERT_TRUE(BuildCopyChain(a, 0, m_controller, Source(name), Destination(name), RepackJobInfo()).IsOk());
        // The read queue keeps the one job of "at", because nothing has been drained yet, while
        // every streamed file adds one job to the write queue: 1, 2, then 3.
        EXPECT_EQ(Queued(), std::make_pair(std::size_t(1), i)) << name << ": one pass-through job on the writer";
    }
    ASSERT_TRUE(GetInstallerEngine().DrainJobs(false).IsOk());
    // The comparison is made outside the macro, so a mismatch prints the file name and not
    // megabytes of bytes.
    for (const auto& f : files) EXPECT_TRUE(Installed(f.name) == f.bytes) << f.name;
}

// A streamed file below the job size limit fails as its read job would have,
// and leaves no partial file to commit (inside a nonfatal block the file it
// replaces stays).
TEST_F(CopyChains, ACorruptPieceFailsTheStreamAsTheReadWouldHave) {
    const std::string path = m_root + "/../corrupt.kvr";
    HKArchive a = MakeArchive(path, {{"c", Content(3 * kLargeBuffer + 5, 8), true}});
    ASSERT_NE(a, 0u);
    {
        // Opening for both input and output keeps the existing content, where output alone would
        // truncate it. Starting at the end makes tellp give the archive size. The block's end
        // closes the stream, so the noise is in the file before the chain reads it.
        std::fstream archive(path, std::ios::in | std::ios::out | std::ios::binary | std::ios::ate);
        const std::streamoff size = archive.tellp();
        // The archive has a single large member, so its middle lies within that member's data. The
        // 256 bytes overwrite in place and leave the archive size unchanged.
        archive.seekp(size / 2);
        const std::string noise(256, '\x5a');
        archive.write(noise.data(), std::streamsize(noise.size()));
    }
    ASSERT_TRUE(Prepare(*m_target, {"c", "d"}));
    ASSERT_TRUE(BuildCopyChain(a, 0, m_controller, Source("c"), Destination("c"), RepackJobInfo()).IsOk());
    InstallerStatus drained = GetInstallerEngine().DrainJobs(false);
    EXPECT_EQ(drained.Code(), kError);
    EXPECT_EQ(drained.DetailCode(), kDetailOpen);
    // The failure is reported under the read job's name although the file is streamed, so a caller
    // sees the same message whichever way the file was copied.
    EXPECT_NE(drained.Message().find("(ReadJob::Execute)"), std::string::npos) << drained.Message();
    // ReadBytes gives an empty result for a missing file and for one of zero length, so this
    // accepts either, but no byte of the pieces that were read before the bad one.
    EXPECT_TRUE(Installed("c").empty()) << "no partial file";

    // The block is closed again before the drain. The chain's jobs took the nonfatal mark when
    // they were built, so the same damage now gives kMessage instead of kError.
    GetInstallerState().BeginNonfatal();
    ASSERT_TRUE(BuildCopyChain(a, 0, m_controller, Source("c"), Destination("d"), RepackJobInfo()).IsOk());
    GetInstallerState().EndNonfatal();
    EXPECT_EQ(GetInstallerEngine().DrainJobs(false).Code(), kMessage);
    EXPECT_TRUE(Installed("d").empty()) << "no partial file";
}

TEST_F(CopyChains, AFileAboveTheJobSizeLimitWhoseReadFailsLeavesNoPartialFile) {
    const std::string path = m_root + "/../corrupt-large.kvr";
    HKArchive a = MakeArchive(path, {{"c", Content(3 * kLargeBuffer + 5, 9), true}});
    ASSERT_NE(a, 0u);
    {
        std::fstream archive(path, std::ios::in | std::ios::out | std::ios::binary | std::ios::ate);
        archive.seekp(archive.tellp() / 2);
        const std::string noise(256, '\x5a');
        archive.write(noise.data(), std::streamsize(noise.size()));
    }
    GetInstallerProductData().Set("SizeLimitForJob", "0");
    // SetUp has already begun the jobs with the default limit. Beginning them again after the
    // property is set is what carries the value 0 into jobSizeLimit.
    BeginJobsForExecute();
    ASSERT_TRUE(Prepare(*m_target, {"c"}));
    ASSERT_TRUE(BuildCopyChain(a, 0, m_controller, Source("c"), Destination("c"), RepackJobInfo()).IsOk());
    EXPECT_EQ(GetInstallerEngine().DrainJobs(false).Code(), kError);
    EXPECT_TRUE(Installed("c").empty()) << "no partial file";
    // The limit lives in the global installer state and not in the fixture, so the test puts the
    // default back itself.
    GetInstallerState().jobSizeLimit = InstallerState::kDefaultJobSizeLimit;
}

TEST_F(CopyChains, ASizeLimitOfZeroSendsEveryFileThroughThePassThroughJob) {
    GetInstallerProductData().Set("SizeLimitForJob", "0");
    BeginJobsForExecute();
    EXPECT_EQ(GetInstallerState().jobSizeLimit, 0u);
    HKArchive a = MakeArchive(m_root + "/../small.kvr", {{"s", Content(10, 5), true}});
    ASSERT_TRUE(Prepare(*m_target, {"s"}));
    ASSERT_TRUE(BuildCopyChain(a, 0, m_controller, Source("s"), Destination("s"), RepackJobInfo()).IsOk());
    // Even 10 bytes exceed a limit of 0, so no read job is queued and the single job waits on the
    // write pool.
    EXPECT_EQ(Queued(), std::make_pair(std::size_t(0), std::size_t(1)));
    ASSERT_TRUE(GetInstallerEngine().DrainJobs(false).IsOk());
    EXPECT_EQ(Installed("s"), Content(10, 5));
    GetInstallerState().jobSizeLimit = InstallerState::kDefaultJobSizeLimit;
}

TEST_F(CopyChains, AMissingSourceReturnsTheOpenFailureAndSubmitsNothing) {
    HKArchive a = MakeArchive(m_root + "/../one.kvr", {{"here", Content(10, 6), true}});
    // The source is opened while the chain is built, so the failure comes back from the build call
    // itself and no drain is needed to see it. The destination is never reached and needs no
    // Prepare.
    InstallerStatus s = BuildCopyChain(a, 0, m_controller, Source("gone"), Destination("gone"), RepackJobInfo());
    EXPECT_EQ(s.Code(), kError);
    EXPECT_EQ(s.DetailCode(), kDetailOpen);
    EXPECT_NE(s.Message().find("(KVRFile::OpenFromArchive)"), std::string::npos);
    EXPECT_EQ(Queued(), std::make_pair(std::size_t(0), std::size_t(0)));
}

TEST_F(CopyChains, AWriteIntoAFileTheLedgerDoesNotKnowFailsWithItsStatus) {
    HKArchive a = MakeArchive(m_root + "/../w.kvr", {{"x", Content(10, 7), true}});
    RepackJobInfo info;
    info.line = 42;
    // Building succeeds because the destination is looked up only when the write runs. The failure
    // therefore shows up in the drain and not here.
    ASSERT_TRUE(BuildCopyChain(a, 0, m_controller, Source("x"), Destination("never-registered"), info).IsOk());
    InstallerStatus s = GetInstallerEngine().DrainJobs(false);
    EXPECT_EQ(s.Code(), kError);
    EXPECT_EQ(s.DetailCode(), kDetailOpen);
}

TEST_F(CopyChains, ARawCopyIntoAPlainTargetFallsBackToTheFullChain) {
    HKArchive a = MakeArchive(m_root + "/../k.kvr", {{"k", Content(5000, 8), true}});
    ASSERT_TRUE(Prepare(*m_target, {"k"}));
    ASSERT_TRUE(BuildKVRCopyChain(a, 0, m_controller, Source("k"), Destination("k"), RepackJobInfo()).IsOk());
    ASSERT_TRUE(GetInstallerEngine().DrainJobs(false).IsOk());
    // The raw builder would pass packed data along, but a plain file must hold the 5000 unpacked
    // bytes, so equality here shows that the data was unpacked on the way.
    EXPECT_EQ(Installed("k"), Content(5000, 8));
}

}  // namespace
