/*
 * Runs the installer from start to end inside the test process and checks its return code, the
 * status board's texts, the install log and the phases reached. The WholeRuns fixture writes small
 * data files beside a dummy installer, and a test adds a file list before it calls RunInstaller.
 * The callback passed to RunInstaller receives a phase name; returning false makes that phase
 * fail. The product maker, the free-space prefix and the pushed filesystem layer outlive a single
 * run, so a test that sets them puts them back at its end.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>

#include "Agent/Installer/InstallerTestSupport.h"
#include "Agent/Installer/Rules/ProductFactory.h"
#include "Agent/Installer/Run/RunInstaller.h"
#include "Agent/Installer/Script/Conditions.h"
#include "Agent/Installer/State/BaseProductSpecific.h"
#include "Agent/Installer/State/InstallerDataFiles.h"
#include "Agent/Installer/State/InstallerStatusBoard.h"
#include "Agent/Installer/Tables/InstallerArguments.h"
#include "Agent/Installer/Tables/InstallerObjects.h"
#include "Agent/Installer/Tables/InstallerStrings.h"
#include "Agent/Installer/Tables/SymbolTable.h"
#include "Shared/Shared/KRegCompat/KRegCompat.h"
#include "Source/Packages/Streaming/Storage/Streaming.h"
#include "Tarnwell/Sys/Error/ErrorList.h"
#include "Tarnwell/Sys/File/Filesystem.h"

using namespace Agent::Installer;
using InstallerTest::ReadText;
using InstallerTest::WriteText;
namespace fs = std::filesystem;

namespace {

// A product whose release notes the player cancelled (the patchers' lookup
// answers false only then).
class NotesProduct : public BaseProductSpecific {
public:
    bool LoadReleaseNotes() override { return false; }
};

// Yields null for a code other than "notes". It takes effect through SetProductMaker and stays in
// force until that is called again with null.
std::unique_ptr<BaseProductSpecific> MakeNotesProduct(const std::string& code) {
    return code == "notes" ? std::make_unique<NotesProduct>() : nullptr;
}

std::string BoardText(InstallerStatusBoard::TextKind text) { return GetStatusBoard().GetText(text); }

// Tells every folder below `g_fullBelow` it has 1 MiB left.
std::string g_fullBelow;

// Answers free-space requests. The match is a plain text prefix, so g_fullBelow must be spelled as
// the request paths are, with forward slashes. An empty prefix switches the effect off and passes
// the request to the layer below.
bool NearlyFull(Tarnwell::File::Filesystem* layer, Tarnwell::File::FilesystemRequest* request) {
    std::string path = request->path ? request->path : "";
    if (g_fullBelow.empty() || path.compare(0, g_fullBelow.size(), g_fullBelow) != 0) {
        return Tarnwell::File::Forward(layer, request);
    }
    // The answer travels back in the request's position field: 1 << 20 is 1,048,576 bytes.
    request->position = 1 << 20;
    return true;
}

// Builds the layer once and returns the same address on each call, which lets the push and the
// later pop name the same template.
const Tarnwell::File::Filesystem* NearlyFullTemplate() {
    static Tarnwell::File::Filesystem layer = [] {
        // The layer points to itself while it is still being initialised. This works because only
        // its address is taken here and nothing is read through it.
        Tarnwell::File::Filesystem made = {&layer, nullptr, {}, 0};
        // All slots forward first, so that after the next line the free-space slot is the one
        // place where this layer behaves differently.
        for (auto& slot : made.slots) slot = &Tarnwell::File::Forward;
        made.slots[Tarnwell::File::kSlotFreeSpace] = &NearlyFull;
        return made;
    }();
    return &layer;
}

// Gives a run its data folder and an empty install folder. Both paths end in a slash, because the
// tests append file names to them directly.
class WholeRuns : public InstallerTest::CleanInstaller {
protected:
    void SetUp() override {
        CleanInstaller::SetUp();
        m_data = m_home.Dir().Path() + "/data/";
        m_install = m_home.Dir().Path() + "/install/";
        fs::create_directories(m_data);
        fs::create_directories(m_install);
        // The installer file is empty: its path tells the run where the data files lie, so it must
        // share their folder.
        WriteText(m_data + "Installer", "");
        WriteText(m_data + "ProductDefs.xml", "<product_defs>ProductCode av\n</product_defs>");
        WriteText(m_data + "Localization.xml", "<localization>InstallSuccessful Done.\n</localization>");
        // The room check makes the run's extraction folder.
        WriteText(m_data + "ProductData.xml",
                  "<product_data>ProductName Game\nLogFileName Install Log\nUIRequiredSpace 1\n</product_data>");
        InstallerSetArgument((m_data + "Installer").c_str(), ArgInstallerFile);
        InstallerSetArgument(m_install.c_str(), ArgInstallPath);
    }
    // The line goes into an XML attribute as it stands, so it must not contain quotes, ampersands
    // or angle brackets.
    void WriteLoggingList(const std::string& line) {
        WriteText(m_data + "InstallerFileList.xml",
                  "<multipass_install><pass><target location=\"user\"><log message=\"" + line +
                      "\"/></target></pass></multipass_install>");
    }
    // Runs the installer with a one-line list and notes the temporary folder at each phase. The
    // folder has to be asked for during the run, since a later run uses another one.
    int RunLogging(const std::string& line) {
        WriteLoggingList(line);
        return RunInstaller("av", nullptr, [this](const char*) {
            m_tempFolders.push_back(InstallerToSlashes(InstallerGetTempDataFolder()));
            return true;
        });
    }
    std::string m_data, m_install;
    std::vector<std::string> m_tempFolders;
};

// The first run's folder is still there after that run ends and is gone after the second, so a
// run's leftovers last until the next one has finished.
TEST_F(WholeRuns, TwoRunsInOneProcessLogNewestFirstAndDropTheFirstRunsFolder) {
    ASSERT_EQ(RunLogging("first run"), 0);
    ASSERT_FALSE(m_tempFolders.empty());
    std::string first = m_tempFolders.front();
    ASSERT_TRUE(fs::is_directory(first));
    // Emptied so that front() below is a folder of the second run and not the first run's again.
    m_tempFolders.clear();
    ASSERT_EQ(RunLogging("second run"), 0);
    EXPECT_FALSE(fs::exists(first));
    ASSERT_FALSE(m_tempFolders.empty());
    EXPECT_NE(m_tempFolders.front(), first);
    std::string html = ReadText(m_install + "Install Log.html");
    std::size_t newer = html.find("second run"), older = html.find("first run");
    ASSERT_NE(newer, std::string::npos);
    ASSERT_NE(older, std::string::npos);
    // A smaller offset means nearer the top of the page, so the second run's line must be found
    // before the first's.
    EXPECT_LT(newer, older);
}

// No file list is written here, so the run fails with 1 before it writes a log or changes what the
// folder holds.
TEST_F(WholeRuns, AMissingFileListFailsTheRunWithoutTouchingTheFolder) {
    WriteText(m_install + "keep.txt", "k");
    EXPECT_EQ(RunInstaller("av"), 1);
    EXPECT_EQ(ReadText(m_install + "keep.txt"), "k");
    EXPECT_FALSE(fs::exists(m_install + "Install Log.html"));
}

TEST_F(WholeRuns, AListFailingItsChecksEndsTheStartWithACancel) {
    for (const char* failing : {"validate", "diskspace"}) {
        SCOPED_TRACE(failing);
        // Both passes share one fixture, so the board is emptied to keep the first pass's error
        // text out of the second's comparison.
        GetStatusBoard().Reset();
        WriteLoggingList("never");
        std::vector<std::string> phases;
        int result = RunInstaller("av", nullptr, [&](const char* phase) {
            phases.push_back(phase);
            // Compares std::string with the phase name, so the text is compared and not the
            // pointers. The result is false just for the phase under test.
            return phases.back() != failing;
        });
        EXPECT_EQ(result, 1);
        // Checked at load: nothing later ran, and no install thread began.
        EXPECT_EQ(phases.back(), failing);
        EXPECT_EQ(BoardText(InstallerStatusBoard::kProgressMessage), "");
        EXPECT_EQ(BoardText(InstallerStatusBoard::kErrorMessage),
                  std::string(" CANCEL:   ERROR: The ") + failing + " phase was made to fail.");
    }
}

TEST_F(WholeRuns, ThePlayersCancelWhileTheListIsCheckedEndsTheRunAsCancelled) {
    WriteLoggingList("never");
    std::vector<std::string> phases;
    // The callback always answers true, so the stop comes from the board's cancel flag alone. That
    // is what makes the result 2, where a failed phase gives 1.
    int result = RunInstaller("av", nullptr, [&](const char* phase) {
        phases.push_back(phase);
        if (phases.back() == "validate") GetStatusBoard().Cancel();
        return true;
    });
    EXPECT_EQ(result, 2);
    EXPECT_EQ(std::count(phases.begin(), phases.end(), "execute"), 0);
}

TEST_F(WholeRuns, ACancelWhileLookingForTheReleaseNotesEndsTheStart) {
    WriteLoggingList("never");
    // Must be set before the run, which looks up its product by the code "notes". That product's
    // LoadReleaseNotes answers false.
    SetProductMaker(MakeNotesProduct);
    std::vector<std::string> phases;
    int result = RunInstaller("notes", nullptr, [&](const char* phase) {
        phases.push_back(phase);
        return true;
    });
    // Put back before the checks, so that later tests get their usual products.
    SetProductMaker(nullptr);
    EXPECT_EQ(result, 1);
    // Both list checks have passed by the time the notes are looked for, and the execute phase is
    // never reached.
    EXPECT_EQ(phases, (std::vector<std::string>{"validate", "diskspace"}));
    EXPECT_EQ(BoardText(InstallerStatusBoard::kProgressMessage), "");
}

// The streaming flag decides the progress text, "Stopping." or "Cleaning up.". A full disk and an
// error record each add a line of their own after the phase's error, in that order.
TEST_F(WholeRuns, AFailedRunNamesAFullDiskAndTheThreadsErrorRecords) {
    WriteText(m_data + "Localization.xml",
              "<localization>CleaningUp Cleaning up.\nStoppingInstallation Stopping.\n"
              "DiskIsTooFullFor%s The disk is too full for %s.\n</localization>");
    WriteText(m_data + "ProductData.xml",
              "<product_data>ProductName Game\nDisplayProductName Tarn\nLogFileName Install Log\n</product_data>");
    Tarnwell::File::PushFilesystem(NearlyFullTemplate());
    // The streaming manifest lies outside both the data and the install folder.
    const std::string manifest = m_home.Dir().Path() + "/outside.mfil";
    WriteText(manifest, "server=s1\n\tlocation=http://127.0.0.1:9/\n");
    struct Case {
        bool streaming, full, record;
        const char* progress;
        const char* error;
    } cases[] = {
        {false, false, false, "Cleaning up.", "  ERROR: The execute phase was made to fail."},
        {true, false, false, "Stopping.", "  ERROR: The execute phase was made to fail."},
        {false, true, true, "Cleaning up.",
         "  ERROR: The execute phase was made to fail.\r\n  ERROR: The disk is too full for Tarn.\r\n"
         "  ERROR: the volume went away"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.progress + std::string(c.full ? " full" : "") + (c.record ? " record" : ""));
        GetStatusBoard().Reset();
        WriteLoggingList("never");
        // An empty string makes NearlyFull forward everything, so the layer can stay pushed for
        // all cases while just the last one sees a full disk.
        g_fullBelow = c.full ? InstallerToSlashes(m_install) : std::string();
        if (c.streaming) {
            ASSERT_TRUE(Tarnwell::Streaming::InitializeStreaming(manifest.c_str(), m_data.c_str(), nullptr, nullptr));
        }
        int result = RunInstaller("av", nullptr, [&](const char* phase) {
            if (std::string(phase) != "execute") return true;
            if (c.record) Tarnwell::ErrorList::Add(21, "the volume went away", 1);
            // Added in every case and expected in none of the error texts, whereas the record with
            // code 21 does reach the player.
            Tarnwell::ErrorList::Add(8, "not for the player", 1);
            return false;
        });
        if (c.streaming) Tarnwell::Streaming::ShutdownStreaming();
        EXPECT_EQ(result, 1);
        EXPECT_EQ(BoardText(InstallerStatusBoard::kProgressMessage), c.progress);
        EXPECT_EQ(BoardText(InstallerStatusBoard::kErrorMessage), c.error);
        // The install log keeps the disk's line too.
        EXPECT_EQ(ReadText(m_install + "Install Log.html").find("too full") != std::string::npos, c.full);
        // A run adds to a log it finds, so the file is deleted to let the search for "too full"
        // see just the current case's lines.
        fs::remove(m_install + "Install Log.html");
    }
    g_fullBelow.clear();
    Tarnwell::File::PopFilesystem(NearlyFullTemplate());
}

// The disk offers 1,048,576 bytes and the product asks for 2,000,000. The message shows 1.0 MB and
// 2.0 MB, which fits a megabyte of one million bytes; dividing by 1,048,576 would print 1.9 for
// the need.
TEST_F(WholeRuns, TheInstallFolderNeedsTheRoomTheRunNeeds) {
    // Keys contain their own placeholders and end at the first blank. The first %s of the text
    // receives the product's name, then come the room left and the room needed. The second entry
    // formats those two figures.
    WriteText(m_data + "Localization.xml",
              "<localization>CertainDiskHas%sButNeeds%sToInstall%s %s: the disk has %s, it needs %s.\n"
              "%.1fMB %.1f MB\n</localization>");
    WriteText(m_data + "ProductData.xml",
              "<product_data>ProductName Game\nDisplayProductName Tarn\nRequiredSpace 2000000\n</product_data>");
    WriteLoggingList("never");
    Tarnwell::File::PushFilesystem(NearlyFullTemplate());
    g_fullBelow = InstallerToSlashes(m_install);
    std::vector<std::string> phases;
    int result = RunInstaller("av", nullptr, [&](const char* phase) {
        phases.push_back(phase);
        return true;
    });
    g_fullBelow.clear();
    Tarnwell::File::PopFilesystem(NearlyFullTemplate());
    EXPECT_EQ(result, 1);
    EXPECT_EQ(BoardText(InstallerStatusBoard::kErrorMessage), "  ERROR: Tarn: the disk has 1.0 MB, it needs 2.0 MB.");
    EXPECT_EQ(phases, (std::vector<std::string>{"validate", "diskspace"}));  // no install thread
}

// The run returns 0 whether or not the product is found; what differs is the saved path, the
// OptionsChanged condition and the OriginalInstallPath symbol.
TEST_F(WholeRuns, AFindInstallRunTakesOnlyAFolderHoldingTheProduct) {
    // False must come first: the product folder made in the second pass is not removed again.
    for (bool holds : {false, true}) {
        SCOPED_TRACE(holds);
        if (holds) fs::create_directories(m_install + "Ashen Vale.app");
        InstallerSetArgument("FindInstall", ArgRuntimeConditions);
        WriteLoggingList("found");
        std::string original;
        bool optionsChanged = false;
        ASSERT_EQ(RunInstaller("av", nullptr,
                               [&](const char* phase) {
                                   // Symbols and conditions are read from inside the execute
                                   // phase, while they still belong to this run.
                                   if (std::string(phase) != "execute") return true;
                                   original = GetSymbols().Has("OriginalInstallPath")
                                                  ? GetSymbols().Expand("{OriginalInstallPath}")
                                                  : std::string();
                                   optionsChanged = GetConditions().IsSet("OptionsChanged");
                                   return true;
                               }),
                  0);
        char recorded[1025] = {0};
        const bool saved = KRegCompat::LoadAliasPath("Ashen Vale", "InstallPath", KRegCompat::kRootLocalMachine,
                                                     recorded, sizeof recorded);
        EXPECT_EQ(saved, holds);
        EXPECT_EQ(optionsChanged, holds);
        // The symbol holds the folder with backslashes, so the expected path is converted before
        // comparing.
        EXPECT_EQ(original, holds ? InstallerToBackslashes(m_install) : std::string());
    }
}

TEST_F(WholeRuns, RuntimeConditionsStopAtTheFirstEmptyField) {
    // The text is split at commas: "A" is set, the empty field after it ends the reading, and "B"
    // is not reached.
    InstallerSetRuntimeConditions("A,,B");
    EXPECT_TRUE(GetConditions().IsSet("A"));
    EXPECT_FALSE(GetConditions().IsSet("B"));
}

}  // namespace
