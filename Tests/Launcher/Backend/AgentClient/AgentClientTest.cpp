/*
 * Drives AgentClient and Transport end to end against a scripted HTTP server, checking both what
 * the caller gets back and what went over the wire. A typical test builds the client, scripts
 * answers with SetRoute, runs an operation through Perform, then reads the ResultHandle, the
 * recorded requests and sometimes the log. Building the client already sends GET /agent, so a test
 * that expects an exact request list either calls ClearRequests after construction or counts those
 * requests too. Operations fail in three ways that callers must tell apart: a false return, a
 * result that carries an error code, and an EngineException.
 */
#include "FakeAgent.h"

using namespace Aurelis;
using namespace FakeAgentTest;

namespace {

// The default uid is the last path segment of most routes scripted below, as in /game/roe, so a
// test that changes one must change the other.
BackendCommand Command(int type, const std::string& uid = "roe", ParameterMap params = {}) {
    BackendCommand command;
    command.type = type;
    command.uid = uid;
    command.params = std::move(params);
    return command;
}

// Reduces requests to "METHOD path" strings, so that one comparison covers number, order and
// target of a whole exchange.
std::vector<std::string> Lines(const std::vector<Seen>& seen) {
    std::vector<std::string> lines;
    for (const Seen& request : seen) lines.push_back(request.method + " " + request.path);
    return lines;
}

}  // namespace

using AgentClientTest = FakeAgent;

TEST_F(AgentClientTest, FindsTheAgentAndSendsItsTokenWithEveryRequest) {
    AgentClient client(m_settings);
    EXPECT_EQ(client.Locator().Port(), m_server->Port());
    EXPECT_EQ(client.Locator().Pid(), 4242);
    // The token is read through the class, not through this client, so code without a client at
    // hand sees the same value.
    EXPECT_EQ(AgentClient::AuthorizationToken::Get(), kToken);
    ResultHandle handle;
    SetRoute("GET /option", 200, R"({"p2penable": true, "ignorespeedtest": true})");
    ASSERT_TRUE(client.Perform(Command(CmdGetOptions), handle));
    EXPECT_TRUE(handle.Get<GetOptionsResult>().IgnoreSpeedTest());
    const std::vector<Seen> seen = Requests();
    // Both GET /agent requests come from building the client; the operation itself adds just GET
    // /option.
    ASSERT_EQ(Lines(seen), (std::vector<std::string>{"GET /agent", "GET /agent", "GET /option"}));
    EXPECT_EQ(seen[0].pid, std::to_string(::getpid()));  // the locator introduces us
    EXPECT_EQ(seen[2].authorization, kToken);
    const std::string log = ClientLog();
    EXPECT_NE(log.find("GET: " + Base() + "/option"), std::string::npos);
    // The log may name the address but must not contain the token, even though the request it
    // records carried it.
    EXPECT_EQ(log.find(kToken), std::string::npos) << log;
}

TEST_F(AgentClientTest, AStatusAnswerWithANewTokenReplacesIt) {
    AgentClient client(m_settings);
    SetRoute("GET /agent", 200, StatusReply("tok-renewed-456"));
    ResultHandle handle;
    ASSERT_TRUE(client.Perform(Command(CmdAgentStatus, "agent"), handle));
    // A second operation is needed because the status request itself still went out before the new
    // token was known; only a later request can show that it was taken over.
    SetRoute("GET /option", 200, "{}");
    client.Perform(Command(CmdGetOptions), handle);
    EXPECT_EQ(Requests().back().authorization, "tok-renewed-456");
    EXPECT_EQ(ClientLog().find("tok-renewed-456"), std::string::npos);
}

// Each row runs one operation and compares the body byte for byte, white space included. Text
// values are escaped, so de"DE is sent as de\"DE. run64bit becomes a bare true only for exactly
// "true": the value true,"x":1 gives false and so cannot add a member of its own. A postdata
// parameter replaces the whole body, and run64bit beside it is then ignored.
TEST_F(AgentClientTest, BodiesEscapeTheirValuesAndTakeOnlyTrueOrFalse) {
    AgentClient client(m_settings);
    struct Case {
        int op;
        const char* uid;
        ParameterMap params;
        const char* route;
        const char* body;
    } cases[] = {
        {CmdLaunchGame, "roe", {}, "POST /gamesession", R"({"uid":"roe","run64bit":false})"},
        {CmdLaunchGame, "roe", {{"run64bit", "true"}}, "POST /gamesession", R"({"uid":"roe","run64bit":true})"},
        {CmdLaunchGame,
         "roe",
         {{"run64bit", "true,\"x\":1"}},
         "POST /gamesession",
         R"({"uid":"roe","run64bit":false})"},
        {CmdLaunchGame, "roe", {{"postdata", "{\"raw\":1}"}, {"run64bit", "true"}}, "POST /gamesession", "{\"raw\":1}"},
        {CmdSelectLocale,
         "roe",
         {{"select_locale", "de\"DE"}},
         "POST /game/roe",
         "{ \n\t\"selected_locale\":\"de\\\"DE\"\n}\n"},
        {CmdSetAlternate, "roe", {{"alternate", "true"}}, "POST /game/roe", "{ \n   \"alternate\":true\n}\n"},
        {CmdCheckRebase, "ro\"e", {}, "POST /version", "{ \n\t\"uid\":\"ro\\\"e\"\n}\n"},
        {CmdUpdateLauncher, "Client", {}, "POST /update", R"({"uid":"Client"})"},
    };
    for (const Case& c : cases) {
        SetRoute(c.route, 200, "{}");
        // Requests pile up across rows, so the record is emptied before each one to keep the count
        // at exactly one.
        ClearRequests();
        ResultHandle handle;
        client.Perform(Command(c.op, c.uid, c.params), handle);
        const std::vector<Seen> seen = Requests();
        // An ASSERT, because seen[0] is read next and would not exist in an empty list. It ends
        // the whole test, so later rows do not run after a miss.
        ASSERT_EQ(seen.size(), 1u) << c.body;
        EXPECT_EQ(seen[0].method + " " + seen[0].path, c.route);
        EXPECT_EQ(seen[0].body, c.body);
    }
}

// These bodies are parsed back instead of compared as text, so member order and spacing are left
// to the writer.
TEST_F(AgentClientTest, OptionsAndInstallFolderBodiesAreWrittenByTheJsonWriter) {
    AgentClient client(m_settings);
    SetRoute("POST /option", 200, "{}");
    SetRoute("POST /install", 200, "{}");
    ClearRequests();
    ResultHandle handle;
    EXPECT_TRUE(
        client.Perform(Command(CmdSetOptions, "", {{"p2penable", "true"}, {"ignorespeedtest", "yes"}}), handle));
    EXPECT_TRUE(client.Perform(Command(CmdConfigAgent, "roe", {{"install_dir", "C:\\Games\\\"RoE\""}}), handle));
    const std::vector<Seen> seen = Requests();
    ASSERT_EQ(seen.size(), 2u);
    json::Object options, folder;
    json::Reader::Read(options, seen[0].body);
    json::Reader::Read(folder, seen[1].body);
    // "yes" is not "true", so the option is sent as false, and still as a JSON boolean.
    EXPECT_FALSE(options["ignorespeedtest"].CastTo<json::Boolean>().Value());
    EXPECT_TRUE(options["p2penable"].CastTo<json::Boolean>().Value());
    // Backslashes in the folder become slashes while quotes survive the round trip: C:\Games\"RoE"
    // arrives as C:/Games/"RoE".
    EXPECT_EQ(folder["install_dir"].CastTo<json::String>().Value(), "C:/Games/\"RoE\"");
}

TEST_F(AgentClientTest, ProgressOfAGoneInstallFallsBackToTheGame) {
    AgentClient client(m_settings);
    ResultHandle handle;
    // Neither the install nor the game has a route yet. Perform still returns true, and the
    // failure shows as code 2600 in the result.
    ASSERT_TRUE(client.Perform(Command(CmdInstallProgress), handle));
    EXPECT_EQ(handle.Get<UpdateProgressResult>().errorCode, 2600);
    SetRoute("GET /game/roe", 200, "{}");
    ASSERT_TRUE(client.Perform(Command(CmdInstallProgress), handle));
    EXPECT_TRUE(handle.Get<UpdateProgressResult>().gamePresent);
    // The fallback belongs to install progress alone: the same missing task makes update progress
    // return false although the game now answers.
    EXPECT_FALSE(client.Perform(Command(CmdUpdateProgress), handle));
}

// The order of requests is the point. A running session ends the operation after the first
// request, so no DELETE is sent. Once the session answers 404 the backfill is asked about as well,
// and only when that is absent too does DELETE /agent follow.
TEST_F(AgentClientTest, StoppingTheAgentWaitsForARunningGame) {
    AgentClient client(m_settings);
    SetRoute("GET /gamesession/roe", 200, "{}");
    ClearRequests();
    ResultHandle handle;
    EXPECT_FALSE(client.Perform(Command(CmdStopAgentIfIdle), handle));
    EXPECT_EQ(Lines(Requests()), (std::vector<std::string>{"GET /gamesession/roe"}));
    SetRoute("GET /gamesession/roe", 404, "{}");
    ClearRequests();
    client.Perform(Command(CmdStopAgentIfIdle), handle);
    EXPECT_EQ(Lines(Requests()),
              (std::vector<std::string>{"GET /gamesession/roe", "GET /backfill/roe", "DELETE /agent"}));
}

TEST_F(AgentClientTest, ConflictAddressesJoinTheBaseWithOneSlash) {
    AgentClient client(m_settings);
    SetRoute("DELETE /update/roe", 200, "{}");
    for (const char* uri : {"/update/roe", "update/roe"}) {
        ClearRequests();
        ResultHandle handle;
        ASSERT_TRUE(client.Perform(Command(CmdCancelRunningTask, "roe", {{"conflictUri", uri}}), handle));
        EXPECT_TRUE(handle.Get<DeleteResult>().complete) << uri;
        EXPECT_EQ(Lines(Requests()), (std::vector<std::string>{"DELETE /update/roe"})) << uri;
    }
}

// One operation merges four answers into a single result: version and folder from the game,
// updateRunning and message from the update task, and the pid from session and backfill together.
// The session reports pid 99, yet the result holds 0 because the backfill route answers too.
TEST_F(AgentClientTest, GamePresenceGathersTasksSessionAndBackfill) {
    AgentClient client(m_settings);
    SetRoute("GET /game/roe", 200,
             R"({"current_version": 7, "install_dir": "/g", "selected_locale": "enUS",
                 "installed_locales": [], "display_locales": []})");
    SetRoute("GET /update/roe", 200, "{}");
    SetRoute("GET /gamesession/roe", 200, R"({"pid": 99})");
    SetRoute("GET /backfill/roe", 200, "{}");
    ResultHandle handle;
    ASSERT_TRUE(client.Perform(Command(CmdCheckInstalled), handle));
    const GamePresentResult& result = handle.Get<GamePresentResult>();
    EXPECT_TRUE(result.present);
    EXPECT_EQ(result.currentVersion, 7);
    EXPECT_TRUE(result.updateRunning);
    EXPECT_EQ(result.message, "update/roe");
    EXPECT_EQ(result.pid, 0);  // a backfill runs
}

// The same HTTP 500 ends differently by operation: the version check throws code 4 with address
// and status in its message, while selecting a locale just returns false. Callers of Perform
// therefore need to handle both.
TEST_F(AgentClientTest, FailedPostsThrowExceptWhereTheyOnlyAnswerFalse) {
    AgentClient client(m_settings);
    SetRoute("POST /version", 500, "{}");
    SetRoute("POST /game/roe", 500, "{}");
    ResultHandle handle;
    try {
        client.Perform(Command(CmdCheckRebase), handle);
        FAIL() << "a refused POST passed";
    } catch (const EngineException& e) {
        EXPECT_EQ(e.GetCode(), 4);
        EXPECT_EQ(std::string(e.GetMessage()),
                  "AgentClient POST Error - URL: " + Base() + "/version - HTTP Error: 500");
    }
    EXPECT_FALSE(client.Perform(Command(CmdSelectLocale, "roe", {{"select_locale", "deDE"}}), handle));
    EXPECT_THROW(client.Perform(Command(CmdInstallSetup), handle), EngineException);  // no install data
}

TEST_F(AgentClientTest, OperationsWithoutARequestAnswerFalseAndSaySo) {
    AgentClient client(m_settings);
    ClearRequests();
    {
        // The captured text is shared by all tests of the process, so it is emptied first. The
        // block releases the lock before Perform runs, because the log callback takes the same
        // mutex and would otherwise block for good.
        std::lock_guard<std::mutex> hold(MainLogLock());
        MainLog().clear();
    }
    for (int op : {0, 1, 20, 26, 29, 38, 45}) {
        // A fresh handle for each operation, so that Empty() speaks for this one and not for a
        // result left by an earlier one.
        ResultHandle handle;
        EXPECT_FALSE(client.Perform(Command(op), handle)) << op;
        EXPECT_TRUE(handle.Empty()) << op;
    }
    EXPECT_TRUE(Requests().empty());
    std::lock_guard<std::mutex> hold(MainLogLock());
    EXPECT_NE(MainLog().find("[AgentClient] Performing operation 45...\n"), std::string::npos) << MainLog();
    EXPECT_NE(MainLog().find("[AgentClient] Operation 45(Failure)\n"), std::string::npos) << MainLog();
}

TEST_F(AgentClientTest, VersionQueryFindsOnlyAnAnswerThatNamesTheProduct) {
    AgentClient client(m_settings);
    ResultHandle handle;
    ClearRequests();
    // Without a queryURL there is nowhere to ask: no request goes out, and Perform still returns
    // true with found left false.
    ASSERT_TRUE(client.Perform(Command(CmdInstallDataUrl, "roe", {{"productName", "troe"}}), handle));
    EXPECT_FALSE(handle.Get<URLResult>().found);
    EXPECT_TRUE(Requests().empty());

    const ParameterMap params{{"queryURL", Base() + "/query"}, {"productName", "troe"}};
    SetRoute("POST /query", 200, R"(<v><record program="troe" component="Mac">http://cdn.test/roe</record></v>)");
    ASSERT_TRUE(client.Perform(Command(CmdInstallDataUrl, "roe", params), handle));
    EXPECT_TRUE(handle.Get<URLResult>().found);
    // The address gains a closing slash that the record did not have.
    EXPECT_EQ(handle.Get<URLResult>().url, "http://cdn.test/roe/");
    EXPECT_NE(Requests().back().body.find("<record program=\"troe\" component=\"Mac\" version=\"1\" />"),
              std::string::npos);

    // The answer is well formed but names another program than the productName asked for, so it
    // counts as not found, again with a true return.
    SetRoute("POST /query", 200, R"(<v><record program="Rpnt" component="Mac">x</record></v>)");
    ASSERT_TRUE(client.Perform(Command(CmdInstallDataUrl, "roe", params), handle));
    EXPECT_FALSE(handle.Get<URLResult>().found);
}

// The first try gives up after 5 s; the second waits twice as long and takes
// an answer 6 s late.
TEST_F(AgentClientTest, AVersionAnswerLaterThanTheFirstTryIsTakenByTheSecond) {
    AgentClient client(m_settings);
    ResultHandle handle;
    const ParameterMap params{{"queryURL", Base() + "/query"}, {"productName", "troe"}};
    // The delay of 6 s must lie between the first limit of 5 s and the second of 10 s. Below 5 the
    // first try would succeed and prove nothing about the second; above 10 both would fail.
    SetRoute("POST /query", 200, R"(<v><record program="troe" component="Mac">http://cdn.test/roe</record></v>)", 6);
    ASSERT_TRUE(client.Perform(Command(CmdInstallDataUrl, "roe", params), handle));
    EXPECT_TRUE(handle.Get<URLResult>().found);
    EXPECT_EQ(handle.Get<URLResult>().url, "http://cdn.test/roe/");
}

TEST_F(AgentClientTest, TransportFailuresBecomeEngineCodes) {
    AgentClient client(m_settings);
    std::string reply = "untouched";
    int curlCode = 0;
    long status = 0;
    // A refused GET returns false and leaves the caller's reply text as it was, so old content
    // must not be taken for an answer.
    EXPECT_FALSE(Transport::Get("t", (Base() + "/missing").c_str(), reply, curlCode, status));
    EXPECT_EQ(reply, "untouched");
    EXPECT_EQ(status, 404);
    // For GET and DELETE an HTTP error is no exception; the caller learns of it from the false
    // return and the status.
    EXPECT_NO_THROW(Transport::ThrowError(curlCode, "u", "GET", status));
    EXPECT_NO_THROW(Transport::ThrowError(curlCode, "u", "DELETE", status));

    // Nobody listens: the server's port once it has gone.
    const std::string gone = Base() + "/agent";
    m_server.reset();
    EXPECT_FALSE(Transport::Post("t", gone.c_str(), "{}", reply, curlCode, status));
    // 7 is curl's code for a connection that could not be made.
    EXPECT_EQ(curlCode, 7);
    try {
        Transport::ThrowError(curlCode, gone.c_str(), "POST", status);
        FAIL();
    } catch (const EngineException& e) {
        EXPECT_EQ(e.GetCode(), 4);
        EXPECT_EQ(std::string(e.GetMessage()), "AgentClient POST Error - URL: " + gone + " - Could not connect");
    }
    const std::string log = ClientLog();
    // status still held 404 from the request above; the logged 0 shows that a failed connection
    // does not carry an old status along.
    EXPECT_NE(log.find("POST: " + gone + "\nCURL RESULT: 7 HTTP RESULT: 0"), std::string::npos) << log;
}

TEST_F(AgentClientTest, EveryRequestIsBoundedInTime) {
    AgentClient client(m_settings);
    SetRoute("GET /slow", 200, "{}", 3);
    Transport::Settings& settings = Transport::GetSettings();
    // The settings are shared by all transport calls, so they are copied here and put back
    // straight after the one slow request, before any check can leave the test early.
    const Transport::Settings saved = settings;
    settings.totalTimeoutMs = 300;
    std::string reply;
    int curlCode = 0;
    long status = 0;
    EXPECT_FALSE(Transport::Get(nullptr, (Base() + "/slow").c_str(), reply, curlCode, status));
    settings = saved;
    // 28 is curl's timeout code. The route answers after 3 s, ten times the 300 ms limit.
    // ThrowError turns it into engine code 3, unlike the 4 of a refused connection.
    EXPECT_EQ(curlCode, 28);
    try {
        Transport::ThrowError(curlCode, "u", "GET", status);
        FAIL();
    } catch (const EngineException& e) {
        EXPECT_EQ(e.GetCode(), 3);
        EXPECT_EQ(std::string(e.GetMessage()), "AgentClient GET Error - URL: u - Connection Timeout");
    }
}

TEST_F(AgentClientTest, AnEmptyTokenSendsNoAuthorizationHeader) {
    AgentClient client(m_settings);
    ClearRequests();
    std::string reply;
    int curlCode = 0;
    long status = 0;
    // The first argument is the token to send; this goes straight to Transport, past the token
    // that the client holds.
    Transport::Get("", (Base() + "/agent").c_str(), reply, curlCode, status);
    EXPECT_EQ(Requests().at(0).authorization, "");
}
