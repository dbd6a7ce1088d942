// The streaming manifest element over whole runs: what it asks the patch
// service (through a recording source), that it asks once per run, where
// the file lands, and its refusals.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Agent/Installer/InstallerTestSupport.h"
#include "Agent/Installer/Operations/FileListParser.h"
#include "Agent/Installer/Operations/StreamingManifestOperation.h"
#include "Agent/Installer/Run/InstallerRun.h"
#include "Agent/Installer/State/BaseProductSpecific.h"
#include "Agent/Installer/State/InstallerEngine.h"
#include "Agent/Installer/State/InstallerState.h"
#include "Agent/Installer/Tables/InstallerObjects.h"
#include "Agent/Installer/Tables/InstallerStrings.h"
#include "Agent/Installer/Tables/ProductTables.h"
#include "Agent/Installer/Tables/SymbolTable.h"

namespace {

using namespace Agent::Installer;

const char* kText = "version=2\r\nserver=one\r\n\tlocation=http://127.0.0.1:9/a/\r\nmanifest_partial=wowx-42-MM.mfil";

class BlueprintProduct : public BaseProductSpecific {
public:
    Version::BlueprintRegistry* GetComponentBlueprint() override { return Version::GetBlueprints(0); }
};

// Runs install lists given as XML against a source that records each query and answers with
// m_answer. An empty m_answer makes the source report failure.
class StreamingManifest : public InstallerTest::CleanInstaller {
protected:
    void SetUp() override {
        CleanInstaller::SetUp();
        m_install = m_home.Dir().Path() + "/inst";
        // With -p the command also succeeds when the folder exists already, which matters because
        // one test calls SetUp again.
        ASSERT_EQ(std::system(("mkdir -p " + m_install).c_str()), 0);
        GetInstallerState().installLocation = InstallerToBackslashes(m_install) + "\\";
        GetInstallerEngine().SetProduct(std::unique_ptr<BaseProductSpecific>(new BlueprintProduct()));
        SetSymbols(nullptr);
        // The source captures the fixture and reads m_answer when it is asked, so a test may
        // change the answer after SetUp. TearDown has to remove the source before the fixture
        // goes.
        SetStreamingManifestSource([this](const StreamingManifestQuery& query, std::string& text) {
            m_queries.push_back(query);
            text = m_answer;
            return !m_answer.empty();
        });
    }
    void TearDown() override {
        SetStreamingManifestSource(nullptr);
        CleanInstaller::TearDown();
    }

    // Sets the symbols except the one named by skip; a null pointer sets them all. It removes
    // nothing, so a test that wants a symbol missing must clear the table first.
    static void SetSymbols(const char* skip) {
        const char* symbols[][2] = {{"LdapPatchUrl", "http://127.0.0.1:1/patch"},
                                    {"LdapProductCode", "WoWxTrial"},
                                    {"LdapProductVariant", "2"}};
        for (const auto& s : symbols) {
            if (skip == nullptr || std::string(skip) != s[0]) GetSymbols().Set(s[0], s[1]);
        }
        GetInstallerProductData().Set("ProductLocaleCode", "enUS");
    }

    // The elements are wrapped in a target of "user", which makes their relative paths start at
    // the install location. The parser fills the engine's own list, the one InstallerRunPhases
    // then works on. Codes up to kWarning are accepted from loading.
    bool Run(const std::string& elements, StatusList& statuses) {
        const std::string xml = "<install><target location=\"user\">" + elements + "</target></install>";
        FileListParser parser(GetInstallerEngine().operations);
        InstallerStatus loaded = parser.LoadXMLFromMemory(xml.data(), int(xml.size()));
        EXPECT_LE(loaded.Code(), kWarning) << loaded.Message();
        return InstallerRunPhases(statuses);
    }

    std::string m_install;
    std::string m_answer = kText;
    std::vector<StreamingManifestQuery> m_queries;
};

TEST_F(StreamingManifest, TwoElementsAskOnceAndWriteTheSameText) {
    StatusList statuses;
    ASSERT_TRUE(
        Run("<create_streaming_manifest path=\"Installer.mfil\"/>"
            "<create_streaming_manifest path=\"Data\\Second.mfil\" optional=\"1\"/>",
            statuses))
        << StatusListText(statuses);
    EXPECT_EQ(InstallerTest::ReadText(m_install + "/Installer.mfil"), kText);
    // The Data folder was not made by the test; writing the element's file creates it.
    EXPECT_EQ(InstallerTest::ReadText(m_install + "/Data/Second.mfil"), kText);
    // The first answer is kept in streamingManifestText, and the second element takes its text
    // from there.
    ASSERT_EQ(m_queries.size(), 1u);
    const StreamingManifestQuery& q = m_queries[0];
    EXPECT_EQ(q.serviceUrl, "http://127.0.0.1:1/patch");
    // The nine characters of LdapProductCode are cut to their first four, used for product and
    // program alike, while the component is the locale from the product data.
    EXPECT_EQ(q.product.ToString(), "WoWx");
    EXPECT_EQ(q.program.ToString(), "WoWx");
    EXPECT_EQ(q.component.ToString(), "enUS");
    EXPECT_EQ(q.variant, "2");
    ASSERT_EQ(q.records.Size(), 2u);
    EXPECT_EQ(q.records[0].program.ToString(), "Rpnt");
    EXPECT_EQ(q.records[0].component.ToString(), "Win");
    EXPECT_EQ(q.records[0].versionText, "1");
    EXPECT_EQ(q.records[1].versionText, "2");
    // Each file counts as 4096 bytes although the text has fewer than 100 characters, so two of
    // them add 8192.
    EXPECT_EQ(GetInstallerState().installedBytes, 2 * 4096u);
}

TEST_F(StreamingManifest, TextMadeAtStartUpIsWrittenWithoutAsking) {
    // With this text already in the state the source is not asked, so the file shows this text and
    // not m_answer.
    GetInstallerState().streamingManifestText = "version=2\r\nmanifest_partial=x-1-2.mfil";
    StatusList statuses;
    ASSERT_TRUE(Run("<create_streaming_manifest path=\"Installer.mfil\"/>", statuses)) << StatusListText(statuses);
    EXPECT_EQ(InstallerTest::ReadText(m_install + "/Installer.mfil"), "version=2\r\nmanifest_partial=x-1-2.mfil");
    EXPECT_TRUE(m_queries.empty());
}

TEST_F(StreamingManifest, FailuresWriteNothingAndCacheNothing) {
    struct Case {
        const char* what;
        const char* elements;
        const char* missingSymbol;
        // False leaves the source without an answer. The message is searched as a part of the
        // status text, mostly the method that refused: a missing service is caught in Validate, a
        // missing variant only when the contents are fetched.
        bool answers;
        const char* message;
    } cases[] = {
        {"empty path", "<create_streaming_manifest path=\"\"/>", nullptr, true,
         "Streaming manifest path for \"\" not specified."},
        {"no service", "<create_streaming_manifest path=\"m.mfil\"/>", "LdapPatchUrl", true,
         "(CreateStreamingManifest::Validate)"},
        {"no variant", "<create_streaming_manifest path=\"m.mfil\"/>", "LdapProductVariant", true,
         "(CreateStreamingManifest::GetStreamingManifestContents)"},
        {"no answer", "<create_streaming_manifest path=\"m.mfil\" optional=\"1\"/>", nullptr, false,
         "(CreateStreamingManifest::GetStreamingManifestContents)"},
        // "yes" reads as 0: the element is not optional, the failure stands.
        {"optional yes", "<create_streaming_manifest path=\"m.mfil\" optional=\"yes\"/>", nullptr, false,
         "(CreateStreamingManifest::GetStreamingManifestContents)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // One fixture serves all cases, so it is torn down and set up by hand to give each case a
        // fresh state.
        TearDown();
        SetUp();
        // SetUp has just set all the symbols, so the table is emptied before the case's own
        // selection goes in.
        GetSymbols().Clear();
        SetSymbols(c.missingSymbol);
        m_answer = c.answers ? kText : "";
        StatusList statuses;
        // A missing answer fails the run even with optional="1", as the "no answer" case shows.
        EXPECT_FALSE(Run(c.elements, statuses));
        EXPECT_NE(StatusListText(statuses).find(c.message), std::string::npos) << StatusListText(statuses);
        EXPECT_TRUE(InstallerTest::ReadText(m_install + "/m.mfil").empty());
        // Text left here would be written by the next element without asking, so a failure must
        // not fill it.
        EXPECT_TRUE(GetInstallerState().streamingManifestText.empty());
    }
}

TEST_F(StreamingManifest, StartUpWriterCreatesTheFile) {
    const std::string path = m_install + "/Installer.mfil";
    // Called directly, without a parsed list or a run, and with a full path instead of one below
    // the target.
    ASSERT_FALSE(CreateStreamingManifest::WriteManifestFile(path, kText, true).IsError());
    EXPECT_EQ(InstallerTest::ReadText(path), kText);
    // The folder "none" does not exist, and this call answers with an error instead of creating
    // it.
    EXPECT_TRUE(CreateStreamingManifest::WriteManifestFile(m_install + "/none/x.mfil", kText, false).IsError());
}

}  // namespace
