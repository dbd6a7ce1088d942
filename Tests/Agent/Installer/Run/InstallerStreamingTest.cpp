// The start-up's streaming: a manifest in the data folder, one made from the
// patch service (its partial manifest served from 127.0.0.1), a streaming
// patch, and the end of the run switching off only what the start-up
// switched on.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Agent/Installer/InstallerTestSupport.h"
#include "Agent/Installer/Operations/StreamingManifestOperation.h"
#include "Agent/Installer/Run/InstallerStartup.h"
#include "Agent/Installer/Run/RunInstaller.h"
#include "Agent/Installer/Script/InstalledLocale.h"
#include "Agent/Installer/State/InstallerDataFiles.h"
#include "Agent/Installer/State/InstallerEngine.h"
#include "Agent/Installer/State/InstallerStatusBoard.h"
#include "Agent/Installer/Tables/InstallerArguments.h"
#include "Agent/Installer/Tables/InstallerObjects.h"
#include "Agent/Installer/Tables/InstallerStrings.h"
#include "Agent/Installer/Tables/ProductTables.h"
#include "Agent/Installer/Tables/SymbolTable.h"
#include "Packages/Streaming/RangeServer.h"
#include "Shared/Shared/KRegCompat/KRegCompat.h"
#include "Source/Packages/Streaming/Storage/Streaming.h"
#include "Source/Packages/Streaming/Storage/StreamingStartup.h"
#include "Support/TestSupport.h"

using namespace Agent::Installer;
using InstallerTest::ReadText;
using InstallerTest::WriteText;
namespace fs = std::filesystem;

namespace {

// A minimal manifest that can be read. No test serves this port, so set-up has to succeed from the
// text alone.
constexpr const char* kLocalManifest = "server=s1\n\tlocation=http://127.0.0.1:9/\n";

// Starts the installer from loose files in a data folder, with a local server and a stand-alone
// answer in place of the patch service. Streaming is state of the whole process, so each test has
// to leave it switched off.
class StartupStreaming : public InstallerTest::CleanInstaller {
protected:
    void SetUp() override {
        CleanInstaller::SetUp();
        m_data = m_home.Dir().Path() + "/data/";
        m_www = m_home.Dir().Path() + "/www";
        fs::create_directories(m_data);
        fs::create_directories(m_www);
        WriteText(m_data + "Installer", "");
        WriteText(m_data + "ProductDefs.xml", "<product_defs>ProductCode av\n</product_defs>");
        WriteText(m_data + "Localization.xml", "<localization>InstallSuccessful Done.\n</localization>");
        WriteData("");
        InstallerSetArgument((m_data + "Installer").c_str(), ArgInstallerFile);
        m_server = std::make_unique<RangeServer>(m_www);
        // The hook replaces the query to the patch service and counts the calls. It captures this
        // fixture, so it must be removed before the fixture goes away.
        SetStreamingManifestSource([this](const StreamingManifestQuery&, std::string& text) {
            ++m_asked;
            // The location is the root of the local server, so the partial manifest is the file
            // p.mfil in m_www. Tests decide whether that file exists.
            text = "version=2\r\nserver=s\r\n\tlocation=" + m_server->Url("/") + "\r\nmanifest_partial=p.mfil";
            return true;
        });
    }
    // The run ends first, while streaming still works, and then any streaming that is left is shut
    // down, including what a test set up itself. The hook goes before the base class cleans up.
    void TearDown() override {
        GetInstallerEngine().EndRun();
        Tarnwell::Streaming::ShutdownStreaming();
        SetStreamingManifestSource(nullptr);
        CleanInstaller::TearDown();
    }
    // Rewrites the whole file, so lines from an earlier call are gone and WriteData with an empty
    // text restores the plain product.
    void WriteData(const std::string& extra) {
        WriteText(m_data + "ProductData.xml", "<product_data>ProductName Game\n" + extra + "</product_data>");
    }
    // With these lines in the product data the start turns to the patch service for a manifest;
    // without them it starts without streaming when the data folder has none.
    void AskThePatchService() {
        WriteData("LdapPatchUrl " + m_server->Url("/patch") +
                  "\nLdapProductCode AVxx\nLdapProductVariant 1\nProductLocaleCode enUS\n");
    }
    std::string Error() const { return GetStatusBoard().GetText(InstallerStatusBoard::kErrorMessage); }

    std::string m_data, m_www;
    std::unique_ptr<RangeServer> m_server;
    int m_asked = 0;
};

// Having no manifest is a normal start without streaming, but one that is found and cannot be used
// stops the start. That holds for a bad file in the data folder as well as for a service answer
// whose partial manifest cannot be fetched.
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
        {"a manifest in the data folder", [&] { WriteText(m_data + "Installer.mfil", kLocalManifest); }, true, ""},
        {"an unreadable manifest in the data folder", [&] { WriteText(m_data + "Installer.mfil", "version=1\n"); },
         false, unable.c_str()},
        {"a manifest from the patch service",
         [&] {
             WriteText(m_www + "/p.mfil", kLocalManifest);
             AskThePatchService();
         },
         true, ""},
        {"the service's manifest names a partial manifest nobody serves", [&] { AskThePatchService(); }, false,
         unable.c_str()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from a plain product with no manifest; what it needs is added by its
        // arrange function.
        fs::remove(m_data + "Installer.mfil");
        fs::remove(m_www + "/p.mfil");
        WriteData("");
        c.arrange();
        GetStatusBoard().Reset();
        EXPECT_EQ(InstallerStartup("av"), c.started);
        EXPECT_EQ(Error(), c.error);
        // Streaming is expected for each start that succeeds, except where there was no manifest
        // to begin with.
        const bool streams = c.started && std::string(c.name) != "no manifest anywhere";
        EXPECT_EQ(Tarnwell::Streaming::IsStreamingInitialized(), streams);
        // Ending the run is also right after a failed start, and keeps the next case from
        // inheriting an open run.
        GetInstallerEngine().EndRun();
        EXPECT_FALSE(Tarnwell::Streaming::IsStreamingInitialized()) << "the end of the run switches it off";
    }
}

TEST_F(StartupStreaming, TheServicesManifestIsWrittenIntoTheTemporaryFolderOnceForTheRun) {
    WriteText(m_www + "/p.mfil", kLocalManifest);
    AskThePatchService();
    ASSERT_TRUE(InstallerStartup("av")) << Error();
    // The temporary folder is given with backslashes and has to be converted before the file can
    // be opened.
    const std::string written = ReadText(InstallerToSlashes(InstallerGetTempDataFolder()) + "Installer.mfil");
    // The file holds the service's text unchanged, with its line ends and the reference to p.mfil,
    // and not the contents of the partial manifest.
    EXPECT_EQ(written, "version=2\r\nserver=s\r\n\tlocation=" + m_server->Url("/") + "\r\nmanifest_partial=p.mfil");
    std::string text;
    // Asking again within the run returns the same text; the counter below shows that the service
    // was not asked a second time.
    ASSERT_TRUE(CreateStreamingManifest::GetStreamingManifestContents(text).IsOk());
    EXPECT_EQ(text, written);
    EXPECT_EQ(m_asked, 1) << "a manifest element of the run reuses the start-up's text";
}

// The data folder has a manifest of its own, but streaming is already on when the start comes. The
// run therefore did not switch it on and must not switch it off at its end; TearDown does that
// here.
TEST_F(StartupStreaming, StreamingSetUpElsewhereOutlivesTheRun) {
    const std::string outside = m_home.Dir().Path() + "/outside.mfil";
    WriteText(outside, kLocalManifest);
    ASSERT_TRUE(Tarnwell::Streaming::InitializeStreaming(outside.c_str(), m_data.c_str(), nullptr, nullptr));
    WriteText(m_data + "Installer.mfil", kLocalManifest);
    ASSERT_TRUE(InstallerStartup("av")) << Error();
    GetInstallerEngine().EndRun();
    EXPECT_TRUE(Tarnwell::Streaming::IsStreamingInitialized());
}

TEST_F(StartupStreaming, AStreamingPatchNeedsAPatchArchiveBesideTheInstaller) {
    const std::string updates = m_home.Dir().Path() + "/Updates";
    const std::string installed = m_home.Dir().Path() + "/game";
    fs::create_directories(updates);
    fs::create_directories(installed);
    WriteText(m_data + "stream.mfil", kLocalManifest);
    InstallerSetArgument((m_data + "stream.mfil").c_str(), ArgStreamingManifest);
    InstallerSetArgument(installed.c_str(), ArgInstalledProductPath);
    // For a streaming patch the installer argument names a folder, in which the patch archive is
    // looked for.
    InstallerSetArgument(updates.c_str(), ArgInstallerFile);
    WriteText(updates + "/readme.txt", "not an archive");
    // Streaming is switched on before the search for an archive fails, so a failed start still
    // needs its run ended to switch it off.
    EXPECT_FALSE(InstallerStartup("simple_patch"));
    EXPECT_EQ(Error(), "  ERROR: No streaming patch file found to apply.");
    EXPECT_TRUE(Tarnwell::Streaming::IsStreamingInitialized()) << "the start-up switched streaming on";
    GetInstallerEngine().EndRun();
    EXPECT_FALSE(Tarnwell::Streaming::IsStreamingInitialized()) << "and its run's end off again";

    // The archives are empty and cannot be applied, so the result of the next start is left
    // unchecked and only the choice of archive matters. The patch from 1 to 2 is chosen although
    // it was written second.
    WriteText(updates + "/av-2-3-OSX-patch.KVR", "");
    WriteText(updates + "/av-1-2-OSX-patch.KVR", "");
    GetStatusBoard().Reset();
    InstallerStartup("simple_patch");
    EXPECT_EQ(GetInstallerEngine().installerPath, updates + "/av-1-2-OSX-patch.KVR");
    EXPECT_EQ(GetSymbols().Expand("{Bundle}"), "av-1-2-OSX-patch.KVR\\Contents\\Resources\\");
    EXPECT_EQ(Error().find("No streaming patch"), std::string::npos) << Error();
}

// A repair after updates has the full archives of several builds beside the
// patches between them: the newest build's whole archive is the one that
// holds the files the game has now.
TEST_F(StartupStreaming, TheArchiveAppliedIsTheNewestFullOneElseTheLowestPatch) {
    // A full archive beats any patch, and among full ones the highest build wins. Builds compare
    // as numbers: 12 comes after 9, and the patch from 9 comes before the one from 10. A name for
    // Win is passed over even with a higher build, and a folder without a matching name gives an
    // empty result.
    struct Case {
        std::vector<std::string> names;
        std::string chosen;
    } cases[] = {
        {{"av-0-5-OSX-final.KVR", "av-5-6-OSX-patch.KVR", "av-0-6-OSX-final.KVR", "av-6-7-OSX-patch.KVR",
          "av-0-7-OSX-final.KVR"},
         "av-0-7-OSX-final.KVR"},
        {{"av-0-9-OSX-final.KVR", "av-0-12-OSX-final.KVR", "av-12-13-OSX-patch.KVR"}, "av-0-12-OSX-final.KVR"},
        {{"av-10-11-OSX-patch.KVR", "av-9-10-OSX-patch.KVR"}, "av-9-10-OSX-patch.KVR"},
        {{"av-0-7-OSX-final.KVR", "av-0-8-Win-final.KVR", "readme.txt"}, "av-0-7-OSX-final.KVR"},
        {{"readme.txt"}, ""},
    };
    for (const Case& c : cases) {
        // Each case gets a folder of its own, so archives from one cannot be chosen in another.
        TestSupport::TempDir folder;
        for (const std::string& name : c.names) WriteText(folder.Path() + "/" + name, "");
        fs::create_directories(folder.Path() + "/av-0-99-OSX-final.KVR");  // a folder is no archive
        const std::string chosen = InstallerChoosePatchArchive(folder.Path());
        EXPECT_EQ(chosen, c.chosen.empty() ? "" : folder.Path() + "/" + c.chosen) << c.names.front();
    }
}

// The registry may hold the path of the application itself. The symbol then names the folder
// around it, with backslashes and a closing one, so that names can be appended to it.
TEST_F(StartupStreaming, TheOriginalInstallPathDropsTheApplicationBundle) {
    const std::string game = m_home.Dir().Path() + "/Games/Tarn";
    fs::create_directories(game + "/Tarn.app");
    ASSERT_TRUE(KRegCompat::SaveString("Tarn", "Path", KRegCompat::kRootLocalMachine, (game + "/Tarn.app").c_str()));
    WriteText(m_data + "ProductDefs.xml",
              "<product_defs>ProductCode av\nOriginalInstallPathRegistryKey Tarn/Path\n</product_defs>");
    ASSERT_TRUE(InstallerStartup("av")) << Error();
    EXPECT_EQ(GetSymbols().Expand("{OriginalInstallPath}"), InstallerToBackslashes(game) + "\\");
}

// The installed copy has only deDE while the user's language is French, so the two sources
// disagree and the chosen code shows which one decided. The match ignores case and yields deDE in
// the installed spelling even when the list says DEDE.
TEST_F(StartupStreaming, TheInstalledCopysLocaleWinsWhenTheListHoldsIt) {
    const std::string game = m_home.Dir().Path() + "/Games/Tarn";
    fs::create_directories(game + "/Data/deDE");
    WriteText(game + "/Data/deDE/locale-deDE.KVR", "");
    ASSERT_TRUE(KRegCompat::SaveString("Tarn", "Path", KRegCompat::kRootLocalMachine, game.c_str()));
    TestSupport::ScopedEnv language("LANGUAGE", "fr");
    struct Case {
        const char* list;
        const char* chosen;
        bool installed;
    } cases[] = {
        {"enUS/deDE/frFR", "deDE", true},  // the installed copy's, before the user's language
        {"enUS/DEDE", "deDE", true},       // found ignoring case
        {"enUS/frFR", "frFR", false},      // not listed: the user's language
    };
    // The chosen code is kept for the process, so each case runs in one of
    // its own.
    testing::FLAGS_gtest_death_test_style = "threadsafe";
    for (const Case& c : cases) {
        WriteText(m_data + "ProductDefs.xml", std::string("<product_defs>ProductCode av\nUseInstalledLocale 1\n") +
                                                  "OriginalInstallPathRegistryKey Tarn/Path\nLocCodeList " + c.list +
                                                  "\n</product_defs>");
        // The child reports through its exit code, 0 when the locale and the installed-locale flag
        // are as expected. It leaves with _Exit, which runs no destructors or TearDown, so the run
        // is ended explicitly before that.
        EXPECT_EXIT(
            {
                bool ok = InstallerStartup("av") && GetInstallerProductDefs().Expand("{LocCode}") == c.chosen;
                // The run tells the Agent it took the installed copy's locale.
                ok = ok && (!c.installed || InstallerUsesInstalledLocale());
                GetInstallerEngine().EndRun();
                std::_Exit(ok ? 0 : 1);
            },
            testing::ExitedWithCode(0), "")
            << c.list;
    }
}

}  // namespace
