/*
 * Drives the /version resource from a POST to the end of its task, checking error codes, the
 * status and what the product learns. A typical test adds a product whose patch URL points at a
 * local stub, posts its uid and reads the status of the child created under that uid. The task
 * runs asynchronously, so product fields and stub counters are read only after Status has waited
 * for it. The last test skips the POST and rebuilds update and repair tasks through their restore
 * functions.
 */
#include "Agent/Updates/Tasks/VersionRootResource.h"

#include <gtest/gtest.h>

#include "Agent/Products/GameResources.h"
#include "Agent/Service/DatabaseFixture.h"
#include "Agent/Service/Tasks/AsyncTaskResource.h"
#include "Shared/Json/Reader.h"
#include "Support/PatchServiceStub.h"

using namespace Agent;

namespace {

// Makes a JSON string literal. Only quotes and backslashes are escaped, so the text must hold no
// line breaks or other control characters.
std::string Json(const std::string& text) {
    std::string out = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out + "\"";
}

// A stub script with one reply. The value lands in the WoWx record, the product code AddProduct
// sets, under component Mac, which a "simple update" product asks for.
std::string ToolReply(const std::string& value) {
    return "[{\"body\": " +
           Json(
               "<version><record program=\"Rpnt\" component=\"Mac\">1</record><record program=\"WoWx\" "
               "component=\"Mac\">" +
               value + "</record></version>") +
           "}]";
}

class VersionRootTest : public ::testing::Test {
protected:
    // Nodes are inserted only where the database has none yet. A failed ASSERT here keeps the test
    // body from running, so the tests can use m_root without a null check.
    void SetUp() override {
        if (!m_db.Db()->Find(UriKey("/game"))) {
            ASSERT_TRUE(m_db.Db()->Insert(UriKey("/game", true), new GameRootResource));
        }
        if (!m_db.Db()->Find(UriKey("/version"))) {
            ASSERT_TRUE(m_db.Db()->Insert(UriKey("/version", true), new VersionRootResource));
        }
        m_root = dynamic_cast<VersionRootResource*>(m_db.Db()->Find(UriKey("/version")).Get());
        ASSERT_TRUE(m_root);
    }

    ProductRef AddProduct(const std::string& uid, const std::string& method, const std::string& patchUrl) {
        ProductRef product(new Product(uid, false));
        product->product = "WoWx";
        product->updateMethod = method;
        product->patchUrl = patchUrl;
        // A "patch on demand" product names this locale as the component in its request, where a
        // "simple update" product names Mac.
        product->selectedLocale = "enUS";
        product->installDir = m_db.Dir().Path();
        EXPECT_TRUE(AddGame(product.Get()));
        return product;
    }

    ResourceResult Post(const std::string& body) {
        json::Object object;
        json::Reader::Read(object, body);
        ResourceCall call;
        call.body = &object;
        ResourceResult result;
        m_root->DoPost(call, result);
        return result;
    }

    // Waits for the task of the uid and answers its status.
    json::Object Status(const std::string& uid) {
        // An ASSERT cannot be used in a function that returns a value, so a missing task is
        // recorded with EXPECT and an empty status goes back.
        auto* task = dynamic_cast<AsyncTaskResource*>(m_root->FindChild(UriKey(uid, true)).Get());
        EXPECT_TRUE(task);
        json::Object status;
        if (!task) return status;
        task->Handler()->Wait();
        EXPECT_EQ(task->Handler()->GetStatus(status), 200);
        return status;
    }

    static double Number(json::Object& object, const char* name) { return object[name].CastTo<json::Number>().Value(); }

    TestResources::TempDatabase m_db;
    VersionRootResource* m_root = nullptr;
};

// A missing uid is a bad request (400), while an unknown uid and a manually updated product answer
// 200 and carry the reason in "error". The last check makes sure that the refused product got no
// task node.
TEST_F(VersionRootTest, RequestsThatStartNoTask) {
    AddProduct("manual", "manual update", "http://127.0.0.1:1/patch");
    ResourceResult result = Post("{}");
    EXPECT_EQ(result.status, 400);
    EXPECT_EQ(Number(result.body, "error"), 2312);
    result = Post(R"({"uid": "nobody"})");
    EXPECT_EQ(result.status, 200);
    EXPECT_EQ(Number(result.body, "error"), 2421);
    result = Post(R"({"uid": "manual"})");
    EXPECT_EQ(result.status, 200);
    EXPECT_EQ(Number(result.body, "error"), 2426);
    EXPECT_EQ(result.body["update method"].CastTo<json::String>().Value(), "manual update");
    EXPECT_FALSE(m_root->FindChild(UriKey("manual", true)));
}

TEST_F(VersionRootTest, AToolProductLearnsItsLatestBuild) {
    TestSupport::PatchServiceStub service(ToolReply("http://h/i.torrent;http://h/f.torrent;5;4;1"));
    ProductRef product = AddProduct("tool", "simple update", service.Url());
    // Set to true so that the false in the status below cannot come from a flag that was false all
    // along.
    product->playable = true;
    ResourceResult result = Post(R"({"uid": "tool"})");
    EXPECT_EQ(result.status, 200);
    EXPECT_FALSE(result.body.Find("error") != result.body.End());
    EXPECT_EQ(result.body["response_uri"].CastTo<json::String>().Value(), "/version/tool");
    json::Object status = Status("tool");
    EXPECT_EQ(Number(status, "state"), 1004);
    EXPECT_TRUE(status.Find("error") == status.End());
    EXPECT_EQ(status["local_version"].CastTo<json::String>().Value(), Quad().ToString());
    EXPECT_FALSE(status["playable"].CastTo<json::Boolean>().Value());  // nothing installed is older than 5
    EXPECT_EQ(product->currentVersion, 5);
    EXPECT_NE(service.Body(0).find("<record program=\"WoWx\" component=\"Mac\" version=\"1\" />"), std::string::npos);

    // A second POST starts the same task again; its versioner's answer is
    // still fresh, so the service is not asked again.
    Post(R"({"uid": "tool"})");
    status = Status("tool");
    EXPECT_EQ(Number(status, "state"), 1004);
    EXPECT_EQ(service.Requests(), 1);
    EXPECT_EQ(m_root->Children().size(), 1u);
}

// State 1004 is also where successful checks end, so the state alone does not tell success from
// failure; the error member does.
TEST_F(VersionRootTest, NoAnswerShowsTheErrorBesideTheEndState) {
    TestSupport::PatchServiceStub service("[{\"close\": true}]");
    AddProduct("quiet", "client update", service.Url());
    Post(R"({"uid": "quiet"})");
    json::Object status = Status("quiet");
    EXPECT_EQ(Number(status, "error"), 2220);
    EXPECT_EQ(Number(status, "state"), 1004);
}

TEST_F(VersionRootTest, AStreamedProductTakesTheBuildConfiguration) {
    const char* config = "<c><version product=\"WoWx\"><server id=\"s\" url=\"http://127.0.0.1:9/d\"/></version></c>";
    TestSupport::PatchServiceStub documents("[]", std::string("{\"/c.xml\": {\"body\": ") + Json(config) + "}}");
    // The documents stub has to exist first, because its address becomes part of the patch
    // service's answer. The last field is the build, 321, which must show up in both
    // currentVersion and buildConfig.build.
    const std::string answer = documents.Base() +
                               "/c.xml;00112233445566778899aabbccddeeff;"
                               "ffeeddccbbaa99887766554433221100;321";
    TestSupport::PatchServiceStub service(
        "[{\"body\": " +
        Json("<version><record program=\"Rpnt\" component=\"Mac\">1</record><record program=\"WoWx\" "
             "component=\"enUS\">" +
             answer + "</record></version>") +
        "}]");
    ProductRef product = AddProduct("streamed", "patch on demand", service.Url());
    Post(R"({"uid": "streamed"})");
    json::Object status = Status("streamed");
    EXPECT_EQ(Number(status, "state"), 1004);
    EXPECT_TRUE(status.Find("error") == status.End());
    EXPECT_EQ(product->currentVersion, 321);
    EXPECT_EQ(product->buildConfig.build, 321);
    ASSERT_EQ(product->buildConfig.servers.size(), 1u);
    EXPECT_NE(service.Body(0).find("<record program=\"WoWx\" component=\"enUS\" version=\"1\" />"), std::string::npos);
}

}  // namespace

#include "Agent/Updates/OperationConflicts.h"
#include "Agent/Updates/Tasks/UpdatesRegistration.h"

namespace {

// A restored handler holds its operation: while it is referenced the product lists it and a
// conflicting task is refused, and releasing it frees the product again. An empty stored value is
// enough to restore either kind.
TEST_F(VersionRootTest, StoredUpdateAndRepairTasksComeBackUnderTheirOperation) {
    ProductRef product = AddProduct("stored", "simple update", "http://127.0.0.1:1/patch");
    NodeRef<AsyncTaskResource> resource(new AsyncTaskResource(UriKey("stored", true), nullptr));
    json::Object value, scratch;
    AsyncHandlerPtr update = RestoreSimpleUpdate(*resource, "stored", value, scratch);
    ASSERT_TRUE(update);
    EXPECT_STREQ(update->TypeName(), "simple_update");
    // The product's resource lists its running operations by name.
    auto running = [&](const char* kind) {
        json::Object out;
        product->WriteOperations(out);
        for (const json::UnknownElement& entry : out["operations"].CastTo<json::Array>())
            if (entry.CastTo<json::Object>().Find(kind) != entry.CastTo<json::Object>().end()) return true;
        return false;
    };
    EXPECT_TRUE(running("update"));
    EXPECT_FALSE(RestoreRepair(*resource, "stored", value, scratch)) << "a repair may not run beside the update";
    update = AsyncHandlerPtr();
    EXPECT_FALSE(running("update")) << "the operation ends with its task";
    AsyncHandlerPtr repair = RestoreRepair(*resource, "stored", value, scratch);
    ASSERT_TRUE(repair);
    EXPECT_STREQ(repair->TypeName(), "hdfile_repairondemand");
    EXPECT_FALSE(RestoreSimpleUpdate(*resource, "nobody", value, scratch));
    product->updateMethod = "manual update";
    // Releases the repair first, so that the refusal below comes from the manual update method and
    // not from a conflict.
    repair = AsyncHandlerPtr();
    EXPECT_FALSE(RestoreSimpleUpdate(*resource, "stored", value, scratch));
}

}  // namespace
