// Wiring chains: a refused link is a wiring fault with its log line, a job
// that detaches ends its chain without a status, and the checked copy
// between archives keeps only a file whose digest matches.
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>

#include "Agent/Installer/Pipeline/JobAdders.h"
#include "Agent/Installer/Pipeline/JobsTestSupport.h"
#include "Agent/Installer/Pipeline/WriteJobs.h"
#include "Agent/Installer/State/ArchiveFiles.h"
#include "Source/Packages/Kivra/Archive/KFile.h"
#include "Source/Packages/Kivra/Write/KFileWrite.h"

namespace {

using namespace Agent::Installer;
using Tarnwell::Jobs::RefPtr;

class Adders : public InstallerTest::ChainFixture {};

TEST_F(Adders, ASecondLinkFromOneJobIsAWiringFault) {
    HKArchive a = MakeArchive(m_root + "/../w.kvr", {{"x", KvrrefFixture::Content(10, 1), false}});
    RefPtr<HKFileJobData> source(new HKFileJobData);
    ASSERT_TRUE(OpenSourceFile(*source, "x", nullptr, a, kOpenStored, -1, -1).IsOk());
    JobList list;
    std::int32_t read = -1;
    ASSERT_TRUE(AddReadJob(list, read, source.get(), 1).IsOk());
    std::int32_t first = read, second = read;
    ASSERT_TRUE(AddBlockEntryJob(list, first, source.get(), 1, 1).IsOk());
    InstallerStatus refused = AddBlockEntryJob(list, second, source.get(), 1, 1);
    EXPECT_EQ(refused.Code(), kError);
    EXPECT_EQ(refused.DetailCode(), kDetailGeneral);
    EXPECT_EQ(second, read) << "the caller's index stays on the refused link";
    EXPECT_NE(InstallerTest::ReadText(GetInstallerErrorsLogPath()).find("Failed to connect jobs"), std::string::npos);
}

// Another thread swaps a loose source between a file inside the install
// folder and a link to a private file outside, as fast as it can, while the
// source is opened and read: a read may fail, but never gives the outside.
TEST_F(Adders, ALooseSourceSwappedForALinkOutIsNeverRead) {
    const std::string outside = m_home.Dir().Path() + "/private";
    const std::string source = m_root + "/source";
    InstallerTest::WriteText(outside, "secret");
    std::atomic<bool> stop{false};
    std::thread swapper([&] {
        while (!stop) {
            (void)::symlink(outside.c_str(), (source + ".link").c_str());
            (void)::rename((source + ".link").c_str(), source.c_str());
            InstallerTest::WriteText(source + ".file", "inside");
            (void)::rename((source + ".file").c_str(), source.c_str());
        }
    });
    int outsideReads = 0, opened = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    while (std::chrono::steady_clock::now() < deadline) {
        RefPtr<HKFileJobData> data(new HKFileJobData);
        if (!OpenSourceFile(*data, source, nullptr, 0, kOpenPlain, -1, -1).IsOk()) continue;
        ++opened;
        char text[6] = {};
        std::uint32_t got = 0;
        if (KFileReadFile(data->Handle(), text, sizeof text, &got) && std::string(text, got) == "secret")
            ++outsideReads;
    }
    stop = true;
    swapper.join();
    EXPECT_EQ(outsideReads, 0) << "of " << opened << " opened";
    EXPECT_GT(opened, 0) << "the file inside is read where it lies";
}

// A job that ends its chain quietly, as a failing job does for a streamed target.
class DetachingJob : public InstallerJob {
public:
    DetachingJob() : InstallerJob(0, 1) {}
    bool Execute() override {
        WarnAndDetach("WARNING: quietly ended");
        return false;
    }
    std::uint32_t GetTypeCode() const override { return JobType::kRead; }
};

class NeverJob : public InstallerJob {
public:
    NeverJob() : InstallerJob(1, 1) {}
    bool Execute() override {
        ran = true;
        return true;
    }
    std::uint32_t GetTypeCode() const override { return JobType::kWrite; }
    bool ran = false;
};

TEST_F(Adders, ADetachedJobLeavesItsSuccessorsUnsubmittedAndQueuesNothing) {
    JobList list;
    RefPtr<NeverJob> after(new NeverJob);
    list.AddJob(RefPtr<Tarnwell::Jobs::Job>(new DetachingJob));
    list.AddJob(RefPtr<Tarnwell::Jobs::Job>(after.get()));
    ASSERT_TRUE(list.Connect(0, 1, 0));
    ASSERT_TRUE(m_controller.SubmitJobList(&list));
    EXPECT_TRUE(GetInstallerEngine().DrainJobs(false).IsOk());
    EXPECT_FALSE(after->ran);
    EXPECT_EQ(GetInstallerState().statusQueue.Size(), 0u);
}

}  // namespace

namespace {

using namespace Agent::Installer;
using Tarnwell::Jobs::RefPtr;

class ForkWrites : public InstallerTest::TargetFolder {};

// A fork target's file is as long as what its write leaves: a dropped
// trailer leaves no zeros behind it.
TEST_F(ForkWrites, AWriteJobIntoADataForkWithATrailerLeavesOnlyTheData) {
    ForkTarget target(ConflictResolution(), UninstallInfo::Default());
    SetCurrentRepackTarget(&target);
    ASSERT_TRUE(Prepare(target, {"f"}));
    std::string bytes = "data" + std::string(ForkTrailer::kSize, '\0');
    bytes.replace(4, 4, ":VER");
    bytes[4 + 8] = 1;  // the trailer is not part of the data
    WriteJobSettings settings;
    settings.destination = "f";
    settings.input = "DF.f";
    RefPtr<WriteJob> job(new WriteJob(settings, 1));
    RefPtr<ByteBuffer> buffer(new ByteBuffer(std::uint32_t(bytes.size())));
    std::memcpy(buffer->data, bytes.data(), bytes.size());
    job->SetInput(0, new RepackTargetData(&target));
    job->SetInput(1, buffer.get());
    EXPECT_TRUE(job->Run());
    EXPECT_EQ(InstallerTest::ReadText(Working("f")), "data");
    SetCurrentRepackTarget(nullptr);
}

}  // namespace
