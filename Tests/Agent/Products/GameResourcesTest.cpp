#include "Agent/Products/GameResources.h"

#include <gtest/gtest.h>

#include "Shared/Json/Reader.h"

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

}  // namespace
