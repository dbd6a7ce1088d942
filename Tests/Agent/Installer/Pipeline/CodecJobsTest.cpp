// The compute jobs on memory: a compressor packs plain bytes into the job's
// output (which carries the compressor), the packed bytes unpack to the
// plain ones again, a failing pack is reported by the job's rule, and a
// block-entry job hands on the very buffer it got.
#include <gtest/gtest.h>

#include <cstring>

#include "Agent/Installer/InstallerTestSupport.h"
#include "Agent/Installer/Pipeline/CodecJobs.h"
#include "Agent/Installer/Pipeline/JobData.h"
#include "Agent/Installer/State/InstallerState.h"
#include "Packages/Kivra/KvrrefFixture.h"
#include "Source/Packages/Kivra/IO/Stream.h"
#include "Source/Packages/Kivra/Write/KFileWrite.h"

namespace {

using namespace Agent::Installer;
using Tarnwell::Jobs::RefPtr;

class CodecJobs : public InstallerTest::CleanInstaller {
protected:
    void SetUp() override {
        // The base set-up comes first because the archive is made in the home folder it provides.
        // TearDown goes the other way round and closes the archive before the base cleans up.
        CleanInstaller::SetUp();
        std::string path = m_home.Dir().Path() + "/target.kvr";
        ASSERT_TRUE(KFileCreateArchiveAtPath(path.c_str(), 0, 0, &m_archive, nullptr));
    }
    void TearDown() override {
        // The test body's locals are gone by now, so the jobs and the streams they held were
        // released before their archive closes.
        EXPECT_TRUE(KFileCloseArchive(m_archive));
        CleanInstaller::TearDown();
    }
    RefPtr<ByteBuffer> Buffer(const KvrrefFixture::Bytes& bytes) {
        RefPtr<ByteBuffer> b(new ByteBuffer(std::uint32_t(bytes.size())));
        // Skipped for empty input, whose data pointer may be null and must not go to memcpy.
        if (!bytes.empty()) std::memcpy(b->data, bytes.data(), bytes.size());
        return b;
    }
    HKArchive m_archive = 0;
};

TEST_F(CodecJobs, ACompressorPacksIntoTheOutputWhichUnpacksAgain) {
    const KvrrefFixture::Bytes plain = KvrrefFixture::Content(100000, 9);
    RefPtr<HKFileJobData> compressor(new HKFileJobData);
    HKFile stream = nullptr;
    ASSERT_TRUE(KFileOpenKivraCompressor(m_archive, kCreateCompressed, &stream));
    // Hands the stream to the job data, so the test does not close it itself, unlike the reader
    // further down.
    compressor->Adopt(stream);
    RefPtr<CompressJob> job(new CompressJob(1));
    // Input 0 is the stream and input 1 the bytes; the block-entry job uses the same order.
    job->SetInput(0, compressor.get());
    // The RefPtr from Buffer ends with this statement, so from here on the job has to keep the
    // buffer alive.
    job->SetInput(1, Buffer(plain).get());
    ASSERT_TRUE(job->Run());
    auto* packed = static_cast<ByteBuffer*>(job->GetOutput());
    ASSERT_NE(packed, nullptr);
    EXPECT_LT(packed->size, plain.size());
    EXPECT_EQ(std::int64_t(packed->size), KFileGetCompressedSize(compressor->Handle()));
    ASSERT_NE(packed->AttachedFile(), nullptr) << "the writer takes the entry from the compressor";

    // The stored form read back through a second compressor of the archive.
    HKFile reader = nullptr;
    ASSERT_TRUE(KFileOpenKivraCompressor(m_archive, kCreateCompressed, &reader));
    // The reader knows nothing of the packed bytes until it gets the entry's information from the
    // compressor, so this comes before the read.
    ASSERT_TRUE(KFileCopyFileInfo(reader, packed->AttachedFile()));
    HKFile memory = nullptr;
    ASSERT_TRUE(System_Kivra::Stream::OpenMemory(&memory, packed));
    // From here the reader takes its packed bytes from the memory buffer and not from the archive.
    ASSERT_TRUE(KFileAttachSourceStream(reader, memory, 0));
    KvrrefFixture::Bytes back(plain.size());
    std::uint32_t got = 0;
    ASSERT_TRUE(KFileReadFile(reader, back.data(), std::uint32_t(back.size()), &got));
    EXPECT_TRUE(back == plain);
    // The reader goes first, as it still has the memory stream as its source.
    KFileCloseUnwritten(reader);
    System_Kivra::Stream::CloseUnwritten(memory);
}

TEST_F(CodecJobs, APackThatFailsIsReportedAsTheJobsError) {
    // A compressor that was never opened cannot take a data stream.
    RefPtr<CompressJob> job(new CompressJob(1));
    // No stream is adopted, so the job finds no compressor to work with.
    job->SetInput(0, new HKFileJobData);
    job->SetInput(1, Buffer({1, 2, 3}).get());
    EXPECT_FALSE(job->Run());
    EXPECT_EQ(job->GetOutput(), nullptr);
    InstallerStatus reported;
    // Run only says that the job failed; the reason travels through the installer's status queue.
    ASSERT_TRUE(GetInstallerState().statusQueue.PopInto(reported));
    EXPECT_EQ(reported.Code(), kError);
    EXPECT_EQ(reported.DetailCode(), kDetailOpen);
    // Only the part naming the job and its step is checked, so the rest of the message may change.
    EXPECT_NE(reported.Message().find(": CompressJob::Execute"), std::string::npos) << reported.Message();
}

TEST_F(CodecJobs, ABlockEntryJobPassesTheVeryBufferItGot) {
    HKFile stream = nullptr;
    // Opened with no flags, not with kCreateCompressed, as the bytes are handed on as they are.
    ASSERT_TRUE(KFileOpenKivraCompressor(m_archive, 0, &stream));
    RefPtr<HKFileJobData> source(new HKFileJobData);
    source->Adopt(stream);
    RefPtr<ByteBuffer> stored = Buffer({9, 8, 7});
    RefPtr<BlockEntryJob> job(new BlockEntryJob(1));
    job->SetInput(0, source.get());
    job->SetInput(1, stored.get());
    ASSERT_TRUE(job->Run());
    // Compares pointers and not contents, so an equal copy would fail here.
    EXPECT_EQ(job->GetOutput(), stored.get());
    // The entry is attached to the caller's own buffer, just as the compressor's is to its output.
    EXPECT_NE(stored->AttachedFile(), nullptr);
}

}  // namespace
