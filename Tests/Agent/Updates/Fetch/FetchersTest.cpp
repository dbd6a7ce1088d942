/*
 * Checks which service addresses are permitted and how a text fetch reports its outcome. The
 * address rule is tested on plain strings, with an environment setting changed for the length of
 * one case. The fetch tests join the base address of a loopback stub to a document path, run the
 * fetch, and then read status, text and completion code from the same object.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "Agent/Updates/Fetch/ServiceAddress.h"
#include "Agent/Updates/Fetch/TextFetcher.h"
#include "Support/PatchServiceStub.h"
#include "Support/TestSupport.h"

namespace {

using TestSupport::PatchServiceStub;

// The 204 and 404 entries have a body on purpose, so an empty text in the tests cannot be put down
// to an empty document.
const char* kDocuments = R"({
  "/doc": {"status": 200, "body": "<config a=\"1\"/>"},
  "/empty": {"status": 204, "body": "ignored bytes"},
  "/missing": {"status": 404, "body": "not here"}
})";

TEST(ServiceAddressTest, PlainHttpOnlyWhenTheSettingSaysSo) {
    struct Case {
        const char* url;
        const char* setting;
        bool permitted;
    } cases[] = {
        {"https://patch.example/patch", nullptr, true},
        {"HTTPS://patch.example/patch", nullptr, true},
        {"http://127.0.0.1:1/patch", nullptr, false},
        {"http://127.0.0.1:1/patch", "0", false},
        {"http://127.0.0.1:1/patch", "1", true},
        {"ftp://127.0.0.1/x", "1", false},
        {"file:///etc/passwd", "1", false},
        {"https://", nullptr, false},
        {"", "1", false},
    };
    for (const Case& c : cases) {
        // A null setting means the variable is absent, which is a different case from "0"; both
        // refuse plain http. The scope ends with the loop body, so no value reaches the next case.
        TestSupport::ScopedEnv setting("TARNWELL_ALLOW_PLAIN_HTTP", c.setting);
        EXPECT_EQ(Agent::IsPermittedServiceUrl(c.url), c.permitted) << c.url << " " << (c.setting ? c.setting : "-");
    }
}

TEST(TextFetcherTest, AnswersOfTheServer) {
    PatchServiceStub stub("[]", kDocuments);
    ASSERT_GT(stub.Port(), 0);
    struct Case {
        const char* path;
        int status;
        const char* text;
    } cases[] = {
        {"/doc", 200, "<config a=\"1\"/>"},
        {"/empty", 204, ""},    // a 204 keeps no bytes, whatever came
        {"/missing", 404, ""},  // the body of a failure is not handed on
    };
    for (const Case& c : cases) {
        Zedaz::TextFetcher fetcher(stub.Base() + c.path, nullptr, 60000);
        fetcher.Fetch();
        EXPECT_EQ(fetcher.HttpStatus(), c.status) << c.path;
        EXPECT_EQ(fetcher.Text(), c.text) << c.path;
    }
    Zedaz::TextFetcher good(stub.Base() + "/doc", nullptr, 60000);
    EXPECT_TRUE(good.Fetch());
    EXPECT_EQ(good.CompletionCode(), 0);
}

TEST(TextFetcherTest, TheCallersTextAndTheExternalEvent) {
    PatchServiceStub stub("[]", kDocuments);
    std::string text = "stale";
    Tarnwell::Lock::Event done;
    ASSERT_TRUE(Tarnwell::Lock::Event::Init(&done));
    // The fetcher works on the caller's string here. It starts as "stale" so that the later
    // comparison proves the old content is replaced and not appended to.
    Zedaz::TextFetcher fetcher(stub.Base() + "/doc", &done, 60000, text);
    fetcher.Reset();
    ASSERT_TRUE(fetcher.Fetch());
    EXPECT_EQ(text, "<config a=\"1\"/>");
    // With a timeout of 0 this only polls: the event has to be signalled by the time Fetch
    // returns.
    EXPECT_EQ(Tarnwell::Lock::Event::WaitTimeout(0, &done), &done);
    EXPECT_EQ(fetcher.GetTimeout(), 60000u);
    fetcher.SetTimeout(120000);
    EXPECT_EQ(fetcher.GetTimeout(), 120000u);
    Tarnwell::Lock::Event::Close(&done);
}

TEST(TextFetcherTest, PlainHttpWithoutTheSettingSendsNothing) {
    PatchServiceStub stub("[]", kDocuments);
    TestSupport::ScopedEnv setting("TARNWELL_ALLOW_PLAIN_HTTP", nullptr);
    Zedaz::TextFetcher fetcher(stub.Base() + "/doc", nullptr, 60000);
    EXPECT_FALSE(fetcher.Fetch());
    EXPECT_NE(fetcher.CompletionCode(), 0);
    // A status of 0 stands for no answer at all, unlike the 404 case above, where the server did
    // reply.
    EXPECT_EQ(fetcher.HttpStatus(), 0);
    EXPECT_EQ(fetcher.Text(), "");
}

}  // namespace
