/*
 * Checks how replies to install requests are read into results, feeding JSON text straight to
 * AgentClient's static readers without a server. Read picks the reader by result type, because a
 * ticket reply and a setup reply share the form layout but treat finalized in opposite ways. The
 * tests go from replies that stop the reading early, through complete forms, to forms that break
 * partway.
 */
#include <gtest/gtest.h>

#include "Launcher/Backend/AgentClient/AgentClient.h"
#include "Shared/Json/Reader.h"

using namespace Aurelis;

namespace {

json::Object Parse(const std::string& text) {
    json::Object object;
    json::Reader::Read(object, text);
    return object;
}

// The branch is chosen at compile time, and the one not taken is not instantiated, so each reader
// needs to accept just its own result type. The reader's own return value goes out through answer
// when the caller passes one.
template <typename T>
T Read(const std::string& text, bool* answer = nullptr) {
    BackendCommand command;
    command.type = std::is_same<T, InstallTicketResult>::value ? CmdSubmitInstallTicket : CmdInstallSetup;
    T result(command);
    bool read;
    if constexpr (std::is_same<T, InstallTicketResult>::value) {
        read = AgentClient::ReadInstallTicketReply(Parse(text), result);
    } else {
        result.finalized = true;  // a complete read of ops 7-9 clears it
        read = AgentClient::ReadInstallReply(Parse(text), result);
    }
    if (answer) *answer = read;
    return result;
}

}  // namespace

// Once an error is present nothing else is taken: response_uri stays empty although the reply has
// one.
TEST(InstallForms, AnErrorIsTheWholeAnswer) {
    const auto result = Read<InstallTicketResult>(R"({"error": 2201, "response_uri": "/x", "form": {}})");
    EXPECT_EQ(result.errorCode, 2201);
    EXPECT_TRUE(result.responseUri.empty());
    EXPECT_FALSE(result.finalized);
}

TEST(InstallForms, NoFormFinalizesOnlyTheTicket) {
    EXPECT_TRUE(Read<InstallTicketResult>(R"({"result_uri": "/r", "response_uri": "/s"})").finalized);
    EXPECT_EQ(Read<InstallTicketResult>(R"({"result_uri": "/r"})").resultUri, "/r");
    EXPECT_TRUE(Read<InstallResult>(R"({"response_uri": "/s"})").finalized);  // untouched
}

// A complete form sets finalized on a ticket but clears it on a setup result. Records that the
// form leaves out, such as tome_path here, stay empty and do not make it incomplete.
TEST(InstallForms, ACompleteFormReadsEveryRecord) {
    const auto ticket = Read<InstallTicketResult>(R"({"form": {"eula": {"url": "http://e", "eula": true}}})");
    EXPECT_TRUE(ticket.finalized);
    EXPECT_EQ(ticket.eula.url, "http://e");
    EXPECT_TRUE(ticket.eula.eula);
    EXPECT_TRUE(ticket.tomePath.tomePath.empty());
    EXPECT_TRUE(ticket.language.list.empty());

    bool answer = false;
    const auto setup = Read<InstallResult>(
        R"({"form": {"game_dir": {"required_space": 1.5e10, "default": "/Games", "replace_install": true},
                     "language": {"list": [], "default": ["enUS"]}}})",
        &answer);
    EXPECT_TRUE(answer);
    EXPECT_FALSE(setup.finalized);
    // The number does not fit 32 bits, so the field has to be a 64-bit one.
    EXPECT_EQ(setup.gameDir.requiredSpace, 15000000000LL);
    EXPECT_EQ(setup.gameDir.defaultDir, "/Games");
    EXPECT_TRUE(setup.gameDir.replaceInstall);
    EXPECT_EQ(setup.language.defaults, (std::vector<std::string>{"enUS"}));
}

// Sub-forms are read in a fixed order with language after the others, whatever their order in the
// text. The valid language list in three of the rows therefore stays unread once an earlier record
// fails; in the third row the list itself fails, since it holds numbers and no strings.
TEST(InstallForms, AFailingSubFormStopsTheRead) {
    struct Case {
        const char* form;
        bool languageRead;
    } cases[] = {
        {R"({"game_dir": {"default": "/G"}, "language": {"list": ["enUS"]}})", false},  // no required_space
        {R"({"tome_path": {"error": 5}, "language": {"list": ["enUS"]}})", false},      // no text at all
        {R"({"language": {"list": [1, 2]}})", false},
        {R"({"eula": "yes", "language": {"list": ["enUS"]}})", false},
    };
    for (const Case& c : cases) {
        bool answer = true;
        const auto result = Read<InstallResult>(std::string(R"({"form": )") + c.form + "}", &answer);
        EXPECT_FALSE(answer) << c.form;
        EXPECT_TRUE(result.finalized) << c.form;  // keeps its earlier value
        EXPECT_EQ(!result.language.list.empty(), c.languageRead) << c.form;
    }
}

// The result is fresh from a command and has had no install data given to it; asking for the data
// throws instead of returning something empty.
TEST(InstallForms, MissingInstallDataIsCodeSeven) {
    BackendCommand command;
    InstallResult result(command);
    try {
        AgentClient::GetInstallData(result);
        FAIL();
    } catch (const EngineException& e) {
        EXPECT_EQ(e.GetCode(), 7);
        EXPECT_STREQ(e.GetMessage(), "Missing Install Data");
    }
}
