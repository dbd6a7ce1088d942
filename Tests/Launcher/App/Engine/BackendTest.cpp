/*
 * Puts a scripted client behind a real Backend and checks what becomes of the commands its public
 * calls queue: the order they run in, the thread they run on and the results that come back. The
 * client's answer function stands in for the engine, so a test can record or delay a command
 * there. The last test needs no backend; it parses install bodies back from their text and
 * compares the values.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "../../Backend/Engine/ScriptedClient.h"
#include "Launcher/App/Engine/Backend.h"
#include "Launcher/App/Product/ProductRegistry.h"
#include "Launcher/Backend/Engine/Executor.h"
#include "Shared/Json/Reader.h"
#include "Support/TestSupport.h"

using namespace Aurelis;
using EngineTest::ScriptedClient;

namespace {

// Ownership runs from the client to the executor to the backend, so the raw client pointer is good
// only while backend lives.
struct Rig {
    explicit Rig(ScriptedClient::Answer answer) {
        auto made = std::make_unique<ScriptedClient>(std::move(answer));
        // Taken before the move below, which leaves made empty.
        client = made.get();
        backend = std::make_unique<Backend>(std::make_unique<Engine::Internal::Executor>(std::move(made)));
    }
    ScriptedClient* client;
    std::unique_ptr<Backend> backend;
};

// Answers every command with a plain result carrying its parameters.
bool Plain(const BackendCommand& command, ResultHandle& handle) {
    CreateResult<UpdateResult>(command, handle);
    return true;
}

// Parsing the body back lets a test compare decoded values instead of escaped text.
json::Object Json(const std::string& text) {
    json::Object object;
    json::Reader::Read(object, text);
    return object;
}

}  // namespace

TEST(Backend, DestroyingItRunsEveryQueuedCommandInOrder) {
    // The executor and its client go with the backend: the record lives here.
    auto ran = std::make_shared<std::vector<int>>();
    Rig rig([ran](const BackendCommand& command, ResultHandle& handle) {
        // The record is empty only for the first command, so that one alone sleeps and reset()
        // below meets a queue with work left in it.
        if (ran->empty()) std::this_thread::sleep_for(std::chrono::milliseconds(200));  // the rest queue up
        ran->push_back(command.type);
        return Plain(command, handle);
    });
    Game game;
    game.code = "roe";
    rig.backend->CheckInstalled(game);
    rig.backend->SelectLocale(game, "deDE");
    rig.backend->LaunchGame(game, true);
    rig.backend->GetDownloaderOptions();
    rig.backend->ConfigAgent(game);
    // The record is read straight after this without another wait, so the destructor has to finish
    // the queue before it returns.
    rig.backend.reset();
    EXPECT_EQ(*ran,
              (std::vector<int>{CmdCheckInstalled, CmdSelectLocale, CmdLaunchGame, CmdGetOptions, CmdConfigAgent}));
}

TEST(Backend, CommandsRunOnTheNamedCommandThread) {
    auto names = std::make_shared<std::vector<std::string>>();
    Rig rig([names](const BackendCommand& command, ResultHandle& handle) {
        // Asked inside the answer because that runs on the thread under test, not on the test's
        // own.
        names->push_back(TestSupport::ThisThreadName());
        return Plain(command, handle);
    });
    Game game;
    game.code = "roe";
    rig.backend->CheckInstalled(game);
    rig.backend.reset();
    EXPECT_EQ(*names, std::vector<std::string>{"Aurelis Command"});
}

TEST(Backend, OperationsQueueTheirCommandsAndTheMarkerFollowsThem) {
    Rig rig(&Plain);
    Game game;
    game.code = "roe";
    rig.backend->RequestClientInfo(game);
    rig.backend->SetDownloaderOptions(true, false, true, false);
    rig.backend->LaunchGame(game, false);
    // The marker comes back as a fourth result but is not among the operations the client saw.
    rig.backend->WaitForQueue();
    std::vector<ResultHandle> results;
    ResultHandle handle;
    // A single call may time out empty, so it is tried up to 100 times before the size check
    // fails.
    for (int i = 0; i < 100 && results.size() < 4; ++i) {
        if (rig.backend->GetNextResult(handle, 100)) results.push_back(std::move(handle));
    }
    ASSERT_EQ(results.size(), 4u);
    EXPECT_EQ(results[0].Raw()->uid, "Client");
    EXPECT_EQ(results[1].Raw()->uid, "");
    // Parameters travel as text, so a flag is compared with "false".
    EXPECT_EQ(results[1].Raw()->params.at("backfillafterquitting"), "false");
    EXPECT_EQ(results[2].Raw()->params.at("run64bit"), "false");
    EXPECT_EQ(results[3].Raw()->type, CmdWaitForQueue);
    EXPECT_EQ(rig.client->Ops(), (std::vector<int>{CmdClientInfo, CmdSetOptions, CmdLaunchGame}));
}

TEST(Backend, InstallBodiesAreJsonWhateverTheTextsHold) {
    Game game;
    game.code = "roe";
    game.tomePath = "C:\\Tomes\\\"Disc\"";
    game.blobUrl = "http://cdn/\"x\"\n";
    const json::Object tome = Json(MakeTomePathInstallData(game));
    // The path C:\Tomes\"Disc" comes back with forward slashes and with its quotes intact.
    EXPECT_EQ(tome["config"]
                  .CastTo<json::Object>()["form"]
                  .CastTo<json::Object>()["tome_path"]
                  .CastTo<json::Object>()["tome_path"]
                  .CastTo<json::String>()
                  .Value(),
              "C:/Tomes/\"Disc\"");
    const json::Object folder = Json(MakeInstallFolderData(game, "D:\\Games\\\"RoE\"", true));
    const json::Object& dir =
        folder["config"].CastTo<json::Object>()["form"].CastTo<json::Object>()["game_dir"].CastTo<json::Object>();
    EXPECT_EQ(dir["game_dir"].CastTo<json::String>().Value(), "D:/Games/\"RoE\"");
    EXPECT_TRUE(dir["replace_install"].CastTo<json::Boolean>().Value());
    // A URL is not treated as a path: quotes and line feed return unchanged.
    EXPECT_EQ(Json(MakeBlobInstallData(game))["blob_url"].CastTo<json::String>().Value(), "http://cdn/\"x\"\n");
    // The quote inside the second name must not split it or end the list, hence two elements.
    const json::Object languages = Json(MakeLanguageInstallData(game, {"enUS", "de\"DE"}));
    EXPECT_EQ(languages["config"]
                  .CastTo<json::Object>()["form"]
                  .CastTo<json::Object>()["language"]
                  .CastTo<json::Object>()["language"]
                  .CastTo<json::Array>()
                  .Size(),
              2u);
    // No languages still gives an empty array, not a missing member.
    EXPECT_NE(MakeLanguageInstallData(game, {}).find("\"language\":[]"), std::string::npos);
    // The languages arrive as one text of quoted names and become two elements, "yes" does not
    // count as true for replace_install, and finalized is set without being in the map.
    const json::Object final = Json(MakeFinalInstallData(
        game, {{"target_dir", "/g"}, {"target_language", "\"enUS\", \"deDE\""}, {"replace_install", "yes"}}));
    const json::Object& form = final["config"].CastTo<json::Object>()["form"].CastTo<json::Object>();
    EXPECT_TRUE(form["finalized"].CastTo<json::Boolean>().Value());
    EXPECT_FALSE(form["game_dir"].CastTo<json::Object>()["replace_install"].CastTo<json::Boolean>().Value());
    EXPECT_EQ(form["language"].CastTo<json::Object>()["language"].CastTo<json::Array>().Size(), 2u);
}
