/*
 * Checks the padding operation and the shell registrations by loading a short XML body, looking up
 * the operations it made and running them through their phases. The padding has a range and a disk
 * size to compute. The registrations take over their attributes and pass Validate and Execute
 * without any status. Symbols and the installer state are global, and a failed phase leaves traces
 * there, so tests reset the installer objects before they go on.
 */
#include <gtest/gtest.h>

#include <string>

#include "Agent/Installer/InstallerTestSupport.h"
#include "Agent/Installer/Operations/FileListParser.h"
#include "Agent/Installer/Operations/ShellOperations.h"
#include "Agent/Installer/Run/ResetObjects.h"
#include "Agent/Installer/State/InstallerState.h"
#include "Agent/Installer/Tables/InstallerObjects.h"
#include "Agent/Installer/Tables/ProductTables.h"
#include "Agent/Installer/Tables/SymbolTable.h"

using namespace Agent::Installer;

namespace {

class ListOperations : public InstallerTest::CleanInstaller {
protected:
    // Does not revert symbols, so what a test sets before the call is used in the body.
    InstallerStatus Load(const std::string& body) {
        m_list.DeleteAll();
        FileListParser parser(m_list);
        std::string xml = "<install>" + body + "</install>";
        return parser.LoadXMLFromMemory(xml.data(), static_cast<int>(xml.size()));
    }
    // The operation the body made (after BeginInstall and OpenPass).
    template <class T>
    T* Made(std::size_t index = 2) {
        // Gives null when the operation has another type, so callers check the pointer before they
        // use it.
        return dynamic_cast<T*>(m_list.At(index));
    }
    FileOperationList m_list;
    StatusList m_statuses;
};

TEST_F(ListOperations, PaddingLimits) {
    GetSymbols().Set("Pad", "50");
    // Both ends of 0 to 4000 are allowed. A missing attribute is refused like a value out of
    // range, but text that is no number passes.
    const std::pair<const char*, bool> cases[] = {
        {"megabytes=\"{Pad}\"", true}, {"megabytes=\"0\"", true},   {"megabytes=\"4000\"", true},
        {"megabytes=\"4001\"", false}, {"megabytes=\"-1\"", false}, {"", false},
        {"megabytes=\"lots\"", true},
    };
    for (const auto& c : cases) {
        ASSERT_EQ(Load(std::string("<pad_install_size ") + c.first + "/>").Code(), kSuccess) << c.first;
        StatusList statuses;
        EXPECT_EQ(m_list.Validate(statuses), c.second) << c.first;
        if (!c.second) {
            EXPECT_EQ(statuses.back().Message(),
                      "Amount of padding is unspecified or too large. <ContactTechSupport> (PadInstallSize::Validate)");
        }
        // The reset clears the result of a failed case and the symbols with it, so Pad must be set
        // again before the next load.
        ResetInstallerObjects();
        GetSymbols().Set("Pad", "50");
    }
    ASSERT_EQ(Load("<pad_install_size megabytes=\"50\"/><log message=\"x\"/>").Code(), kSuccess);
    ASSERT_TRUE(m_list.CalculateDiskSpaceAndInstallDuration(m_statuses));
    // The log needs no space, so the total is the padding alone: 50 * 1048576 = 52428800 bytes.
    EXPECT_EQ(m_list.GetTotalDiskSpace(), 50ULL * 1048576);
    FileOperation& pad = *m_list.At(2);
    // A value other than zero is put in first, to show that the calculation overwrites it.
    pad.installDuration = 5.0f;
    EXPECT_TRUE(pad.CalculateDiskSpaceAndInstallDuration().IsOk());
    EXPECT_EQ(pad.installDuration, 0.0f);  // no share of the progress
    EXPECT_EQ(pad.diskSpace, 50ULL * 1048576);
}

TEST_F(ListOperations, ShellRegistrationsParseAndDoNothing) {
    GetInstallerProductData().Set("GameName", "Ashen Vale");
    GetPageLocalization().Set("PageName", "From the page");
    const std::string body =
        "<register_games_explorer guid=\"{G1}\" executable=\"av.exe\"/>"
        "<play_task name=\"{GameName}\" file=\"Plain\" args=\"-x\" working_dir=\"w\" all_users=\"0\"/>"
        "<register_games_explorer guid=\"g2\"/>"
        "<support_task name=\"{PageName}\" file=\"{Nowhere}\"/>"
        "<register_file_association extension=\".av\" file_type=\"t\" executable=\"e\" icon_index=\"3\"/>"
        "<windows_firewall_add_app display_name=\"AV\" executable=\"av.exe\"/>";
    ASSERT_EQ(Load(body).Code(), kSuccess);
    // Index 2 is the first registration and 3 its play task; the second registration is 4 and the
    // support task 5.
    auto* play = Made<GamesExplorerPlayTask>(3);
    ASSERT_NE(play, nullptr);
    EXPECT_EQ(play->name, "Ashen Vale");
    EXPECT_EQ(play->file, "Plain");
    // A task takes the guid of the registration before it, so the two tasks differ. The guid keeps
    // its braces and is not looked up as a symbol.
    EXPECT_EQ(play->guid, "{G1}");
    EXPECT_FALSE(play->allUsers);
    auto* support = Made<GamesExplorerSupportTask>(5);
    ASSERT_NE(support, nullptr);
    // Names are found in the product data or in the page's texts; an unknown one comes back in
    // angle brackets, as the file below shows.
    EXPECT_EQ(support->name, "From the page");
    EXPECT_EQ(support->file, "<Nowhere>");
    EXPECT_EQ(support->guid, "g2");
    // No all_users attribute means all users; the play task had to give "0" to turn it off.
    EXPECT_TRUE(support->allUsers);
    EXPECT_TRUE(m_list.Validate(m_statuses));
    EXPECT_TRUE(m_list.Execute(m_statuses));
    EXPECT_TRUE(m_statuses.empty());
    // The state keeps the guid of the last registration.
    EXPECT_EQ(GetInstallerState().gamesExplorerGuid, "g2");
}

TEST_F(ListOperations, FirewallNeedsBothTexts) {
    ASSERT_EQ(Load("<windows_firewall_add_app/>").Code(), kSuccess);
    // The executable is checked before the display name, so with both missing the first message is
    // about the executable.
    EXPECT_FALSE(m_list.Validate(m_statuses));
    EXPECT_EQ(m_statuses.back().Message(),
              "Executable left unspecified. <ContactTechSupport> (WindowsFirewallAddApp::Validate)");
    ResetInstallerObjects();
    ASSERT_EQ(Load("<windows_firewall_add_app executable=\"e\"/>").Code(), kSuccess);
    StatusList statuses;
    EXPECT_FALSE(m_list.Validate(statuses));
    EXPECT_EQ(statuses.back().Message(),
              "Display name left unspecified. <ContactTechSupport> (WindowsFirewallAddApp::Validate)");
    // A misspelled attribute is already reported by the load, before any phase runs.
    EXPECT_EQ(Load("<play_task nam=\"x\"/>").Message(), "Unrecognized attribute \"nam\". (AttributeParser::Parse)");
}

}  // namespace
