// What the gateway decides from outside text: address ranges, escapes,
// ranges and request heads.
#include <gtest/gtest.h>

#include "Agent/P2P/Gateway/GatewayHttp.h"

using namespace Shared::BitTorrent;

TEST(GatewayHttp, PrivateHostsAreToldFromGlobalOnes) {
    struct Case {
        const char* host;
        bool isPrivate;
    } cases[] = {
        {"127.0.0.1", true},
        {"127.9.9.9", true},
        {"10.1.2.3", true},
        {"172.16.0.1", true},
        {"172.31.255.255", true},
        {"172.32.0.1", false},
        {"192.168.1.1", true},
        {"169.254.1.1", true},
        {"100.64.0.1", true},
        {"0.0.0.0", true},
        {"8.8.8.8", false},
        {"::1", true},
        {"::", true},
        {"fe80::1", true},
        {"fd00::1", true},
        {"::ffff:127.0.0.1", true},
        {"::ffff:8.8.8.8", false},
        {"2001:db8::1", false},
        {"localhost", true},
        {"a.localhost", true},
        {"cdn.example.com", false},
    };
    for (const Case& c : cases) EXPECT_EQ(IsPrivateHost(c.host), c.isPrivate) << c.host;
}

TEST(GatewayHttp, UrlsSplitAndEscapesDecode) {
    UrlParts p;
    ASSERT_TRUE(SplitUrl("HTTP://User:pw@Cdn.Example:8080/a/b?c=1", p));
    EXPECT_EQ(p.scheme, "http");
    EXPECT_EQ(p.host, "cdn.example");
    EXPECT_EQ(p.port, 8080);
    EXPECT_EQ(p.path, "/a/b?c=1");
    ASSERT_TRUE(SplitUrl("http://[::1]/x", p));
    EXPECT_EQ(p.host, "::1");
    EXPECT_EQ(p.port, 80);
    for (const char* bad : {"no-scheme", "http://", "http://h:0/", "http://h:99999/", "http://[::1/"})
        EXPECT_FALSE(SplitUrl(bad, p)) << bad;

    std::string out;
    EXPECT_TRUE(PercentDecode("Game/a%20b%2Fc", out));
    EXPECT_EQ(out, "Game/a b/c");
    EXPECT_FALSE(PercentDecode("a%2", out));
    EXPECT_FALSE(PercentDecode("a%zz", out));
    EXPECT_FALSE(PercentDecode("a%00b", out)) << "a NUL may not hide in a path";
    EXPECT_TRUE(PercentDecode("%00%12", out, true));
    EXPECT_EQ(out, std::string("\0\x12", 2));
    EXPECT_EQ(EscapePath("Game/Data/a b+c~(1).kvr"), "Game/Data/a%20b%2Bc~(1).kvr");
}

TEST(GatewayHttp, RangesAndHeadsAreBounded) {
    int64_t first = 0, last = 0;
    EXPECT_TRUE(ParseByteRange("bytes=0-99", 100, first, last));
    EXPECT_EQ(last, 99);
    for (const char* bad : {"bytes=0-100", "bytes=5-4", "bytes=-5", "bytes=1-", "items=0-1", "bytes=a-b"})
        EXPECT_FALSE(ParseByteRange(bad, 100, first, last)) << bad;
    EXPECT_TRUE(ParseContentRange("bytes 10-19/100", first, last));
    EXPECT_EQ(first, 10);
    EXPECT_EQ(last, 19);
    EXPECT_TRUE(ParseContentRange("bytes 10-19/*", first, last));
    EXPECT_FALSE(ParseContentRange("bytes -10-19/100", first, last));

    RequestHead head;
    ASSERT_TRUE(ParseRequestHead("GET /t/1/Game HTTP/1.1\r\nRange: bytes=0-1\r\nconnection: Close\r\n\r\n", head));
    EXPECT_EQ(head.method, "GET");
    EXPECT_EQ(head.target, "/t/1/Game");
    EXPECT_EQ(head.Header("range"), "bytes=0-1");
    EXPECT_FALSE(head.keepAlive);
    EXPECT_FALSE(ParseRequestHead("GET /x SPDY/3\r\n\r\n", head));
    EXPECT_FALSE(ParseRequestHead("GET /x HTTP/1.1\r\nno colon here\r\n\r\n", head));
    std::string many = "GET /x HTTP/1.1\r\n";
    for (int i = 0; i < 101; ++i) many += "X: y\r\n";
    EXPECT_FALSE(ParseRequestHead(many + "\r\n", head));
}
