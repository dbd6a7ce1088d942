// The system proxy of a web seed URL: libproxy reads the environment here
// (no desktop settings in tests), and a "pac+" entry there makes it fetch
// and run an auto-configuration script served on 127.0.0.1.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <thread>

#include "Agent/P2P/Gateway/SystemProxy.h"
#include "Support/ScriptServer.h"
#include "Support/TestSupport.h"
#include "Tarnwell/Sys/Platform/SystemProxies.h"

using namespace Shared::BitTorrent;

namespace {

const char* kSeed = "http://127.0.0.1:9/content/file.bin";

class ProxyEnv {
public:
    explicit ProxyEnv(const std::string& value) {
        ::unsetenv("HTTP_PROXY");
        ::unsetenv("no_proxy");
        ::unsetenv("NO_PROXY");
        if (value.empty()) ::unsetenv("http_proxy");
        else ::setenv("http_proxy", value.c_str(), 1);
    }
    ~ProxyEnv() { ::unsetenv("http_proxy"); }
};

// Serves one auto-configuration script below a temp folder.
struct PacServer {
    TestSupport::TempDir dir;
    std::unique_ptr<TestSupport::ScriptServer> server;
    PacServer(const std::string& body, std::vector<std::string> faults = {}) {
        std::ofstream(dir.Path() + "/proxy.pac")
            << "function FindProxyForURL(url, host) { return \"" << body << "\"; }\n";
        std::vector<std::string> args = {"--port", "0", "--root", dir.Path()};
        args.insert(args.end(), faults.begin(), faults.end());
        server = std::make_unique<TestSupport::ScriptServer>("Tests/Tools/rangeserver.py", args);
    }
    std::string Url() const { return "pac+http://127.0.0.1:" + std::to_string(server->Port()) + "/proxy.pac"; }
};

}  // namespace

TEST(SystemProxy, PicksTheFirstHttpOrHttpsEntryAsHostAndPort) {
    struct Case {
        std::vector<std::string> list;
        bool found;
        std::string out;
    } cases[] = {
        {{}, false, ""},
        {{"direct://"}, false, ""},
        {{"socks://10.0.0.1:1080", "http://proxy.example:3128"}, true, "proxy.example:3128"},
        {{"direct://", "https://secure.example:8443/"}, true, "secure.example:8443"},
        {{"http://user:secret@proxy.example:8080"}, true, "proxy.example:8080"},
        {{"http://proxy.example"}, true, "proxy.example:"},
        {{"http://[::1]:3128"}, true, "[::1]:3128"},
        {{"ftp://x:21", "socks5://y:1"}, false, ""},
    };
    for (const Case& c : cases) {
        std::string out = "stale";
        EXPECT_EQ(PickProxyFromList(c.list, out), c.found) << (c.list.empty() ? "" : c.list[0]);
        EXPECT_EQ(out, c.out);
    }
}

TEST(SystemProxy, EnvironmentGivesAnHttpProxyAndNothingGivesNone) {
    {
        ProxyEnv env("http://127.0.0.1:3128");
        ProxySettings p = ProxySettingsForUrl(kSeed);
        EXPECT_EQ(p.type, lt::settings_pack::http);
        EXPECT_EQ(p.hostname, "127.0.0.1");
        EXPECT_EQ(p.port, 3128);
        EXPECT_EQ(CurlProxyText(p), "http://127.0.0.1:3128");
    }
    {
        ProxyEnv env("");
        ProxySettings p = ProxySettingsForUrl(kSeed);
        EXPECT_EQ(p.type, lt::settings_pack::none);
        EXPECT_EQ(CurlProxyText(p), "");  // libcurl must not read http_proxy behind our back
        std::string out = "untouched";
        EXPECT_FALSE(FindSystemProxy(kSeed, out));
        EXPECT_EQ(out, "untouched");
    }
    {
        ProxyEnv env("http://proxy.example");  // no port
        ProxySettings p = ProxySettingsForUrl(kSeed);
        EXPECT_EQ(p.type, lt::settings_pack::http);
        EXPECT_EQ(p.port, 0);
    }
}

TEST(SystemProxy, AutoConfigurationScriptAnswersAreWalkedInOrder) {
    struct Case {
        const char* answer;
        lt::settings_pack::proxy_type_t type;
        int port;
    } cases[] = {
        {"DIRECT; PROXY 127.0.0.1:3128", lt::settings_pack::http, 3128},
        {"SOCKS 127.0.0.1:1080; PROXY 127.0.0.1:8080", lt::settings_pack::http, 8080},
        {"DIRECT", lt::settings_pack::none, 0},
    };
    for (const Case& c : cases) {
        PacServer pac(c.answer);
        ASSERT_GT(pac.server->Port(), 0);
        ProxyEnv env(pac.Url());
        ProxySettings p = ProxySettingsForUrl(kSeed);
        EXPECT_EQ(p.type, c.type) << c.answer;
        EXPECT_EQ(p.port, c.port) << c.answer;
    }
}

TEST(SystemProxy, ScriptThatDoesNotAnswerInTimeMeansNoProxy) {
    PacServer pac("PROXY 127.0.0.1:3128", {"--delay", "/proxy.pac:30000"});
    ProxyEnv env(pac.Url());
    // The engine's lookups wait 120 s; a shorter limit shows the same ending.
    std::vector<std::string> proxies;
    auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(Tarnwell::Platform::CopyProxiesForUrl(kSeed, std::chrono::milliseconds(500), proxies, nullptr));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    EXPECT_TRUE(proxies.empty());
}

TEST(SystemProxy, ScriptThatCannotBeFetchedMeansNoProxy) {
    ProxyEnv env("pac+http://127.0.0.1:" + std::to_string(TestSupport::FreeLoopbackPort()) + "/proxy.pac");
    EXPECT_EQ(ProxySettingsForUrl(kSeed).type, lt::settings_pack::none);
}

TEST(SystemProxy, StopEndsAHangingLookupAtOnceAndCollectsItsHelper) {
    PacServer pac("PROXY 127.0.0.1:3128", {"--delay", "/proxy.pac:30000"});
    ProxyEnv env(pac.Url());
    Tarnwell::Platform::ProxyLookupStop stop;
    std::atomic<bool> found{true};
    std::string out = "untouched";
    std::thread lookup([&] { found = FindSystemProxy(kSeed, out, &stop); });  // under the 120 s limit
    ASSERT_TRUE(TestSupport::Eventually([] { return TestSupport::ChildrenNamed("proxy") == 1; }));
    auto start = std::chrono::steady_clock::now();
    stop.Stop();
    lookup.join();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
    EXPECT_FALSE(found);
    EXPECT_EQ(out, "untouched");
    EXPECT_EQ(TestSupport::ChildrenNamed("proxy"), 0) << "the helper was left running or as a zombie";
    // A stopped lookup stays stopped: no new helper is started.
    EXPECT_FALSE(FindSystemProxy(kSeed, out, &stop));
    EXPECT_EQ(TestSupport::ChildrenNamed("proxy"), 0);
}
