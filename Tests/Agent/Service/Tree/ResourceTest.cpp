/*
 * Drives a resource through its Handle methods with request and response records like those a
 * caller would pass in, and checks status, body text, database links and log. A Handle method
 * parses and logs the request, calls the matching Do method, and writes the result into the
 * caller's buffer, which it may enlarge through the record's reallocate function. Recording
 * overrides the Do methods to show what arrives there, while a plain Resource shows the defaults.
 * The last test checks on its own the masking that keeps secret values out of the log.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "Agent/Service/TestResources.h"
#include "Agent/Service/Tree/LogMask.h"
#include "Shared/Json/JsonDocument.h"
#include "Shared/Json/Writer.h"

namespace {

using Agent::AgentRequest;
using Agent::AgentResponse;
using Agent::UriKey;
using TestResources::FakeDatabase;

// Matches the malloc and free used by Response: realloc keeps the contents and may move the
// buffer, so the old pointer is not to be used afterwards.
void* Grow(void* buffer, size_t size) { return std::realloc(buffer, size); }

// A response as the request entry makes it: a header text and a small body.
struct Response {
    explicit Response(const char* headers = "mimetype: JSON") {
        // The capacity counts the terminator: "mimetype: JSON" has 14 characters and needs 15
        // bytes.
        record.headerCapacity = std::strlen(headers) + 1;
        record.headerText = static_cast<char*>(std::malloc(record.headerCapacity));
        std::memcpy(record.headerText, headers, record.headerCapacity);
        // Eight bytes hold "old" but not {"k":"v"}, which needs ten with its terminator, so such
        // an answer has to enlarge the buffer. The text "old" later shows whether the body was
        // left alone.
        record.bodyCapacity = 8;
        record.body = static_cast<char*>(std::malloc(record.bodyCapacity));
        std::strcpy(record.body, "old");
        record.reallocate = &Grow;
    }
    // Frees whatever the record points to now, as the body may have been replaced by a larger one
    // since the constructor.
    ~Response() {
        std::free(record.headerText);
        std::free(record.body);
    }
    AgentResponse record;
};

std::string JsonText(const json::Object& object) {
    std::string text;
    json::Writer::Write(object, text);
    return text;
}

// Keeps the token and body that reach DoPost for comparison with the request, and lets a test
// choose the status that DoDelete reports.
class Recording : public Agent::Resource {
public:
    using Resource::Resource;
    void DoPost(const Agent::ResourceCall& call, Agent::ResourceResult& result) override {
        posts++;
        std::memcpy(token, call.token, sizeof token);
        // Copied, so that the test can read it after the call has returned.
        if (call.body) body = *call.body;
        result.status = 200;
        result.body["done"] = json::Boolean(true);
    }
    void DoDelete(const Agent::ResourceCall&, Agent::ResourceResult* result) override {
        // The result is null when nobody waits for an answer.
        if (result) result->status = deleteStatus;
    }
    // The list ends with a null pointer. Its names are masked in the log in addition to
    // "authorization", which needs no entry here.
    const char* const* SecretMemberNames() const override {
        static const char* const names[] = {"password", nullptr};
        return names;
    }
    int posts = 0;
    int deleteStatus = 200;
    uint8_t token[16] = {};
    json::Object body;
};

class ResourceTest : public ::testing::Test, public TestResources::LoggedTest {
protected:
    FakeDatabase database;
};

TEST_F(ResourceTest, DefaultGetAnswersItsLink) {
    Agent::ResourcePtr resource = new Agent::Resource(UriKey("y"));
    // The link gives the resource the URI "/x/y"; the answer uses its last segment as the member
    // name and the whole URI as the link.
    FakeDatabase::Add(UriKey("/x/y"), resource.Get());
    AgentRequest request;
    request.verb = Agent::kVerbGet;
    request.path = "/x/y";
    Response response;
    resource->HandleGet(&request, &response.record);
    json::Object link, expected;
    link["link"] = json::String("/x/y");
    expected["y"] = link;
    EXPECT_EQ(response.record.status, 200);
    EXPECT_EQ(std::string(response.record.body), JsonText(expected));
    // The capacity must cover the terminator as well as the text after the buffer has grown.
    EXPECT_GE(response.record.bodyCapacity, std::strlen(response.record.body) + 1);
}

TEST_F(ResourceTest, PostParsesTheBodyOrAnswers400) {
    Agent::NodeRef<Recording> resource = new Recording(UriKey("r"));
    AgentRequest request;
    request.verb = Agent::kVerbPost;
    request.path = "/r";
    std::memset(request.token, 0xab, sizeof request.token);

    // An empty body, an array in place of an object, a cut-off object and plain text are all
    // refused before DoPost is called, so the count of posts stays 0.
    for (const char* bad : {"", "[1]", "{\"a\":", "not json"}) {
        request.body = bad;
        Response response;
        resource->HandlePost(&request, &response.record);
        EXPECT_EQ(response.record.status, 400) << bad;
        json::Object error;
        error["error"] = json::Number(2311);
        EXPECT_EQ(std::string(response.record.body), JsonText(error)) << bad;
    }
    EXPECT_EQ(resource->posts, 0);

    // The resource gets the real body; only the logged copy is masked.
    request.body = "{\"authorization\":\"0123456789abcdef\",\"password\":\"hunter2\",\"n\":1}";
    Response response;
    resource->HandlePost(&request, &response.record);
    EXPECT_EQ(resource->posts, 1);
    EXPECT_EQ(response.record.status, 200);
    EXPECT_EQ(resource->token[0], 0xab);
    std::string secret;
    ASSERT_TRUE(json::JsonGetString(resource->body, "authorization", secret));
    EXPECT_EQ(secret, "0123456789abcdef");
    std::string log = LogText("Logs/Agent.log");
    // The request line proves that the request was logged at all; without it the two checks for
    // absent secrets would also pass on an empty log.
    EXPECT_NE(log.find("Request Issued: POST /r"), std::string::npos);
    EXPECT_EQ(log.find("0123456789abcdef"), std::string::npos) << log;
    EXPECT_EQ(log.find("hunter2"), std::string::npos) << log;
}

TEST_F(ResourceTest, PlainPostIs405WithAnEmptyObject) {
    Agent::ResourcePtr resource = new Agent::Resource(UriKey("p"));
    AgentRequest request;
    // This body parses, so the 405 comes from the default handler and not from the parser, which
    // would give 400.
    request.body = "{}";
    Response response;
    resource->HandlePost(&request, &response.record);
    EXPECT_EQ(response.record.status, 405);
    EXPECT_EQ(std::string(response.record.body), JsonText(json::Object()));

    Response put, patch;
    resource->HandlePut(&request, &put.record);
    resource->HandlePatch(&request, &patch.record);
    EXPECT_EQ(put.record.status, 405);
    // Unlike the refused POST, a refused PUT leaves the caller's body as it was.
    EXPECT_STREQ(put.record.body, "old");
    EXPECT_EQ(patch.record.status, 405);
}

TEST_F(ResourceTest, DeleteRemovesEveryUriUnless405) {
    TestResources::Deaths deaths;
    Agent::NodeRef<Recording> resource = new Recording(UriKey("d"));
    FakeDatabase::Add(UriKey("/a/d"), resource.Get());
    FakeDatabase::Add(UriKey("/b/d"), resource.Get());

    resource->deleteStatus = 405;
    Response refused;
    // A 405 from DoDelete stops the removal, so both links must still be there.
    resource->HandleDelete(nullptr, &refused.record);
    EXPECT_EQ(refused.record.status, 405);
    EXPECT_EQ(FakeDatabase::Entries().size(), 2u);

    resource->deleteStatus = 200;
    Response accepted;
    resource->HandleDelete(nullptr, &accepted.record);
    EXPECT_EQ(accepted.record.status, 200);
    EXPECT_TRUE(FakeDatabase::Entries().empty());
    // The links have given back their references and only that of the local pointer is left.
    EXPECT_EQ(resource->RefCount(), 1);

    // Inside the Agent a resource is deleted without request or response.
    FakeDatabase::Add(UriKey("/c/d"), resource.Get());
    resource->HandleDelete(nullptr, nullptr);
    EXPECT_TRUE(FakeDatabase::Entries().empty());
}

TEST_F(ResourceTest, MimetypeLineChoosesTheRendering) {
    // JSON is matched in any case and after a tab, and is still found on a line after xml. An xml
    // request alone turns 200 into 406 but leaves a 404 as it is, both times keeping the old body.
    // Text, or no mimetype line, gives an empty body.
    struct Case {
        const char* headers;
        int status;
        int expectedStatus;
        bool json;  // else the expected body is given
        const char* body;
    } cases[] = {
        {"mimetype: text", 200, 200, false, ""},
        {"mimetype: xml", 200, 406, false, "old"},
        {"mimetype: xml", 404, 404, false, "old"},
        {"MimeType:\tjson", 200, 200, true, nullptr},
        {"mimetype: xml\nmimetype: JSON", 201, 201, true, nullptr},
        {"other: JSON", 200, 200, false, ""},
    };
    json::Object body;
    body["k"] = json::String("v");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.headers);
        Response response(c.headers);
        Agent::Resource::WriteResponse(c.status, &body, &response.record);
        EXPECT_EQ(response.record.status, c.expectedStatus);
        EXPECT_EQ(std::string(response.record.body), c.json ? JsonText(body) : std::string(c.body));
    }
    Response none;
    // With 0 as the last argument no error object is written: the body becomes empty although the
    // headers ask for JSON.
    Agent::Resource::WriteErrorResponse(404, &none.record, 0);
    EXPECT_EQ(none.record.status, 404);
    EXPECT_STREQ(none.record.body, "");
}

TEST_F(ResourceTest, ResourceFromNodeAddsAReference) {
    Agent::ResourcePtr resource = new Agent::Resource(UriKey("z"));
    Agent::ResourcePtr again = Agent::ResourcePtrFromNode(resource.Get());
    EXPECT_EQ(again.Get(), resource.Get());
    // One reference for each of the two pointers; a null node gives a null pointer.
    EXPECT_EQ(resource->RefCount(), 2);
    EXPECT_FALSE(Agent::ResourcePtrFromNode(nullptr));
}

TEST(LogMaskTest, MasksSecretMemberValues) {
    const char* const extra[] = {"key", nullptr};
    // Names match in any case, also in nested objects, but the same word as a value stays. An
    // escaped quote does not end a string, numbers and arrays are replaced without quotes, and an
    // unterminated string is masked to its end and closed.
    struct Case {
        const char* text;
        const char* masked;
    } cases[] = {
        {"{\"authorization\" : \"abc\"}", "{\"authorization\" : \"********\"}"},
        {"{\"Authorization\":\"a\\\"b\",\"x\":\"authorization\"}",
         "{\"Authorization\":\"********\",\"x\":\"authorization\"}"},
        {"{\"key\":12345,\"n\":{\"key\":[1,2]}}", "{\"key\":********,\"n\":{\"key\":********}}"},
        {"{\"authorization\":\"unterminated", "{\"authorization\":\"********\""},
        {"plain text", "plain text"},
        {"", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(Agent::MaskSecretMembers(c.text, extra), c.masked) << c.text;
    // Without the extra list, "key" is an ordinary member.
    EXPECT_EQ(Agent::MaskSecretMembers("{\"key\":\"v\"}"), "{\"key\":\"v\"}");
}

}  // namespace
