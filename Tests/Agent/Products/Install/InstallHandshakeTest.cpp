/*
 * Feeds JSON configurations and made-up machine facts to the install handshake and checks its
 * error codes, readiness and written answer. One handshake object keeps what earlier ApplyConfig
 * calls gave it, so a form can be filled in over several steps; table tests take a fresh object
 * for each row to avoid this. ApplyConfig's result speaks only of member types, while failed
 * checks appear in the error fields. The last tests cover the merging of stored and posted
 * configurations and the parsing of version numbers.
 */
#include "Agent/Products/Install/InstallHandshake.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <string>

#include "Shared/Json/JsonDocument.h"
#include "Shared/Json/Writer.h"
#include "Support/TestSupport.h"

using namespace Agent;

namespace {

// A failed EXPECT does not leave the function, so the empty object is needed as a fallback when no
// document was made. The root is returned by value because the document does not outlive this
// call.
json::Object Parse(const std::string& text) {
    json::JsonDocumentPtr document(json::JsonDocument::Create(text.c_str()));
    EXPECT_TRUE(document && document->IsValid()) << text;
    return document ? document->Root() : json::Object();
}

// Newlines and tabs are dropped so an answer can be compared with a one-line string. The spaces
// around colons and the six decimals of numbers stay, as does the member order.
std::string Text(const json::Object& object) {
    std::string text;
    json::Writer::Write(object, text);
    text.erase(std::remove_if(text.begin(), text.end(), [](char c) { return c == '\n' || c == '\t'; }), text.end());
    return text;
}

// The 64-bit parameters keep the conversions from overflowing: 4096 MiB shifted by 20 is
// 4294967296 bytes, one more than 32 bits can hold.
MachineFacts Machine(int cores = 4, uint64_t mhz = 1980, uint64_t mib = 4096, bool osSupported = true) {
    MachineFacts facts;
    facts.osSupported = osSupported;
    facts.osVersion = "12.0.0.0";
    facts.memoryBytes = mib << 20;
    facts.physicalCores = cores;
    facts.cpuHertz = mhz * 1000000;
    return facts;
}

class InstallHandshake : public ::testing::Test {
protected:
    void SetUp() override {
        m_dir = m_temp.Path();
        m_source = m_dir + "/source";
        ASSERT_EQ(::mkdir(m_source.c_str(), 0755), 0);
    }

    // A form that passes every check (the folder's parent exists).
    std::string Complete(const std::string& extra = "") const {
        // The chosen language and the listed one differ in case on purpose, as the match ignores
        // it. "finalized" is left out, so this form alone is not ready. Any extra text must begin
        // with a comma.
        return "{\"tome_dir\": \"" + m_source + "\", \"game_dir\": \"" + m_dir +
               "/Game\", \"eula\": true, \"language\": [\"enUS\"], \"form\": {\"language\": {\"list\": "
               "[\"ENUS\"]}, \"game_dir\": {\"required_space\": 1}}" +
               extra + "}";
    }

    TestSupport::TempDir m_temp;
    std::string m_dir, m_source;
};

TEST_F(InstallHandshake, AnEmptyConfigurationAsksForEveryPage) {
    InstallerHandshaking h;
    // True although every page is still unanswered: missing members are not an error of type.
    EXPECT_TRUE(h.ApplyConfig(json::Object(), Machine()));
    json::Object answer;
    h.WriteAnswer(answer, "tav");
    EXPECT_EQ(Text(answer),
              "{\"response_uri\" : \"/install/tav\",\"form\" : {\"eula\" : {\"eula\" : false,\"error\" : 701.000000},"
              "\"tome_path\" : {\"error\" : 702.000000},\"game_dir\" : {\"error\" : 703.000000,\"replace_install\" : "
              "false},\"language\" : {\"error\" : 704.000000},\"finalized\" : false}}");
}

TEST_F(InstallHandshake, ReadyOnlyWhenEveryCheckPassesAndTheFormIsFinal) {
    InstallerHandshaking h;
    h.ApplyConfig(Parse(Complete()), Machine());
    EXPECT_FALSE(h.IsReady());  // not final
    // The codes are positive, so the sum is 0 only when each check has passed.
    EXPECT_EQ(h.folderError + h.tomeError + h.eulaError + h.languageError + h.specError, 0);
    // Only the final mark is sent; the answers of the first call are still held. Once ready, the
    // answer drops the form and gives the result address instead.
    h.ApplyConfig(Parse("{\"finalized\": true}"), Machine());
    EXPECT_TRUE(h.IsReady());
    json::Object answer;
    h.WriteAnswer(answer, "tav");
    EXPECT_EQ(Text(answer), "{\"response_uri\" : \"/install/tav\",\"result_uri\" : \"/game/tav\"}");
    // A final form with a failing check is not final any more.
    h.ApplyConfig(Parse("{\"finalized\": true, \"language\": [\"frFR\"]}"), Machine());
    // "frFR" is not in the language list kept from the first call, so the check gives 704 and the
    // final mark is withdrawn. It has to be sent again after the form is corrected.
    EXPECT_FALSE(h.IsReady());
    EXPECT_FALSE(h.finalized);
    EXPECT_EQ(h.languageError, 704);
}

TEST_F(InstallHandshake, PreinstalledIsReadyAtOnceInAGameFolder) {
    InstallerHandshaking h;
    h.ApplyConfig(Parse("{\"preinstalled\": true, \"game_dir\": \"" + m_dir + "\"}"), Machine());
    EXPECT_TRUE(h.IsReady());
    // The preinstalled path needs no licence, language or source, but the folder rules still hold:
    // an empty path, the root and a system folder are refused.
    for (const char* folder : {"", "/", "/etc"}) {
        InstallerHandshaking refused;
        refused.ApplyConfig(Parse(std::string("{\"preinstalled\": true, \"game_dir\": \"") + folder + "\"}"),
                            Machine());
        EXPECT_FALSE(refused.IsReady()) << folder;
    }
}

TEST_F(InstallHandshake, GameFolderChecks) {
    // At 8 + 1092 = 1100 characters this path is both too long and in a system folder. The
    // expected 808 shows that length is judged before the 804 rule.
    const std::string longSystem = "/System/" + std::string(1092, 'a');
    // Steps up from the test's folder to "/", however deep TMPDIR is.
    std::string toRoot = m_dir;
    // One step up for each slash: "/tmp/x" becomes "/tmp/x/../..", which is "/". The 804 expected
    // for it shows that a path is resolved before it is judged.
    for (char c : m_dir) {
        if (c == '/') toRoot += "/..";
    }
    // A folder path of exactly n characters below the test's folder.
    const auto sized = [this](std::size_t n) {
        // Each round adds 101 characters, a slash and a 100-letter name, until at most 101 are
        // left for the last part. From a 13-character folder to 1023 that is nine rounds, then a
        // final 101. The length n must exceed that of the test's folder, or the unsigned
        // subtraction wraps.
        std::string path = m_dir;
        while (n - path.size() > 101) path += "/" + std::string(100, 'g');
        return path + "/" + std::string(n - path.size() - 1, 'g');
    };
    // An empty space leaves "required_space" out of the body. The longest accepted path has 1023
    // characters. A folder that does not exist yet is accepted even with a size given.
    struct Case {
        std::string folder;
        std::string space;
        int32_t error;
    } cases[] = {
        {"", "", 703},
        {m_dir + "/Game", "", 0},
        // The folder rules hold with or without a size.
        {"/System/Library/Game", "", 804},
        {"/", "", 804},
        {"/etc", "1", 804},
        {"/usr/share", "", 804},
        {toRoot, "", 804},
        {"games/Tav", "", 800},
        {m_dir + "/a;b", "1", 800},
        {longSystem, "1", 808},
        {sized(1023), "", 0},
        {sized(1024), "", 808},
        {sized(1025), "", 808},
        {m_dir + "/not/there/yet", "1", 0},
        {m_dir + "/Game", "1e18", 801},
    };
    for (const Case& c : cases) {
        InstallerHandshaking h;
        std::string body = "{\"form\": {\"game_dir\": {\"game_dir\": \"" + c.folder + "\"" +
                           (c.space.empty() ? "" : ", \"required_space\": " + c.space) + "}}}";
        EXPECT_TRUE(h.ApplyConfig(Parse(body), Machine()));
        EXPECT_EQ(h.folderError, c.error) << c.folder;
    }
    const std::string home = ::getenv("HOME") ? ::getenv("HOME") : "";
    // An unset or root home is skipped here, since "/" already has its own row above.
    if (!home.empty() && home != "/") {
        InstallerHandshaking h;
        h.ApplyConfig(Parse("{\"game_dir\": \"" + home + "\"}"), Machine());
        EXPECT_EQ(h.folderError, 804);
    }
}

TEST_F(InstallHandshake, ExaminedFolderIsTheNearestExistingOne) {
    // The search climbs until a folder exists and returns it with a closing slash. A relative path
    // with no existing part ends at "/".
    EXPECT_EQ(ExistingFolderOf(m_dir + "/a/b/c"), m_dir + "/");
    EXPECT_EQ(ExistingFolderOf(m_source), m_source + "/");
    EXPECT_EQ(ExistingFolderOf("relative/none"), "/");
}

TEST_F(InstallHandshake, SourceChecks) {
    const std::string file = m_dir + "/setup.bin";
    std::ofstream(file) << "x";
    // The member decides what must be on disk: "tome_dir" needs a folder and "tome_path" a file,
    // and the wrong kind gives 807. A forbidden character gives 800. A "tome_torrent" address is
    // accepted with nothing local to match it.
    struct Case {
        std::string member, path;
        int32_t error;
    } cases[] = {
        {"tome_dir", m_source, 0},    {"tome_dir", file, 807},           {"tome_path", file, 0},
        {"tome_path", m_source, 807}, {"tome_dir", m_dir + "/x|y", 800}, {"tome_torrent", "http://h/t", 0},
    };
    for (const Case& c : cases) {
        InstallerHandshaking h;
        h.ApplyConfig(Parse("{\"" + c.member + "\": \"" + c.path + "\"}"), Machine());
        EXPECT_EQ(h.tomeError, c.error) << c.member << " " << c.path;
    }
}

// The speed list is indexed by the number of cores, so four cores read the fifth entry, and a
// shorter list sets no demand. Speed has one percent of slack: 2000 MHz is met by 1980 but not by
// 1979. Memory has none, so 4097 MiB fails on a 4096 MiB machine. A version without four numbers,
// such as "10.5", is not checked.
TEST_F(InstallHandshake, MinimumSpecification) {
    struct Case {
        const char* requirements;
        MachineFacts machine;
        int32_t error;
    } cases[] = {
        // Four cores and four entries: index 4 is out of the list.
        {"{\"required_cpu_speed\": [9000, 9000, 9000, 9000]}", Machine(4), 0},
        {"{\"required_cpu_speed\": [2000, 2000, 2000, 2000, 2000]}", Machine(4, 1980), 0},
        {"{\"required_cpu_speed\": [2000, 2000, 2000, 2000, 2000]}", Machine(4, 1979), 2513},
        {"{\"required_ram\": 4096}", Machine(4, 1980, 4096), 0},
        {"{\"required_ram\": 4097}", Machine(4, 1980, 4096), 2512},
        // A Mac version is never held against this system's own numbers;
        // the installer's rule for this system decides.
        {"{\"required_system_version\": \"10.5.8.0\"}", Machine(4, 1980, 4096, true), 0},
        {"{\"required_system_version\": \"10.5.8.0\"}", Machine(4, 1980, 4096, false), 2511},
        {"{\"required_system_version\": \"10.5\"}", Machine(4, 1980, 4096, false), 0},
    };
    for (const Case& c : cases) {
        InstallerHandshaking h;
        EXPECT_TRUE(h.ApplyConfig(Parse(std::string("{\"system_requirements\": ") + c.requirements + "}"), c.machine));
        EXPECT_EQ(h.specError, c.error) << c.requirements;
    }
    InstallerHandshaking h;
    // 1024 MiB against 8192 gives 2512, and the answer then carries both the demand and the
    // machine's own figures.
    h.ApplyConfig(Parse("{\"system_requirements\": {\"required_ram\": 8192}}"), Machine(2, 1000, 1024));
    json::Object answer;
    h.WriteAnswer(answer, "tav");
    EXPECT_NE(Text(answer).find("\"system_requirements\" : {\"required_ram\" : 8192.000000}"), std::string::npos)
        << Text(answer);
    // Two physical cores are written as a num_cores that begins with 1, so this member is not the
    // plain core count.
    EXPECT_NE(
        Text(answer).find("\"user_hardware\" : {\"ram\" : 1024.000000,\"error\" : 2512.000000,\"num_cores\" : 1."),
        std::string::npos)
        << Text(answer);
}

TEST_F(InstallHandshake, RejectedMemberTypesFailButKeepTheRest) {
    // A known member of the wrong type, or a known page that is not an object, makes ApplyConfig
    // return false. Unknown pages are passed over, and so are a "product" or a whole "form" of the
    // wrong type. Memory given as a string is accepted, but a boolean is not.
    struct Case {
        const char* body;
        bool applied;
    } cases[] = {
        {"{\"form\": {\"language\": {\"list\": \"enUS\"}}}", false},
        {"{\"form\": {\"eula\": {\"eula\": 1}}}", false},
        {"{\"form\": {\"tome_path\": {\"tome_dir\": true}}}", false},
        {"{\"form\": {\"game_dir\": {\"game_dir\": []}}}", false},
        {"{\"form\": {\"eula\": true}}", false},
        {"{\"form\": {\"other\": {\"x\": 1}, \"finalized\": false}}", true},
        {"{\"system_requirements\": {\"required_ram\": true}}", false},
        {"{\"system_requirements\": {\"required_ram\": \"1\"}}", true},
        {"{\"product\": 5, \"form\": 3}", true},
    };
    for (const Case& c : cases) {
        InstallerHandshaking h;
        EXPECT_EQ(h.ApplyConfig(Parse(c.body), Machine()), c.applied) << c.body;
    }
    InstallerHandshaking h;
    // The null member makes the call fail, yet the address and the acceptance given before it are
    // kept. A false result therefore does not mean that nothing changed.
    EXPECT_FALSE(
        h.ApplyConfig(Parse("{\"form\": {\"eula\": {\"url\": \"u\", \"eula\": true, \"x\": null}}}"), Machine()));
    EXPECT_TRUE(h.eulaAccepted);
    EXPECT_EQ(h.eulaUrl, "u");
}

TEST_F(InstallHandshake, CpuSpeedsAppendAndAnotherFolderResetsReplace) {
    InstallerHandshaking h;
    h.ApplyConfig(Parse("{\"system_requirements\": {\"required_cpu_speed\": [1000, 1500]}}"), Machine());
    // The same list posted again is added at the end, not put in place of the first.
    h.ApplyConfig(Parse("{\"system_requirements\": {\"required_cpu_speed\": [1000, 1500]}}"), Machine());
    EXPECT_EQ(h.requiredCpuSpeed, (std::vector<uint64_t>{1000, 1500, 1000, 1500}));
    h.ApplyConfig(Parse("{\"form\": {\"game_dir\": {\"game_dir\": \"/a\", \"replace_install\": true}}}"), Machine());
    EXPECT_TRUE(h.replaceInstall);
    h.ApplyConfig(Parse("{\"form\": {\"game_dir\": {\"game_dir\": \"/A\"}}}"), Machine());
    EXPECT_TRUE(h.replaceInstall);  // the same folder in another case
    // Consent to replace an install holds for one folder only, so moving from "/A" to "/b" clears
    // it.
    h.ApplyConfig(Parse("{\"form\": {\"game_dir\": {\"game_dir\": \"/b\"}}}"), Machine());
    EXPECT_FALSE(h.replaceInstall);
    // The form's "Applications" is the games folder in the player's home.
    const char* home = std::getenv("HOME");
    // Stops the test here, because building a string from a null pointer below would be undefined.
    ASSERT_TRUE(home && *home);
    h.ApplyConfig(Parse("{\"form\": {\"game_dir\": {\"default\": \"applications\"}}}"), Machine());
    EXPECT_EQ(h.defaultFolder, std::string(home) + "/Games/");
    // A default that is not the known word clears the folder set before it, instead of being taken
    // as a path.
    h.ApplyConfig(Parse("{\"form\": {\"game_dir\": {\"default\": \"/opt\"}}}"), Machine());
    EXPECT_EQ(h.defaultFolder, "");
}

TEST(InstallConfigMerge, ShortCutsMoveToTheirPagesAndPostedValuesWin) {
    json::Object stored = MergeInstallConfig(json::Object(), Parse("{\"tome_dir\": \"/d\", \"eula\": true, "
                                                                   "\"product\": \"av\", \"language\": [\"enUS\"]}"));
    // The posted tome_path joins the stored tome_dir on the same page, so pages are merged member
    // by member. A plain value such as "product" is replaced: "av" becomes "b".
    stored = MergeInstallConfig(stored, Parse("{\"form\": {\"tome_path\": {\"tome_path\": \"/f\"}}, "
                                              "\"product\": \"b\", \"game_dir\": \"/g\"}"));
    EXPECT_EQ(Text(stored),
              "{\"form\" : {\"tome_path\" : {\"tome_dir\" : \"/d\",\"tome_path\" : \"/f\"},\"eula\" : {\"eula\" : "
              "true},\"language\" : {\"language\" : [\"enUS\"]},\"game_dir\" : {\"game_dir\" : \"/g\"}},\"product\" : "
              "\"b\"}");
}

TEST(InstallConfigMerge, VersionNumbers) {
    int32_t v[4];
    // The array must have room for as many numbers as are asked for. Too few in the text is a
    // failure, so "10.5" does not pass as four numbers padded with zeros.
    EXPECT_TRUE(ParseVersionNumbers("10.5.8.1", 4, v));
    EXPECT_EQ(v[3], 1);
    EXPECT_FALSE(ParseVersionNumbers("10.5", 4, v));
    EXPECT_TRUE(ParseVersionNumbers("2.1", 2, v));
}

}  // namespace
