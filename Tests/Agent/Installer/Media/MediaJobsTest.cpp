/*
 * Runs the red mip job and the Ogg job on small in-memory buffers and checks what success and
 * failure leave behind. Each test sets input 0, calls Execute and then reads the job's output, the
 * shared status queue or the install log. The two failures differ: a red mip job that finds no
 * matching tail writes to the log and queues nothing, while the Ogg job queues an error status.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "Agent/Installer/InstallerTestSupport.h"
#include "Agent/Installer/Media/MediaJobs.h"
#include "Agent/Installer/Pipeline/JobData.h"
#include "Agent/Installer/State/InstallLog.h"
#include "Agent/Installer/State/InstallerState.h"
#include "Agent/Installer/Tables/InstallerObjects.h"

namespace {

using namespace Agent::Installer;
using Tarnwell::Jobs::RefPtr;

// Writes v lowest byte first, the order in which a DDS header stores its fields.
void Put(std::uint8_t* p, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = std::uint8_t(v >> (8 * i));
}

// A 16x16 DXT1 texture with five levels: 128 + 128 + 32 + 8 + 8 + 8 bytes.
RefPtr<ByteBuffer> Texture() {
    // The levels are 16x16, 8x8, 4x4, 2x2 and 1x1; the last two still take a whole 8-byte block
    // each.
    RefPtr<ByteBuffer> b(new ByteBuffer(128 + 184));
    std::memset(b->data, 0, b->size);
    std::memcpy(b->data, "DDS ", 4);
    Put(b->data + 4, 124);
    Put(b->data + 8, 0x81007);
    Put(b->data + 12, 16);
    Put(b->data + 16, 16);
    Put(b->data + 28, 5);
    Put(b->data + 80, 4);
    std::memcpy(b->data + 84, "DXT1", 4);
    for (std::uint32_t i = 128; i < b->size; ++i) b->data[i] = std::uint8_t(i);
    return b;
}

class MediaJobs : public InstallerTest::CleanInstaller {};

TEST_F(MediaJobs, RedMipJobCutsTheTailOrEndsItsChainQuietly) {
    // Past the 128-byte header, 24 bytes are the three smallest levels, 8 + 8 + 8, so the mip
    // count drops from 5 to 3.
    RefPtr<RedMipExtractorJob> job(new RedMipExtractorJob(128 + 24, 7));
    job->SetInput(0, Texture().get());
    ASSERT_TRUE(job->Execute());
    auto* out = static_cast<ByteBuffer*>(job->GetOutput());
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(out->size, 152u);
    EXPECT_EQ(out->data[28], 3);

    // 150 leaves 22 bytes for data, between the two-level sum of 16 and the three-level sum of 24,
    // so no tail matches.
    RefPtr<RedMipExtractorJob> wrong(new RedMipExtractorJob(150, 7));
    wrong->SetInput(0, Texture().get());
    EXPECT_FALSE(wrong->Execute());
    EXPECT_EQ(wrong->GetOutput(), nullptr);
    InstallerStatus queued;
    EXPECT_FALSE(GetInstallerState().statusQueue.PopInto(queued));
    EXPECT_NE(GetInstallLog().Entries().find("Couldn't extract red mip data."), std::string::npos);
}

TEST_F(MediaJobs, OggJobReportsAStreamItCannotDecode) {
    RefPtr<OggVorbisToWavJob> job(new OggVorbisToWavJob(3));
    RefPtr<ByteBuffer> junk(new ByteBuffer(500));
    std::memset(junk->data, 'x', junk->size);
    job->SetInput(0, junk.get());
    EXPECT_FALSE(job->Execute());
    InstallerStatus queued;
    ASSERT_TRUE(GetInstallerState().statusQueue.PopInto(queued));
    EXPECT_EQ(queued.Code(), kError);
    EXPECT_EQ(queued.DetailCode(), kDetailOpen);
    EXPECT_NE(queued.Message().find("(InstallerDecompressOgg)"), std::string::npos);
}

}  // namespace
