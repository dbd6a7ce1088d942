#include "Agent/Products/GameResources.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "Shared/Json/Reader.h"
#include "Support/TestSupport.h"

using namespace Agent;

namespace {

TEST(GameResources, SettingsStopAtTheFirstMemberThatCannotBeApplied) {
    struct Case {
        const char* body;
        int status;
        std::vector<std::string> answer;  // member names, in order
        bool alternate;
    } cases[] = {
        {"{}", 200, {}, false},
        {R"({"Selected_Locale": "enUS"})", 200, {}, false},
        {R"({"selected_locale": 5})", 400, {"invalid_type", "error"}, false},
        {R"({"alternate": "yes"})", 400, {"invalid_key", "error"}, false},
        {R"({"alternate": true, "selected_locale": "frFR"})", 400, {"selected_locale", "error"}, true},
        {R"({"active_data_sets": ["base"]})", 400, {"active_data_sets", "error"}, false},
        {R"({"active_data_sets": [1]})", 400, {"active_data_sets", "error"}, false},
    };
    for (const Case& c : cases) {
        NodeRef<GameResource> game(new GameResource(UriKey("tav_enus", true)));
        ProductRef product(new Product("tav_enus", false));
        product->supportedLocales = {"enUS"};
        game->SetProduct(product.Get());
        json::Object body;
        json::Reader::Read(body, c.body);
        ResourceResult result;
        game->ApplySettings(body, result);
        EXPECT_EQ(c.status, result.status) << c.body;
        std::vector<std::string> names;
        for (const auto& member : result.body) names.push_back(member.name);
        EXPECT_EQ(c.answer, names) << c.body;
        EXPECT_EQ(c.alternate, product->alternate) << c.body;
        if (c.status == 400) {
            EXPECT_EQ(2311, result.body["error"].CastTo<json::Number>().Value());
        }
    }
}

// The game's installed build is 5; the record names build 6 or 5. Only a
// game recorded as playable at a newer build than it holds has really gone
// back and is forgotten; one waiting for (or failed at) an update stays.
TEST(GameResources, AGameBehindItsRecordedBuildStaysListedWhileAnUpdateIsOwed) {
    struct Case {
        int currentVersion;
        bool playable, everPlayable;
        int status;
        const char* updateMethod = "patch on demand";
    } cases[] = {
        {5, true, true, 200},    // up to date
        {6, false, true, 200},   // an update pending or failed after it was played
        {6, true, true, 404},    // marked playable at 6, the binary is older
        {6, false, false, 404},  // never played: an install that did not finish
        {4, false, true, 200},   // newer than recorded
        // A game the Agent never updates, read back after a restart as an
        // earlier Agent stored it, before and after its first play.
        {6, false, true, 200, "manual update"},
        {6, false, false, 200, "manual update"},
    };
    for (const Case& c : cases) {
        TestSupport::TempDir dir;
        mkdir((dir / "Game.app").c_str(), 0755);
        mkdir((dir / "Game.app/Contents").c_str(), 0755);
        std::ofstream(dir / "Game.app/Contents/Info.plist")
            << "<plist><dict><key>CFBundleVersion</key><string>1.0.0.5</string></dict></plist>\n";
        NodeRef<GameResource> game(new GameResource(UriKey("tav_enus", true)));
        ProductRef product(new Product("tav_enus", false));
        json::Object fields;
        fields["install_dir"] = json::String(dir / "");
        fields["binary_launch_path"] = json::String("Game.app");
        fields["current_version"] = json::Number(c.currentVersion);
        fields["ever_playable"] = json::Boolean(c.everPlayable);
        fields["playable"] = json::Boolean(c.playable);
        fields["update_method"] = json::String(c.updateMethod);
        product->Restore(fields);
        game->SetProduct(product.Get());
        ResourceResult result;
        game->DoGet(ResourceCall(), result);
        const std::string label = std::to_string(c.currentVersion) + " " + std::to_string(c.playable) + " " +
                                  std::to_string(c.everPlayable) + " " + c.updateMethod;
        EXPECT_EQ(c.status, result.status) << label;
        // What is listed says whether PLAY may start it: a game of a method
        // no update is owed for can always be played at the build it holds.
        if (result.status == 200 && std::string(c.updateMethod) == "manual update") {
            EXPECT_TRUE(result.body["playable"].CastTo<json::Boolean>().Value()) << label;
        }
    }
}

}  // namespace
