// The start-up's streaming: a manifest in the data folder, one made from the
// patch service (its partial manifest served from 127.0.0.1), a streaming
// patch, and the end of the run switching off only what the start-up
// switched on.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "Agent/Installer/InstallerTestSupport.h"
#include "Agent/Installer/Operations/StreamingManifestOperation.h"
#include "Agent/Installer/Run/InstallerStartup.h"
#include "Agent/Installer/Run/RunInstaller.h"
#include "Agent/Installer/Script/InstallerArguments.h"
#include "Agent/Installer/Script/InstallerStrings.h"
#include "Agent/Installer/Script/SymbolTable.h"
#include "Agent/Installer/State/InstallerDataFiles.h"
#include "Agent/Installer/State/InstallerEngine.h"
#include "Agent/Installer/State/InstallerObjects.h"
#include "Agent/Installer/State/InstallerStatusBoard.h"
#include "Packages/Streaming/RangeServer.h"
#include "Shared/Shared/KRegCompat/KRegCompat.h"
#include "Source/Packages/Streaming/Storage/Streaming.h"
#include "Source/Packages/Streaming/Storage/StreamingStartup.h"

using namespace Agent::Installer;
using InstallerTest::ReadText;
using InstallerTest::WriteText;
namespace fs = std::filesystem;

namespace {

constexpr const char* kLocalManifest = "server=s1\n\tlocation=http://127.0.0.1:9/\n";

class StartupStreaming : public InstallerTest::CleanInstaller {
protected:
    void SetUp() override {
        CleanInstaller::SetUp();
        data_ = home_.Dir().Path() + "/data/";
        www_ = home_.Dir().Path() + "/www";
        fs::create_directories(data_);
        fs::create_directories(www_);
        WriteText(data_ + "Installer", "");
        WriteText(data_ + "ProductDefs.xml", "<product_defs>ProductCode av\n</product_defs>");
        WriteText(data_ + "Localization.xml", "<localization>InstallSuccessful Done.\n</localization>");
        WriteData("");
        InstallerSetArgument((data_ + "Installer").c_str(), ArgInstallerFile);
        server_ = std::make_unique<RangeServer>(www_);
        SetStreamingManifestSource([this](const StreamingManifestQuery&, std::string& text) {
            ++asked_;
            text = "version=2\r\nserver=s\r\n\tlocation=" + server_->Url("/") + "\r\nmanifest_partial=p.mfil";
            return true;
        });
    }
    void TearDown() override {
        GetInstallerEngine().EndRun();
        Tarnwell::Streaming::ShutdownStreaming();
        SetStreamingManifestSource(nullptr);
        CleanInstaller::TearDown();
    }
    void WriteData(const std::string& extra) {
        WriteText(data_ + "ProductData.xml", "<product_data>ProductName Game\n" + extra + "</product_data>");
    }
    void AskThePatchService() {
        WriteData("LdapPatchUrl " + server_->Url("/patch") +
                  "\nLdapProductCode AVxx\nLdapProductVariant 1\nProductLocaleCode enUS\n");
    }
    std::string Error() const { return GetStatusBoard().GetText(InstallerStatusBoard::kErrorMessage); }

    std::string data_, www_;
    std::unique_ptr<RangeServer> server_;
    int asked_ = 0;
};

TEST_F(StartupStreaming, TheOutcomesOfTheStartUp) {
    struct Case {
        const char* name;
        std::function<void()> arrange;
        bool started;
        const char* error;  // the board's text, "" when none
    };
    const std::string unable = "  ERROR: <UnableToInitializeStreaming> <ContactTechSupport> (InitializeStreaming)";
    const Case cases[] = {
        {"no manifest anywhere", [] {}, true, ""},
        {"a manifest in the data folder", [&] { WriteText(data_ + "Installer.mfil", kLocalManifest); }, true, ""},
        {"an unreadable manifest in the data folder", [&] { WriteText(data_ + "Installer.mfil", "version=1\n"); },
         false, unable.c_str()},
        {"a manifest from the patch service",
         [&] {
             WriteText(www_ + "/p.mfil", kLocalManifest);
             AskThePatchService();
         },
         true, ""},
        {"the service's manifest names a partial manifest nobody serves", [&] { AskThePatchService(); }, false,
         unable.c_str()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(data_ + "Installer.mfil");
        fs::remove(www_ + "/p.mfil");
        WriteData("");
        c.arrange();
        GetStatusBoard().Reset();
        EXPECT_EQ(InstallerStartup("av"), c.started);
        EXPECT_EQ(Error(), c.error);
        const bool streams = c.started && std::string(c.name) != "no manifest anywhere";
        EXPECT_EQ(Tarnwell::Streaming::IsStreamingInitialized(), streams);
        EXPECT_EQ(InstallerStreamingSetUpByInstaller(), streams);
        GetInstallerEngine().EndRun();
        EXPECT_FALSE(Tarnwell::Streaming::IsStreamingInitialized()) << "the end of the run switches it off";
    }
}

TEST_F(StartupStreaming, TheServicesManifestIsWrittenIntoTheTemporaryFolderOnceForTheRun) {
    WriteText(www_ + "/p.mfil", kLocalManifest);
    AskThePatchService();
    ASSERT_TRUE(InstallerStartup("av")) << Error();
    const std::string written = ReadText(InstallerToSlashes(InstallerGetTempDataFolder()) + "Installer.mfil");
    EXPECT_EQ(written, "version=2\r\nserver=s\r\n\tlocation=" + server_->Url("/") + "\r\nmanifest_partial=p.mfil");
    std::string text;
    ASSERT_TRUE(CreateStreamingManifest::GetStreamingManifestContents(text).IsOk());
    EXPECT_EQ(text, written);
    EXPECT_EQ(asked_, 1) << "a manifest element of the run reuses the start-up's text";
}

TEST_F(StartupStreaming, StreamingSetUpElsewhereOutlivesTheRun) {
    const std::string outside = home_.Dir().Path() + "/outside.mfil";
    WriteText(outside, kLocalManifest);
    ASSERT_TRUE(Tarnwell::Streaming::InitializeStreaming(outside.c_str(), data_.c_str(), nullptr, nullptr));
    WriteText(data_ + "Installer.mfil", kLocalManifest);
    ASSERT_TRUE(InstallerStartup("av")) << Error();
    EXPECT_FALSE(InstallerStreamingSetUpByInstaller());
    GetInstallerEngine().EndRun();
    EXPECT_TRUE(Tarnwell::Streaming::IsStreamingInitialized());
}

TEST_F(StartupStreaming, AStreamingPatchNeedsAPatchArchiveBesideTheInstaller) {
    const std::string updates = home_.Dir().Path() + "/Updates";
    const std::string installed = home_.Dir().Path() + "/game";
    fs::create_directories(updates);
    fs::create_directories(installed);
    WriteText(data_ + "stream.mfil", kLocalManifest);
    InstallerSetArgument((data_ + "stream.mfil").c_str(), ArgStreamingManifest);
    InstallerSetArgument(installed.c_str(), ArgInstalledProductPath);
    InstallerSetArgument(updates.c_str(), ArgInstallerFile);
    WriteText(updates + "/readme.txt", "not an archive");
    EXPECT_FALSE(InstallerStartup("simple_patch"));
    EXPECT_EQ(Error(), "  ERROR: No streaming patch file found to apply.");
    EXPECT_TRUE(InstallerStreamingSetUpByInstaller());
    GetInstallerEngine().EndRun();
    EXPECT_FALSE(Tarnwell::Streaming::IsStreamingInitialized());

    WriteText(updates + "/av-2-3-OSX-patch.KVR", "");
    WriteText(updates + "/av-1-2-OSX-patch.KVR", "");
    GetStatusBoard().Reset();
    InstallerStartup("simple_patch");
    EXPECT_EQ(GetInstallerEngine().installerPath, updates + "/av-1-2-OSX-patch.KVR");
    EXPECT_EQ(GetSymbols().Expand("{Bundle}"), "av-1-2-OSX-patch.KVR\\Contents\\Resources\\");
    EXPECT_EQ(Error().find("No streaming patch"), std::string::npos) << Error();
}

TEST_F(StartupStreaming, TheOriginalInstallPathDropsTheApplicationBundle) {
    const std::string game = home_.Dir().Path() + "/Games/Tarn";
    fs::create_directories(game + "/Tarn.app");
    ASSERT_TRUE(KRegCompat::SaveString("Tarn", "Path", KRegCompat::kRootLocalMachine, (game + "/Tarn.app").c_str()));
    WriteText(data_ + "ProductDefs.xml",
              "<product_defs>ProductCode av\nOriginalInstallPathRegistryKey Tarn/Path\n</product_defs>");
    ASSERT_TRUE(InstallerStartup("av")) << Error();
    EXPECT_EQ(GetSymbols().Expand("{OriginalInstallPath}"), InstallerToBackslashes(game) + "\\");
}

}  // namespace
