// The setup's own download loop at its edges: nothing to fetch, and a
// cancel before the first piece.
#include <sys/stat.h>

#include <algorithm>
#include <memory>

#include "Bootstrapper/Errors.h"
#include "Bootstrapper/SelfUpdate.h"
#include "Bootstrapper/UiController.h"
#include "SetupFixture.h"
#include "Support/ScriptServer.h"

namespace {

using namespace Bootstrapper;
using SetupTest::WriteText;

class SelfUpdate : public SetupTest::SetupFixture {
protected:
    // A range server holding the setup archive of the given size and the
    // manifest that streams it into the setup folder.
    std::string Serve(std::size_t size) {
        const std::string www = dir_ / "www";
        ::mkdir(www.c_str(), 0700);
        WriteText(www + "/SetupOSX.kvr", std::string(size, 'k'));
        server_ = std::make_unique<TestSupport::ScriptServer>(
            "Tests/Tools/rangeserver.py",
            std::vector<std::string>{"--port", "0", "--root", www, "--log", dir_ / "requests.log"});
        const std::string location = "http://127.0.0.1:" + std::to_string(server_->Port()) + "/";
        SetupPaths& paths = SetupPaths::Get();
        paths.SetServiceFolder(dir_ / "svc");
        ::mkdir((dir_ / "svc").c_str(), 0755);
        ::mkdir((dir_ / "svc/Setup").c_str(), 0755);
        ::mkdir(paths.setupFolder.c_str(), 0755);
        WriteText(www + "/manifest.txt", "server=s1\n\tlocation=" + location + "\nfile=" + paths.setupDownloadPath +
                                             "\n\tname=SetupOSX.kvr\n\tsize=" + std::to_string(size) + "\n");
        return location + "manifest.txt";
    }
    // The archive requests the server saw (the manifest's not counted).
    int ArchiveRequests() const {
        const std::string log = TestSupport::ReadText(dir_ / "requests.log");
        int count = 0;
        for (std::size_t at = log.find("/SetupOSX.kvr"); at != std::string::npos; at = log.find("/SetupOSX.kvr", at + 1))
            ++count;
        return count;
    }

    std::unique_ptr<TestSupport::ScriptServer> server_;
};

TEST_F(SelfUpdate, NothingToFetchAndACancelEndTheLoopWithoutAnError) {
    UiController progress;
    {
        SelfUpdateContext context(Serve(0), 5, &progress);
        context.QueryPatchService();  // the latest version is known: no question
        context.StartStreaming();
        context.DownloadReplacementSetup();
    }
    EXPECT_EQ(ArchiveRequests(), 0);

    progress.RequestCancel();
    {
        SelfUpdateContext context(Serve(100000), 5, &progress);
        context.StartStreaming();
        context.DownloadReplacementSetup();
        context.ExtractSetupUpdate();
    }
    EXPECT_EQ(ArchiveRequests(), 0) << "a cancel comes before the first piece";
}

TEST_F(SelfUpdate, AManifestThatCannotBeReadIsADownloadFailure) {
    UiController progress;
    SetupPaths::Get().SetServiceFolder(dir_ / "svc");
    SelfUpdateContext context("http://127.0.0.1:1/none.txt", 5, &progress);
    int error = 0;
    try {
        context.StartStreaming();
    } catch (BootstrapperException* failure) {
        error = failure->GetErrorId();
        delete failure;
    }
    EXPECT_EQ(error, 6);
}

}  // namespace
