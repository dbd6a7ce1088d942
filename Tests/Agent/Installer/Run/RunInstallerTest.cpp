#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "Agent/Installer/InstallerTestSupport.h"
#include "Agent/Installer/Run/RunInstaller.h"
#include "Agent/Installer/Script/Conditions.h"
#include "Agent/Installer/State/InstallerDataFiles.h"
#include "Agent/Installer/Tables/InstallerArguments.h"
#include "Agent/Installer/Tables/InstallerObjects.h"
#include "Agent/Installer/Tables/InstallerStrings.h"

using namespace Agent::Installer;
using InstallerTest::ReadText;
using InstallerTest::WriteText;
namespace fs = std::filesystem;

namespace {

class WholeRuns : public InstallerTest::CleanInstaller {
protected:
    void SetUp() override {
        CleanInstaller::SetUp();
        m_data = m_home.Dir().Path() + "/data/";
        m_install = m_home.Dir().Path() + "/install/";
        fs::create_directories(m_data);
        fs::create_directories(m_install);
        WriteText(m_data + "Installer", "");
        WriteText(m_data + "ProductDefs.xml", "<product_defs>ProductCode av\n</product_defs>");
        WriteText(m_data + "Localization.xml", "<localization>InstallSuccessful Done.\n</localization>");
        // The room check makes the run's extraction folder.
        WriteText(m_data + "ProductData.xml",
                  "<product_data>ProductName Game\nLogFileName Install Log\nUIRequiredSpace 1\n</product_data>");
        InstallerSetArgument((m_data + "Installer").c_str(), ArgInstallerFile);
        InstallerSetArgument(m_install.c_str(), ArgInstallPath);
    }
    int RunLogging(const std::string& line) {
        WriteText(m_data + "InstallerFileList.xml",
                  "<multipass_install><pass><target location=\"user\"><log message=\"" + line +
                      "\"/></target></pass></multipass_install>");
        return RunInstaller("av", nullptr, [this](const char*) {
            m_tempFolders.push_back(InstallerToSlashes(InstallerGetTempDataFolder()));
            return true;
        });
    }
    std::string m_data, m_install;
    std::vector<std::string> m_tempFolders;
};

TEST_F(WholeRuns, TwoRunsInOneProcessLogNewestFirstAndDropTheFirstRunsFolder) {
    ASSERT_EQ(RunLogging("first run"), 0);
    ASSERT_FALSE(m_tempFolders.empty());
    std::string first = m_tempFolders.front();
    ASSERT_TRUE(fs::is_directory(first));
    m_tempFolders.clear();
    ASSERT_EQ(RunLogging("second run"), 0);
    EXPECT_FALSE(fs::exists(first));
    ASSERT_FALSE(m_tempFolders.empty());
    EXPECT_NE(m_tempFolders.front(), first);
    std::string html = ReadText(m_install + "Install Log.html");
    std::size_t newer = html.find("second run"), older = html.find("first run");
    ASSERT_NE(newer, std::string::npos);
    ASSERT_NE(older, std::string::npos);
    EXPECT_LT(newer, older);
}

TEST_F(WholeRuns, AMissingFileListFailsTheRunWithoutTouchingTheFolder) {
    WriteText(m_install + "keep.txt", "k");
    EXPECT_EQ(RunInstaller("av"), 1);
    EXPECT_EQ(ReadText(m_install + "keep.txt"), "k");
    EXPECT_FALSE(fs::exists(m_install + "Install Log.html"));
}

TEST_F(WholeRuns, RuntimeConditionsStopAtTheFirstEmptyField) {
    InstallerSetRuntimeConditions("A,,B");
    EXPECT_TRUE(GetConditions().IsSet("A"));
    EXPECT_FALSE(GetConditions().IsSet("B"));
}

}  // namespace
