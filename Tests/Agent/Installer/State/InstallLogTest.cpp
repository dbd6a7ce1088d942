/*
 * Checks the two logs an install leaves: an HTML log that keeps earlier runs below the newest one,
 * and a plain message log that grows with each report. The HTML tests set product data and an
 * install folder, which together give the log's path, then go through Prepare, AddEntry and Write
 * in that order. The log, the product data and the status board are shared objects, so what one
 * step leaves in them is seen by the next.
 */
#include <gtest/gtest.h>

#include <string>

#include "Agent/Installer/InstallerTestSupport.h"
#include "Agent/Installer/State/InstallLog.h"
#include "Agent/Installer/State/InstallerEngine.h"
#include "Agent/Installer/State/InstallerState.h"
#include "Agent/Installer/State/InstallerStatusBoard.h"
#include "Agent/Installer/Tables/InstallerArguments.h"
#include "Agent/Installer/Tables/InstallerObjects.h"
#include "Agent/Installer/Tables/ProductTables.h"
#include "Agent/Installer/Tables/SymbolTable.h"

using namespace Agent::Installer;

namespace {

class InstallLogTest : public InstallerTest::CleanInstaller {
protected:
    void SetUp() override {
        CleanInstaller::SetUp();
        // LogFileName gives both the file's name and the page title, and DisplayProductName gives
        // the heading of a run.
        GetInstallerProductData().Set("LogFileName", "Game Log");
        GetInstallerProductData().Set("DisplayProductName", "Game");
        // The folder is stored with backslashes, while InstallLogPath gives the path back with
        // forward slashes.
        GetInstallerEngine().installFolder = InstallerToBack(m_home.Dir().Path());
    }
    static std::string InstallerToBack(std::string p) {
        for (char& c : p) c = c == '/' ? '\\' : c;
        return p;
    }
    // Performs one whole run and returns the file as it then stands. Clear comes last because the
    // log object is shared: without it a second Run in the same test would write the first one's
    // entries again. The checks are EXPECT because ASSERT can't be used in a function that returns
    // a value.
    std::string Run(const std::vector<std::string>& lines) {
        InstallLog& log = GetInstallLog();
        std::string path = InstallLogPath();
        EXPECT_TRUE(log.Prepare(path).IsOk());
        for (const std::string& l : lines) log.AddEntry(l);
        EXPECT_TRUE(log.Write(path).IsOk());
        log.Clear();
        return InstallerTest::ReadText(path);
    }
};

TEST_F(InstallLogTest, PathNeedsALogFileName) {
    EXPECT_EQ(InstallLogPath(), m_home.Dir().Path() + "/Game Log.html");
    // Without a LogFileName the path is empty, not the bare folder.
    GetInstallerProductData().Clear();
    EXPECT_EQ(InstallLogPath(), "");
}

TEST_F(InstallLogTest, EntriesAreEscapedAndStatusesLocalised) {
    InstallLog& log = GetInstallLog();
    log.AddEntry("a < b & c > d");
    // Only "Warning" gets a translation. "Error" has none, so its key appears in angle brackets,
    // which are then escaped like other text.
    GetInstallerLocalization().Set("Warning", "Careful");
    log.LogStatus(InstallerStatus::Warning("low disk"));
    log.LogStatus(InstallerStatus::Error("broken"));
    log.LogStatus(InstallerStatus(kMessage, "note"));
    // A status without text adds no line, so the five calls leave four lines.
    log.LogStatus(InstallerStatus(kError));
    EXPECT_EQ(log.Entries(), "a &lt; b &amp; c &gt; d\r\nCareful: low disk\r\n&lt;Error&gt;: broken\r\nnote\r\n");
}

TEST_F(InstallLogTest, NewestRunFirstBetweenHeaderAndFooter) {
    std::string first = Run({"one"});
    EXPECT_EQ(first.find("<html>\r\n"), 0u);
    EXPECT_NE(first.find("<title>Game Log</title>"), std::string::npos);
    EXPECT_NE(first.find("<h2>Game</h2>\r\n<pre>\r\none\r\n</pre>\r\n</body>"), std::string::npos);
    std::string second = Run({"two"});
    std::size_t two = second.find("two\r\n"), one = second.find("one\r\n");
    ASSERT_NE(two, std::string::npos);
    ASSERT_NE(one, std::string::npos);
    EXPECT_LT(two, one);
    // With H for the header, E for a run and F for the footer, the first file is H + E + F and the
    // second must be H + 2E + F. That is twice the first less one H and one F. It holds because
    // "one" and "two" are equally long.
    EXPECT_EQ(second.size(), first.size() * 2 - first.find("<h2>") - std::string("</body>\r\n</html>\r\n").size());
}

TEST_F(InstallLogTest, PreviousLogKeptUpToItsLimit) {
    std::string first = Run({"old"});
    std::string path = InstallLogPath();
    std::size_t headerEnd = first.find("<h2>");
    std::string footer = "</body>\r\n</html>\r\n";
    // The limit is exclusive: a log of 262143 bytes is carried over, one of 262144 bytes (256 KiB)
    // is dropped.
    for (std::size_t size : {std::size_t(262143), std::size_t(262144)}) {
        // The real header and footer stay in place, so that size alone decides. The filler is the
        // size less both of them, which makes the file exactly as long as asked.
        std::string padded = first.substr(0, headerEnd) + std::string(size - headerEnd - footer.size(), 'x') + footer;
        InstallerTest::WriteText(path, padded);
        std::string next = Run({"new"});
        EXPECT_EQ(next.find(std::string(100, 'x')) != std::string::npos, size == 262143) << size;
    }
    // An old file without the expected header and footer is not carried into the new log.
    InstallerTest::WriteText(path, "<html>damaged");
    EXPECT_EQ(Run({"fresh"}).find("damaged"), std::string::npos);
}

TEST_F(InstallLogTest, StoppedRunWritesNothing) {
    std::string path = InstallLogPath();
    EXPECT_TRUE(GetInstallLog().Prepare(path).IsOk());
    GetInstallLog().AddEntry("x");
    // The stop comes after Prepare and the entry, so Write is what has to notice it, and it still
    // returns success.
    GetInstallerEngine().RequestStop();
    EXPECT_TRUE(GetInstallLog().Write(path).IsOk());
    EXPECT_EQ(InstallerTest::ReadText(path), "");
}

TEST_F(InstallLogTest, TemplatesFromTheBundleAreUsedWhole) {
    std::string bundle = m_home.Dir() / "bundle";
    ASSERT_EQ(::mkdir(bundle.c_str(), 0755), 0);
    ASSERT_EQ(::mkdir((bundle + "/InstallLogTemplate").c_str(), 0755), 0);
    // These pieces end their lines with \n and the built-in ones with \r\n, so the result shows
    // which set was used.
    const char* pieces[][2] = {{"BaseHeader.html", "<html><body>\n"},
                               {"EntryStartToTitle.html", "<h1>"},
                               {"EntryTitleToContent.html", "</h1><p>"},
                               {"EntryContentToEnd.html", "</p>\n"},
                               {"BaseFooter.html", "</body></html>\n"}};
    for (auto& p : pieces) InstallerTest::WriteText(bundle + "/InstallLogTemplate/" + p[0], p[1]);
    GetInstallerState().bundleDirectory = bundle + "/";
    EXPECT_EQ(Run({"l"}), "<html><body>\n<h1>Game</h1><p>l\r\n</p>\n</body></html>\n");
    std::remove((bundle + "/InstallLogTemplate/BaseFooter.html").c_str());
    std::string fresh = Run({"m"});
    EXPECT_EQ(fresh.find("<html>\r\n"), 0u);  // one piece missing: all five built in
}

// A separate fixture, because the message log needs none of the product data that InstallLogTest
// sets.
class MessageLog : public InstallerTest::CleanInstaller {};

TEST_F(MessageLog, EachRunAppendsAHeadingAndItsReport) {
    std::string path = m_home.Dir() / "messages.log";
    // No path is set yet, so this text goes nowhere. The first heading at offset 0 below confirms
    // it.
    InstallerWriteMessageLog("not written");
    InstallerSetArgument(path.c_str(), ArgMessageLogPath);
    InstallerWriteMessageLog("  ERROR: first");
    InstallerReportStatus(InstallerStatus::Warning("second"));
    // A status without text adds nothing: both the file and the board still end with the second
    // report.
    InstallerReportStatus(InstallerStatus(kWarning));
    std::string text = InstallerTest::ReadText(path);
    std::size_t a = text.find("\r\n====  Message Log ");
    ASSERT_EQ(a, 0u);
    // The prefix just found is 20 characters long and the next 19 vary from run to run, so they
    // are skipped. The closing part of the heading starts at offset 39.
    EXPECT_EQ(text.substr(a + 20 + 19, 8), "  ====\r\n");
    EXPECT_NE(text.find("====\r\n  ERROR: first\r\n\r\n====  Message Log "), std::string::npos);
    EXPECT_EQ(text.substr(text.size() - 17), "WARNING: second\r\n");
    EXPECT_EQ(GetStatusBoard().GetText(0), "WARNING: second");

    // A whole list: one line per status, the board's error code kept.
    GetStatusBoard().SetError(802, "Disc");
    InstallerReportResults({InstallerStatus(kCancel, "Installation completed successfully in non-destructive mode."),
                            InstallerStatus::Error("disk")});
    // Labels are padded on the left to seven characters. Lines are joined by \r\n with none after
    // the last on the board, while the file gets a closing one.
    std::string both = " CANCEL: Installation completed successfully in non-destructive mode.\r\n  ERROR: disk";
    EXPECT_EQ(GetStatusBoard().GetText(0), both);
    EXPECT_EQ(GetStatusBoard().GetErrorCode(), 802);
    text = InstallerTest::ReadText(path);
    EXPECT_EQ(text.substr(text.size() - both.size() - 2), both + "\r\n");
}

}  // namespace
