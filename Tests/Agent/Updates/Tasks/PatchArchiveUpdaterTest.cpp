/*
 * Runs the task that installs patch archives from the "Updates" folder, and checks its end state,
 * its error, its sizing and which archives are left. MakeProduct sets build 100 as installed and
 * the caller picks the target; archives come from the signing fixture. The StatusInfo handed to
 * the updater stands for the download, and the updater takes its last look at the folder only when
 * that says the download has ended.
 */
#include "Agent/Updates/Tasks/PatchArchiveUpdater.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <unistd.h>

#include <fstream>

#include "Agent/Service/TestResources.h"
#include "Agent/Updates/SignedArchiveFixture.h"

using namespace Agent;

namespace {

class PatchArchiveUpdaterTest : public TestResources::LoggedTest, public ::testing::Test {
protected:
    // Only the target varies: the bundle always says build 100. A target of 100 is thus already
    // reached, and 101 needs one patch.
    ProductRef MakeProduct(int current) {
        ProductRef product(new Product("game", false));
        product->product = "WoWx";
        // The archive names below start with this.
        product->updaterProduct = "av";
        product->installDir = m_install.Path();
        product->binaryVersionPath = "Game.app";
        product->currentVersion = current;
        ::mkdir((m_install / "Game.app").c_str(), 0755);
        ::mkdir((m_install / "Game.app/Contents").c_str(), 0755);
        std::ofstream(m_install / "Game.app/Contents/Info.plist")
            << "<plist><dict><key>CFBundleVersion</key><string>1.0.0.100</string></dict></plist>";
        ::mkdir((m_install / "Updates").c_str(), 0755);
        product->version.info.SetBinaryPath(product->GetBinaryVersionPath());
        return product;
    }

    // A failed ASSERT leaves only this helper, so the caller's own checks still run.
    void RunToEnd(Updater& updater) {
        ASSERT_TRUE(updater.Start());
        ASSERT_TRUE(updater.Wait());
        EXPECT_TRUE(updater.IsDone());
    }

    TestSupport::TempDir m_install;
};

TEST_F(PatchArchiveUpdaterTest, AnEmptyFolderEndsByTheInstalledBuild) {
    ProductRef current = MakeProduct(100);
    // With no status board there is no download to wait for, and the folder as it stands decides
    // the result.
    NodeRef<Updater> done(new Updater(current.Get(), nullptr));
    RunToEnd(*done);
    EXPECT_EQ(done->GetState(), 1004);
    EXPECT_TRUE(done->IsUpToDate());
    EXPECT_EQ(done->GetErrorCode(), 0);
    EXPECT_EQ(done->GetProgressSeconds(), 0);

    // The same install with a target one build higher: no patch leads from 100 to 101, so the run
    // ends with 2600.
    ProductRef behind = MakeProduct(101);
    NodeRef<Updater> shortUpdater(new Updater(behind.Get(), nullptr));
    RunToEnd(*shortUpdater);
    EXPECT_EQ(shortUpdater->GetState(), 1200);
    EXPECT_EQ(shortUpdater->GetErrorCode(), 2600);
    EXPECT_NE(LogText("Logs/AgentErrors.log").find("Updater - Unable to reach final version."), std::string::npos);
}

// A patch that fails, by its signature or in the installer, is removed so
// that the next update downloads it again; the folder's other patches stay.
TEST_F(PatchArchiveUpdaterTest, AnArchiveThatFailsIsNotInstalledAndIsRemoved) {
    UpdatesFixture::SigningKeys& keys = UpdatesFixture::SigningKeys::Shared();
    ASSERT_TRUE(keys.Ok());
    struct Case {
        const char* name;
        bool publishersKey;
        const char* logged;
    };
    // The first row stops at the signature. The second passes it, but its content is plain text,
    // so it fails in the installer. Both end with the same state and error; the logged line tells
    // them apart.
    for (const Case& c : {Case{"signed by another key", false, "Updater - The patch archive is not signed"},
                          Case{"signed, but no patch the installer applies", true, "Updater - Failed to write."}}) {
        ProductRef product = MakeProduct(101);
        // The name carries the builds it leads from and to: 100 to 101 fits the installed build
        // and the target. The other archive, 99 to 100, is already behind the installed build, so
        // it must be neither used nor removed.
        const std::string archive = m_install / "Updates/av-100-101-OSX-patch.KVR";
        const std::string applied = m_install / "Updates/av-99-100-OSX-patch.KVR";
        ASSERT_TRUE(keys.WriteArchive(archive, {{"a", std::string(4000, 'a')}},
                                      c.publishersKey ? &keys.Publisher() : &keys.Other()));
        ASSERT_TRUE(keys.WriteArchive(applied, {{"b", "b"}}, &keys.Publisher()));
        struct stat info;
        // The size is read before the run, since the run removes the archive.
        ASSERT_EQ(::stat(archive.c_str(), &info), 0);
        StatusInfo status;
        // Set before the start, so the updater does not wait for a download.
        status.SetState(kDownloadEnded);
        NodeRef<Updater> updater(new Updater(product.Get(), &status));
        RunToEnd(*updater);
        EXPECT_EQ(updater->GetState(), 1200) << c.name;
        EXPECT_EQ(updater->GetErrorCode(), 2600) << c.name;
        std::vector<double> totals;
        updater->AppendTotalSeconds(totals);
        ASSERT_EQ(totals.size(), 1u);
        // The estimate is 25e-7 seconds for each byte of the archive: 4,000,000 bytes would count
        // as 10 seconds.
        EXPECT_DOUBLE_EQ(totals[0], 25.0 * static_cast<double>(info.st_size) * 1e-7) << c.name;
        const std::string log = LogText("Logs/AgentErrors.log");
        EXPECT_NE(log.find(c.logged), std::string::npos) << c.name << log;
        EXPECT_NE(log.find("Updater - Failed to write."), std::string::npos) << c.name << log;
        EXPECT_NE(::access(archive.c_str(), F_OK), 0) << c.name << ": the failed patch stays";
        EXPECT_EQ(::access(applied.c_str(), F_OK), 0) << c.name << ": an older patch went";
        ::unlink(applied.c_str());
    }
}

}  // namespace

// The archive the download brings lands in "Updates" only once its torrent
// is complete: the folder is looked at again when the download has ended,
// and a stop while waiting cancels without an error.
TEST_F(PatchArchiveUpdaterTest, AnArchiveThatArrivesWithTheDownloadIsTakenAfterIt) {
    UpdatesFixture::SigningKeys& keys = UpdatesFixture::SigningKeys::Shared();
    ASSERT_TRUE(keys.Ok());
    ProductRef product = MakeProduct(101);
    StatusInfo status;  // not yet added to the engine
    NodeRef<Updater> updater(new Updater(product.Get(), &status));
    ASSERT_TRUE(updater->Start());
    // IsDone turns true once sizing is over, not when the task has ended, so it can hold while the
    // state is still 1000.
    ASSERT_TRUE(TestSupport::Eventually([&] { return updater->IsDone(); })) << "sized with nothing to size yet";
    EXPECT_EQ(updater->GetState(), 1000) << "still waiting for the download";
    // The archive must be in place before the download is marked as ended, because that mark
    // triggers the last look at the folder. The other key makes the run end early with a message
    // that only a taken archive can cause.
    ASSERT_TRUE(keys.WriteArchive(m_install / "Updates/av-100-101-OSX-patch.KVR", {{"a", "a"}}, &keys.Other()));
    status.SetState(kDownloadEnded);
    ASSERT_TRUE(updater->Wait());
    EXPECT_EQ(updater->GetErrorCode(), 2600);
    const std::string log = LogText("Logs/AgentErrors.log");
    EXPECT_NE(log.find("Updater - The patch archive is not signed"), std::string::npos) << "the archive was taken";
    // A run that found no archive would end with 2600 as well, so the log is what tells the two
    // apart.
    EXPECT_EQ(log.find("Unable to reach final version"), std::string::npos) << log;
    std::vector<double> totals;
    updater->AppendTotalSeconds(totals);
    EXPECT_EQ(totals, std::vector<double>{0}) << "sized before the archive came, its run adds no progress";

    ::unlink((m_install / "Updates/av-100-101-OSX-patch.KVR").c_str());
    StatusInfo running;
    // The download has been added but never ends in this part, so only Cancel can end the wait.
    running.SetState(kDownloadAdded);
    NodeRef<Updater> stopped(new Updater(MakeProduct(101).Get(), &running));
    ASSERT_TRUE(stopped->Start());
    // Waits until sizing is over, so that the cancel reaches the updater while it waits for the
    // download. It then ends as stopped, 1202, with no error.
    ASSERT_TRUE(TestSupport::Eventually([&] { return stopped->IsDone(); }));
    stopped->Cancel();
    ASSERT_TRUE(stopped->Wait());
    EXPECT_EQ(stopped->GetState(), 1202);
    EXPECT_EQ(stopped->GetErrorCode(), 0);
}
