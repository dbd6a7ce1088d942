// The registration search on its own: the preferences entry, the folder
// codes and the uid a name gives, with HOME in a temporary folder.
#include "Agent/Products/GameRegistration.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>

#include "Shared/Json/Reader.h"
#include "Shared/Shared/KRegCompat/KRegCompat.h"
#include "Support/TestSupport.h"

using namespace Agent;

namespace {

class GameRegistration : public ::testing::Test {
protected:
    void SetUp() override {
        ::setenv("HOME", home.Path().c_str(), 1);
        game = folders.Path() + "/Tav";
        ::mkdir(game.c_str(), 0755);
        ::mkdir((game + "/Game.app").c_str(), 0755);
    }
    int32_t Register(const std::string& instructions, std::string* installDir = nullptr) {
        json::Object body;
        json::Reader::Read(body, instructions);
        RegisterGameHandlerRef handler(new RegisterGameHandler("tav_enus", body));
        const int32_t code = handler->Register();
        if (installDir) *installDir = handler->GetProduct()->installDir;
        return code;
    }
    TestSupport::TempDir home, folders;
    std::string game;
};

TEST_F(GameRegistration, PreferencesEntryNamesTheFolder) {
    ASSERT_TRUE(KRegCompat::SaveString("Games\\Tav", "InstallPath", 0, game.c_str()));
    KRegCompat::Flush();
    const std::string config = R"("config": {"binary_launch_path": "Game.app"})";
    std::string installDir;
    EXPECT_EQ(
        Register("{" + config + R"(, "registry_info": {"key": "Games\\Tav", "value": "InstallPath", "flags": 0}})",
                 &installDir),
        0);
    EXPECT_EQ(installDir, game);
    // A missing entry and no folders; an entry without "flags" counts as absent.
    EXPECT_EQ(Register("{" + config + R"(, "registry_info": {"key": "Games\\Tav", "value": "Other", "flags": 0}})"),
              2131);
    EXPECT_EQ(Register("{" + config + R"(, "registry_info": {"key": "Games\\Tav", "value": "InstallPath"}})"), 2311);
    // A key whose first part would climb out of the store reads nothing.
    EXPECT_EQ(Register("{" + config + R"(, "registry_info": {"key": "../x\\y", "value": "v", "flags": 0}})"), 2131);
    // A failed entry gives way to a folder that qualifies.
    EXPECT_EQ(Register("{" + config + R"(, "registry_info": {"key": "Games\\Tav", "value": "Other", "flags": 0},
                       "search_dirs": [")" +
                           game + "\"]}",
                       &installDir),
              0);
}

TEST_F(GameRegistration, FolderCodesKeepTheBestFolder) {
    const std::string config = R"("config": {"binary_launch_path": "Game.app", "binary_version_path": "v.txt"})";
    const std::string missing = folders.Path() + "/missing";
    std::string installDir;
    // The launch file is there but the version file is not: 807 in that folder.
    EXPECT_EQ(Register("{" + config + R"(, "search_dirs": [")" + missing + "\", \"" + game + "\"]}", &installDir), 807);
    EXPECT_EQ(installDir, game);
    std::ofstream(game + "/v.txt") << "1";
    ::chmod((game + "/v.txt").c_str(), 0);
    if (::geteuid() != 0) {
        EXPECT_EQ(Register("{" + config + R"(, "search_dirs": [")" + game + "\"]}"), 806);
    }
    ::chmod((game + "/v.txt").c_str(), 0644);
    // "install_dir" comes before "search_dirs"; other elements are skipped.
    EXPECT_EQ(Register("{" + config + R"(, "install_dir": ")" + game + R"(", "search_dirs": [5, ")" + missing + "\"]}",
                       &installDir),
              0);
    EXPECT_EQ(installDir, game);
    EXPECT_EQ(Register("{" + config + "}"), 2311);
    EXPECT_EQ(Register(R"({"config": {"binary_launch_path": "bin"}, "search_dirs": ["/", "/usr", "/etc"]})"), 800);
    // Without a launch path the folder's ".agent.db" must give one.
    EXPECT_EQ(Register(R"({"search_dirs": [")" + game + "\"]}"), 800);
    std::ofstream(game + "/.agent.db") << R"({"uid": "tav_enus", "config": {"binary_launch_path": "Game.app"}})";
    EXPECT_EQ(Register(R"({"search_dirs": [")" + game + "\"]}", &installDir), 0);
}

TEST_F(GameRegistration, NameFormsTheUidAndATaskReportsNotStarted) {
    std::string uid;
    ASSERT_TRUE(MakeRegisteredUid("Two Words", uid));
    EXPECT_EQ(uid, "registered_user_game_two_words");
    RegisterGameHandlerRef handler(new RegisterGameHandler(uid, std::string("http://127.0.0.1:1/x")));
    NodeRef<AsyncRegisterGameHandler> task(new AsyncRegisterGameHandler(handler.Get()));
    json::Object status;
    EXPECT_EQ(task->GetStatus(status), 200);
    EXPECT_EQ(status["status"].CastTo<json::Number>().Value(), 1008);
    EXPECT_EQ(task->Name(), "Register Game registered_user_game_two_words");
}

}  // namespace
