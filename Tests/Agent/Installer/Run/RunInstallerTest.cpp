#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "Agent/Installer/InstallerTestSupport.h"
#include "Agent/Installer/Run/RunInstaller.h"
#include "Agent/Installer/Script/Conditions.h"
#include "Agent/Installer/Script/InstallerArguments.h"
#include "Agent/Installer/Script/InstallerStrings.h"
#include "Agent/Installer/State/InstallerDataFiles.h"
#include "Agent/Installer/State/InstallerObjects.h"

using namespace Agent::Installer;
using InstallerTest::ReadText;
using InstallerTest::WriteText;
namespace fs = std::filesystem;

namespace {

class WholeRuns : public InstallerTest::CleanInstaller {
protected:
    void SetUp() override {
        CleanInstaller::SetUp();
        data_ = home_.Dir().Path() + "/data/";
        install_ = home_.Dir().Path() + "/install/";
        fs::create_directories(data_);
        fs::create_directories(install_);
        WriteText(data_ + "Installer", "");
        WriteText(data_ + "ProductDefs.xml", "<product_defs>ProductCode av\n</product_defs>");
        WriteText(data_ + "Localization.xml", "<localization>InstallSuccessful Done.\n</localization>");
        // The room check makes the run's extraction folder.
        WriteText(data_ + "ProductData.xml",
                  "<product_data>ProductName Game\nLogFileName Install Log\nUIRequiredSpace 1\n</product_data>");
        InstallerSetArgument((data_ + "Installer").c_str(), ArgInstallerFile);
        InstallerSetArgument(install_.c_str(), ArgInstallPath);
    }
    int RunLogging(const std::string& line) {
        WriteText(data_ + "InstallerFileList.xml",
                  "<multipass_install><pass><target location=\"user\"><log message=\"" + line +
                      "\"/></target></pass></multipass_install>");
        return RunInstaller("av", nullptr, [this](const char*) {
            tempFolders_.push_back(InstallerToSlashes(InstallerGetTempDataFolder()));
            return true;
        });
    }
    std::string data_, install_;
    std::vector<std::string> tempFolders_;
};

TEST_F(WholeRuns, TwoRunsInOneProcessLogNewestFirstAndDropTheFirstRunsFolder) {
    ASSERT_EQ(RunLogging("first run"), 0);
    ASSERT_FALSE(tempFolders_.empty());
    std::string first = tempFolders_.front();
    ASSERT_TRUE(fs::is_directory(first));
    tempFolders_.clear();
    ASSERT_EQ(RunLogging("second run"), 0);
    EXPECT_FALSE(fs::exists(first));
    ASSERT_FALSE(tempFolders_.empty());
    EXPECT_NE(tempFolders_.front(), first);
    std::string html = ReadText(install_ + "Install Log.html");
    std::size_t newer = html.find("second run"), older = html.find("first run");
    ASSERT_NE(newer, std::string::npos);
    ASSERT_NE(older, std::string::npos);
    EXPECT_LT(newer, older);
}

TEST_F(WholeRuns, AMissingFileListFailsTheRunWithoutTouchingTheFolder) {
    WriteText(install_ + "keep.txt", "k");
    EXPECT_EQ(RunInstaller("av"), 1);
    EXPECT_EQ(ReadText(install_ + "keep.txt"), "k");
    EXPECT_FALSE(fs::exists(install_ + "Install Log.html"));
}

TEST_F(WholeRuns, RuntimeConditionsStopAtTheFirstEmptyField) {
    InstallerSetRuntimeConditions("A,,B");
    EXPECT_TRUE(GetConditions().IsSet("A"));
    EXPECT_FALSE(GetConditions().IsSet("B"));
}

}  // namespace
