/*
 * Checks how a requested disc is found among the mounted volumes or in the data folder, and how
 * RequestCD waits for one that is not there yet. A FakeVolumes object replaces the volume source,
 * so that folders in the test's home play the discs. The waiting test runs Execute on its own
 * thread while a second thread mounts the disc or asks for a stop. That thread takes its cue from
 * the number of times the volumes were listed, not from a delay.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "Agent/Installer/InstallerTestSupport.h"
#include "Agent/Installer/Operations/PassOperations.h"
#include "Agent/Installer/Run/ResetObjects.h"
#include "Agent/Installer/State/InstallerEngine.h"
#include "Agent/Installer/State/InstallerState.h"
#include "Agent/Installer/State/InstallerStatusBoard.h"
#include "Agent/Installer/State/RemovableMedia.h"
#include "Agent/Installer/Tables/InstallerArguments.h"
#include "Agent/Installer/Tables/InstallerObjects.h"
#include "Agent/Installer/Tables/ProductTables.h"

using namespace Agent::Installer;

namespace {

// Volumes a test mounts and unmounts at will.
class FakeVolumes : public VolumeSource {
public:
    std::vector<Volume> EjectableVolumes() override {
        // The list is copied under the lock because another thread may mount a volume while
        // Execute is looking.
        std::lock_guard<std::mutex> hold(mutex);
        ++calls;
        return volumes;
    }
    void Mount(const Volume& v) {
        std::lock_guard<std::mutex> hold(mutex);
        volumes.push_back(v);
    }
    std::mutex mutex;
    std::vector<Volume> volumes;
    // Atomic, since the helper threads poll it without taking the mutex.
    std::atomic<int> calls{0};
};

class Media : public InstallerTest::CleanInstaller {
protected:
    void SetUp() override {
        CleanInstaller::SetUp();
        SetVolumeSource(&m_volumes);
    }
    void TearDown() override {
        // The source points into this fixture, so it is withdrawn before the fixture is destroyed.
        SetVolumeSource(nullptr);
        CleanInstaller::TearDown();
    }
    std::string Folder(const std::string& name) {
        std::string path = m_home.Dir() / name;
        ::mkdir(path.c_str(), 0755);
        return path;
    }
    static std::string Back(std::string p) {
        for (char& c : p) c = c == '/' ? '\\' : c;
        return p;
    }
    // The fixture owns one operation at a time: each call destroys the one before, and a pointer
    // from an earlier Make is no longer valid.
    RequestCD* Make(std::vector<const char*> attributes, InstallerStatus* status = nullptr) {
        attributes.push_back(nullptr);
        FileOperation* out = nullptr;
        InstallerStatus s = RequestCD::Create(out, attributes.data());
        if (status) *status = s;
        m_op.reset(out);
        return static_cast<RequestCD*>(out);
    }
    FakeVolumes m_volumes;
    std::unique_ptr<FileOperation> m_op;
};

TEST_F(Media, FindByNameIgnoringCaseAndByFile) {
    std::string a = Folder("DISC1"), b = Folder("other");
    InstallerTest::WriteText(b + "/check.txt", "x");
    InstallerTest::WriteText(a + "/check.txt", "x");
    m_volumes.Mount({"Other", b});
    m_volumes.Mount({"DISC1", a});
    // Title and check file must both fit when both are given, and an empty one is not tested. Both
    // folders hold check.txt, so the volume mounted first wins, and the same goes for a search
    // with neither. The result ends in a backslash; no match gives an empty string.
    EXPECT_EQ(InstallerFindVolume("disc1", ""), Back(a + "/"));
    EXPECT_EQ(InstallerFindVolume("", "check.txt"), Back(b + "/"));
    EXPECT_EQ(InstallerFindVolume("", ""), Back(b + "/"));
    EXPECT_EQ(InstallerFindVolume("DISC1", "missing.txt"), "");
    EXPECT_EQ(InstallerFindVolume("Nope", ""), "");
}

TEST_F(Media, RequestCDValidationAndSources) {
    InstallerStatus s;
    EXPECT_EQ(Make({"with_title", "DISC1"})->Validate().Message(),
              "CD name left unspecified. <ContactTechSupport> (RequestCD::Validate)");
    // A title or a check file is needed to recognize the disc; the name alone does not do.
    EXPECT_EQ(Make({"name", "Disc 1"})->Validate().Message(),
              "CD title and check file left unspecified. <ContactTechSupport> (RequestCD::Validate)");
    Make({"name", "Disc 1", "bogus", "1"}, &s);
    EXPECT_EQ(s.Code(), kError);

    // The medium itself, then its copy in the data folder.
    std::string disc = Folder("DISC1");
    m_volumes.Mount({"DISC1", disc});
    RequestCD* op = Make({"name", "Disc 1", "with_title", "DISC1"});
    EXPECT_TRUE(op->Execute().IsOk());
    EXPECT_EQ(GetInstallerState().sourcePath, Back(disc + "/"));
    std::string data = Folder("data");
    InstallerTest::WriteText(data + "/setup.dat", "x");
    InstallerSetArgument(data.c_str(), ArgDataFolder);
    // The mounted DISC1 has no setup.dat, so the search falls through to the data folder. Preload
    // afterwards arrives at the same source path.
    op = Make({"name", "Disc 2", "with_file", "setup.dat"});
    EXPECT_TRUE(op->Execute().IsOk());
    EXPECT_EQ(GetInstallerState().sourcePath, Back(data + "/"));
    EXPECT_TRUE(op->Preload().IsOk());
    EXPECT_EQ(GetInstallerState().sourcePath, Back(data + "/"));
}

TEST_F(Media, WaitingShowsTheDiscUntilItComesOrAStop) {
    std::string disc = Folder("LATE");
    std::thread mounter([&] {
        // Two listings without the disc show that Execute is really waiting, and by then the board
        // must name the disc. The mount follows only after these checks.
        EXPECT_TRUE(TestSupport::Eventually([&] { return m_volumes.calls.load() >= 2; }));
        EXPECT_EQ(GetStatusBoard().GetErrorCode(), 802);
        EXPECT_EQ(GetStatusBoard().GetText(0), "LATE");
        m_volumes.Mount({"LATE", disc});
    });
    RequestCD* op = Make({"name", "Late", "with_title", "LATE"});
    EXPECT_TRUE(op->Execute().IsOk());
    mounter.join();
    EXPECT_EQ(GetInstallerState().sourcePath, Back(disc + "/"));
    // Finding the disc clears the text but leaves the error code on the board.
    EXPECT_EQ(GetStatusBoard().GetText(0), "");
    EXPECT_EQ(GetStatusBoard().GetErrorCode(), 802);

    std::thread stopper([&] {
        // The counter runs on from the first half, which took at least three listings: two misses
        // and the one that found the disc.
        EXPECT_TRUE(TestSupport::Eventually([&] { return m_volumes.calls.load() >= 5; }));
        GetInstallerEngine().RequestStop();
    });
    op = Make({"name", "Never", "with_title", "NEVER"});
    InstallerStatus canceled = op->Execute();
    stopper.join();
    EXPECT_EQ(canceled.Code(), kCancel);
    EXPECT_EQ(canceled.Message(), "<InstallCanceled>");

    // Clears the stop request from above, so that the one checked at the end can only come from
    // this Execute.
    ResetInstallerObjects();
    GetInstallerProductData().Set("Web_Install", "1");
    op = Make({"name", "Web", "with_title", "NEVER"});
    // Nothing mounts a disc or asks for a stop here, so Execute has to end by itself: with
    // Web_Install set, a missing disc is an error and no reason to wait.
    InstallerStatus web = op->Execute();
    EXPECT_EQ(web.Code(), kError);
    EXPECT_EQ(web.Message(), "<InstallNetworkDownloadFailed>");
    EXPECT_TRUE(GetInstallerEngine().IsStopRequested());
}

}  // namespace
