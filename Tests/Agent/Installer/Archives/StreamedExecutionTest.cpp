// The steps of a streamed target's execution that fail on their own: the
// table fetch and the open, tried ten times (the archive open replaced so
// each attempt is seen), and the preallocation's arithmetic on real files.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <memory>
#include <string>
#include <vector>

#include "Agent/Installer/Archives/RepackTargetOperations.h"
#include "Agent/Installer/Archives/StreamedExecution.h"
#include "Agent/Installer/InstallerTestSupport.h"
#include "Agent/Installer/Run/ResetObjects.h"
#include "Agent/Installer/State/InstallerEngine.h"
#include "Agent/Installer/State/InstallerState.h"
#include "Agent/Installer/State/InstallerStatusBoard.h"
#include "Agent/Installer/State/ProgressTracker.h"
#include "Agent/Installer/Tables/InstallerObjects.h"
#include "Agent/Installer/Tables/InstallerStrings.h"
#include "Tarnwell/Sys/Error/ErrorList.h"

namespace {

using namespace Agent::Installer;

// Handed out by the replaced opener as a recognisable result. No archive stands behind it, so it
// may be compared but not used. It needs more than 32 bits, so a shortened copy would not compare
// equal.
constexpr HKArchive kFakeArchive = 0x7700000001ull;

// Gives each test a real install folder inside the temporary home. The thread's error list is
// emptied before and after, since its entries would otherwise carry over from one test to the
// next.
class StreamedExecution : public InstallerTest::CleanInstaller {
protected:
    void SetUp() override {
        CleanInstaller::SetUp();
        m_install = m_home.Dir().Path() + "/inst";
        mkdir(m_install.c_str(), 0700);
        // The installer state holds the location with backslashes and a closing backslash, while
        // the tests pass slash paths to the file calls.
        GetInstallerState().installLocation = InstallerToBackslashes(m_install) + "\\";
        Tarnwell::ErrorList::Set(nullptr);
    }
    void TearDown() override {
        // The opener set by a test may capture that test's locals by reference, and these are gone
        // by now. It has to be removed before the base class tears down.
        SetStreamedArchiveOpener(nullptr);
        Tarnwell::ErrorList::Set(nullptr);
        CleanInstaller::TearDown();
    }

    // Builds the operation from a null-terminated list of alternating names and values, as the
    // parser's attributes would be. The caller owns the result. The static_cast relies on this
    // Create making an OpenRepackTarget.
    static std::unique_ptr<OpenRepackTarget> Operation(bool optional = false) {
        const char* attributes[] = {"type", "streamkvr",         "container",          "game.kvr", "size",
                                    "100",  "streamingoptional", optional ? "1" : "0", nullptr};
        FileOperation* op = nullptr;
        EXPECT_FALSE(OpenRepackTarget::Create(op, attributes).IsError());
        return std::unique_ptr<OpenRepackTarget>(static_cast<OpenRepackTarget*>(op));
    }

    std::string m_install;
};

// `fetches` / `opens`: how many table fetches and loads fail before one
// succeeds (-1: every one fails).
TEST_F(StreamedExecution, TheTableFetchAndTheOpenAreTriedTenTimes) {
    // `calls` is the exact sequence of flags the opener must see. In the failing cases it shows
    // that the tables are fetched first, that fetch and load have ten attempts each, and that a
    // failed load does not bring a new fetch.
    struct Case {
        const char* what;
        int fetches, opens;
        bool optional;
        int stopAfter;  // calls; 0: never
        int code;
        const char* where;  // in the message; "" for none
        std::vector<std::uint32_t> calls;
    } cases[] = {
        {"fetch always fails", -1, 0, false, 0, kError, "(OpenRepackTarget::Execute)",
         std::vector<std::uint32_t>(10, kOpenFetchTables)},
        {"fetch always fails, optional", -1, 0, true, 0, kError, "(OpenRepackTarget::RetrieveNewBlockHashTable)",
         std::vector<std::uint32_t>(10, kOpenFetchTables)},
        {"fetched once, the load always fails", 0, -1, false, 0, kError, "(OpenRepackTarget::Execute)", {}},
        {"fetched on the fourth try, opened on the second",
         3,
         1,
         false,
         0,
         kSuccess,
         "",
         {kOpenFetchTables, kOpenFetchTables, kOpenFetchTables, kOpenFetchTables, kOpenLoadTables, kOpenLoadTables}},
        {"a stop between attempts", -1, 0, false, 3, kCancel, "", std::vector<std::uint32_t>(3, kOpenFetchTables)},
    };
    // The third case expects one fetch followed by ten loads, a mix that the repeat constructor
    // used for the other cases cannot express.
    cases[2].calls.push_back(kOpenFetchTables);
    cases[2].calls.insert(cases[2].calls.end(), 10, kOpenLoadTables);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Fresh objects for each case, so no state or stop request is carried over. The install
        // location is set after the reset, not before it.
        ResetInstallerObjects();
        GetInstallerState().installLocation = InstallerToBackslashes(m_install) + "\\";
        std::vector<std::uint32_t> calls;
        int fetchFailures = 0, openFailures = 0;
        // Stands in for opening the archive. It captures this iteration's locals by reference, so
        // it is valid only until the iteration ends, and the next one replaces it.
        SetStreamedArchiveOpener([&](const char* path, std::int32_t priority, std::uint32_t flags, HKArchive* out) {
            EXPECT_EQ(std::string(path), m_install + "/game.kvr");
            EXPECT_EQ(priority, 0);
            calls.push_back(flags);
            // The stop is requested from inside the third call, which still fails in the usual
            // way. The fourth attempt must then not happen, and the result is kCancel instead of
            // an error.
            if (c.stopAfter != 0 && int(calls.size()) == c.stopAfter) GetInstallerEngine().RequestStop();
            // Fetches and loads are counted apart. With a limit of 3 the calls made at counts 0, 1
            // and 2 fail and the fourth succeeds; a negative limit never lets one through.
            int& failures = flags == kOpenFetchTables ? fetchFailures : openFailures;
            const int limit = flags == kOpenFetchTables ? c.fetches : c.opens;
            if (limit < 0 || failures < limit) {
                ++failures;
                return false;
            }
            *out = kFakeArchive;
            return true;
        });
        std::unique_ptr<OpenRepackTarget> op = Operation(c.optional);
        HKArchive handle = 0;
        const InstallerStatus status = op->OpenTargetArchive(m_install + "/game.kvr", handle);
        EXPECT_EQ(status.Code(), c.code) << status.Message();
        EXPECT_EQ(calls, c.calls);
        // The handle is filled in only on success. After an error or a stop it keeps the 0 it was
        // given.
        EXPECT_EQ(handle, c.code == kSuccess ? kFakeArchive : 0);
        // Being optional does not turn the failure into a success here; it only changes which
        // function the message names. The success and cancel cases have an empty `where` and skip
        // both checks.
        if (*c.where != '\0') {
            EXPECT_NE(status.Message().find(c.where), std::string::npos) << status.Message();
            EXPECT_EQ(status.DetailCode(), kDetailOpen);
        }
    }
}

// The fetch tells a failing transfer (the archive library's HTTP error on
// the thread's error list) from any other failure. Only the errors of this
// fetch count: an HTTP error of the thread's earlier work does not.
TEST_F(StreamedExecution, AFailedTableFetchSaysWhetherTheTransferFailed) {
    struct Case {
        const char* what;
        bool httpBefore, httpDuring;
        int detail;
    };
    const Case cases[] = {
        {"no transfer error", false, false, kDetailOpen},
        {"the transfer failed", false, true, 109},
        {"an earlier transfer failed", true, false, kDetailOpen},
        {"both failed", true, true, 109},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.httpBefore) Tarnwell::ErrorList::Add(2100, "HTTP error of an earlier fetch", 0);
        // Present in every case, so a list that merely has entries cannot pass for a failed
        // transfer. Nothing in this loop clears the list, so later cases also start with the
        // errors of earlier ones.
        Tarnwell::ErrorList::Add(5, "an unrelated error", 0);
        // Copied so that the opener can capture a plain value and does not depend on the loop's
        // variable.
        const bool http = c.httpDuring;
        SetStreamedArchiveOpener([http](const char*, std::int32_t, std::uint32_t, HKArchive*) {
            if (http) Tarnwell::ErrorList::Add(2100, "HTTP error", 0);
            return false;
        });
        const InstallerStatus status = Operation()->RetrieveNewBlockHashTable(m_install + "/game.kvr");
        EXPECT_EQ(status.Code(), kError);
        EXPECT_NE(status.Message().find("(OpenRepackTarget::RetrieveNewBlockHashTable)"), std::string::npos);
        EXPECT_NE(status.Message().find(m_install + "/game.kvr"), std::string::npos) << status.Message();
        EXPECT_EQ(status.DetailCode(), c.detail);
    }
}

// Only web-install mode accounts the steps' progress itself: a range of the
// step's share of the weight, left at its end.
TEST_F(StreamedExecution, ProgressTokensExistInWebInstallModeOnly) {
    for (bool web : {false, true}) {
        SCOPED_TRACE(web);
        ResetInstallerObjects();
        ProgressTracker& tracker = GetProgressTracker();
        // Starting at 0.25, a step with duration 0.5 and a share of 0.8 covers 0.5 x 0.8 = 0.4, so
        // it ends at 0.65.
        tracker.SetPosition(0.25f);
        std::unique_ptr<OpenRepackTarget> op = Operation();
        op->webInstall = web;
        op->installDuration = 0.5f;
        // Outside web-install mode the token is null, and EndProgress below must accept that null
        // and leave the position at 0.25.
        std::unique_ptr<bool> token = op->BeginProgress(0.8f);
        EXPECT_EQ(token != nullptr, web);
        if (web) {
            EXPECT_TRUE(*token);
            // The step's range is [0.25, 0.65].
            tracker.Report(0.0f);
            // The status board reads 0.001 above the tracker's own value, here and in the checks
            // below.
            EXPECT_NEAR(GetStatusBoard().GetProgress(), 0.251f, 1e-6f);
            tracker.Report(1.0f);
            EXPECT_NEAR(GetStatusBoard().GetProgress(), 0.651f, 1e-6f);
        }
        op->EndProgress(std::move(token), 0.8f, 1.0f);
        EXPECT_FLOAT_EQ(tracker.GetPosition(), web ? 0.65f : 0.25f);
        // With the range closed, half is half of the whole again and the board shows 0.501. Were
        // the step's range still open, the same report would give 0.25 + 0.5 x 0.4, shown as
        // 0.451.
        tracker.Report(0.5f);
        EXPECT_NEAR(GetStatusBoard().GetProgress(), 0.501f, 1e-6f) << "the step's range was left open";
    }
}

TEST_F(StreamedExecution, PreallocationLeavesOneByteForTheTrailer) {
    // For 16384 bytes the finished file has 1 byte of bit field and a 24-byte trailer, 16409 in
    // all, and one byte less is preallocated. 131073 bytes is one more than eight chunks of 16384,
    // so the field grows to 2 bytes. Zero bytes succeeds without making a file.
    struct Case {
        std::uint64_t data;
        long long length;  // -1: no file made
    } cases[] = {{0, -1}, {16384, 16408}, {16385, 16409}, {131073, 131073 + 2 + 23}};
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.data);
        // A new name for each case, so a file left by an earlier one cannot be mistaken for this
        // one's.
        const std::string path = m_install + "/f" + std::to_string(n++) + ".kvr";
        ASSERT_EQ(Operation()->PreallocateStreamedFile(path, c.data).Code(), kSuccess);
        struct stat st {};
        const bool exists = stat(path.c_str(), &st) == 0;
        EXPECT_EQ(exists ? static_cast<long long>(st.st_size) : -1, c.length);
    }
}

TEST_F(StreamedExecution, PreallocationStaysInsideTheRunsFolders) {
    // Lies beside the install folder in the same temporary home, where the test could write. The
    // refusal therefore comes from the location and not from file permissions, and it must leave
    // no file behind.
    const std::string outside = m_home.Dir().Path() + "/outside.kvr";
    EXPECT_EQ(Operation()->PreallocateStreamedFile(outside, 16384).Code(), kError);
    struct stat st {};
    EXPECT_NE(stat(outside.c_str(), &st), 0);
}

}  // namespace
