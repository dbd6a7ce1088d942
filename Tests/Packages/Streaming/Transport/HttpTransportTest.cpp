/*
 * These tests drive range downloads against a local HTTP server and compare the returned bytes,
 * the error left behind and the exact requests the server logged. The fixture writes one set of
 * bytes in three layouts: plain, with an MD5 after each block, and the same cut into numbered
 * pieces. Fetch runs each download on its own thread and brings back the outcome. Further tests
 * check the MD5 block verifier and the transfer statistics directly, without a server. Time-out,
 * cookie and shared statistics outlive a single test, so the tests set them before use or put them
 * back.
 */
#include "Source/Packages/Streaming/Transport/HttpTransport.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <thread>

#include "Packages/Streaming/RangeServer.h"
#include "Source/Packages/Streaming/Manifest/ManifestItems.h"
#include "Source/Packages/Streaming/Transport/TransferStats.h"
#include "Source/Packages/Streaming/Transport/TransportSettings.h"
#include "Support/TestSupport.h"
#include "Tarnwell/Sys/Error/ErrorList.h"
#include "Tarnwell/Sys/Hash/MD5.h"
#include "Tarnwell/Sys/Time/Time.h"

namespace {

using Tarnwell::Streaming::Manifests::TransportItem;
using Tarnwell::Streaming::Transport::DownloadURL;
using Tarnwell::Streaming::Transport::RangeSource;
using Tarnwell::Streaming::Transport::VerifyMd5Blocks;

std::string Data(std::size_t n, unsigned seed = 1) {
    std::string s(n, '\0');
    // Multiplying by 31 alone would repeat every 256 bytes. The shifted term adds 2 over that
    // distance, so a range that is 256 bytes off does not compare equal.
    for (std::size_t i = 0; i < n; ++i) s[i] = char((i * 31 + seed * 7 + (i >> 7)) & 0xFF);
    return s;
}

std::string Hex(const std::string& data, bool upper) {
    std::uint8_t digest[16];
    Tarnwell::MD5::Compute(data.data(), std::uint32_t(data.size()), digest);
    char out[33];
    // Each call writes two digits and a terminator, which the next call overwrites; the last
    // terminator lands in out[32], hence 33 bytes.
    for (int i = 0; i < 16; ++i) std::snprintf(out + 2 * i, 3, upper ? "%02X" : "%02x", digest[i]);
    return std::string(out, 32);
}

// Every m data bytes followed by their MD5 in hex; odd blocks in capitals.
std::string Md5Layout(const std::string& data, std::size_t m) {
    std::string out;
    // The last block may be short: 2500 bytes with m = 1000 give blocks of 1000, 1000 and 500,
    // each with 32 digits, 2596 bytes in all. Block k starts at k * (m + 32). m must not be zero,
    // or the loop would not advance.
    for (std::size_t i = 0; i < data.size(); i += m) {
        const std::string block = data.substr(i, m);
        out += block + Hex(block, (i / m) % 2 == 1);
    }
    return out;
}

void WriteFile(const std::string& path, const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; }

std::string LastErrorText() {
    const Tarnwell::ErrorList::Record* r = Tarnwell::ErrorList::Get();
    return r && r->message ? r->message : "";
}

int LastErrorCode() {
    const Tarnwell::ErrorList::Record* r = Tarnwell::ErrorList::Get();
    // -1 stands for no error record at all.
    return r ? r->code : -1;
}

// Readers of streamed files fetch on their own threads, never the main one,
// so the download reports asynchronously as in the product.
struct Fetched {
    bool ok = false;
    std::string error;
    int code = -1;
};

Fetched Fetch(const RangeSource& source, std::string* out, std::int64_t dataSize, std::int64_t offset) {
    Fetched result;
    std::thread reader([&] {
        // The caller sizes the buffer, and that size is the length requested.
        result.ok = DownloadURL(source, out->data(), dataSize, offset, std::uint32_t(out->size()));
        // The error is read on the downloading thread before it ends, so the result does not
        // depend on whether threads share the error list.
        result.error = LastErrorText();
        result.code = LastErrorCode();
    });
    reader.join();
    return result;
}

class HttpTransportTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(mkdir(m_root.c_str(), 0700), 0);
        WriteFile(m_root + "/plain.bin", m_data);
        WriteFile(m_root + "/md5.bin", Md5Layout(m_data.substr(0, 3500), 1000));
        // Split into pieces of 2000 data bytes, each in MD5 blocks of 1000.
        const std::string split = Md5Layout(m_data.substr(0, 5000), 1000);
        // A piece holds two blocks with their digests, 2 * 1032 = 2064 bytes. The 5160 bytes here
        // make pieces 0 and 1 of 2064 and piece 2 of 1032.
        for (std::size_t k = 0; k * 2064 < split.size(); ++k)
            WriteFile(m_root + "/split.bin." + std::to_string(k), split.substr(k * 2064, 2064));
        // The time-out test lowers this setting, so each test starts by putting it back.
        Tarnwell::Streaming::SetTransportTimeout(10000);
    }

    // Must stay declared before m_root, whose initializer uses it.
    TestSupport::TempDir m_dir;
    std::string m_root = m_dir / "www";
    std::string m_data = Data(10000);
};

TEST_F(HttpTransportTest, FetchesPlainMd5AndSplitRangesAsTheLayoutMapsThem) {
    RangeServer server(m_root);
    ASSERT_GT(server.Port(), 0);
    TransportItem md5("m");
    md5.md5size = 1000;
    TransportItem split("s");
    split.md5size = 1000;
    split.splitsize = 2000;
    // Requests cover whole blocks, because a digest can only be checked over its full block. In
    // md5.bin, data 1500 to 2499 touches blocks 1 and 2, so the range runs from 1032 to 3 * 1032 -
    // 1 = 3095. In split.bin, data 1500 to 4499 touches blocks 1 to 4: the second half of piece 0,
    // all of piece 1 and block 4 in piece 2.
    struct Case {
        const char* path;
        const TransportItem* transport;
        std::int64_t dataSize, offset;
        std::uint32_t length;
        const char* expectedRequests;
    } cases[] = {
        {"/plain.bin", nullptr, 10000, 0, 100, "GET /plain.bin bytes=0-99 206 -\n"},
        {"/md5.bin", &md5, 3500, 1500, 1000, "GET /md5.bin bytes=1032-3095 206 -\n"},
        // The last block is shorter than the others.
        {"/md5.bin", &md5, 3500, 3100, 400, "GET /md5.bin bytes=3096-3627 206 -\n"},
        {"/split.bin", &split, 5000, 1500, 3000,
         "GET /split.bin.0 bytes=1032-2063 206 -\nGET /split.bin.1 bytes=0-2063 206 -\n"
         "GET /split.bin.2 bytes=0-1031 206 -\n"},
    };
    // Position in the server log where the current case begins; it moves on by the text each case
    // added, so earlier requests are not compared again.
    std::size_t logged = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.path) + " @" + std::to_string(c.offset));
        RangeSource source{server.Url(c.path), c.transport, 1};
        std::string got(c.length, '\0');
        const Fetched fetched = Fetch(source, &got, c.dataSize, c.offset);
        ASSERT_TRUE(fetched.ok) << fetched.error;
        EXPECT_EQ(got, m_data.substr(std::size_t(c.offset), c.length));
        const std::string expected = c.expectedRequests;
        const std::string log = server.LogFrom(logged, std::count(expected.begin(), expected.end(), '\n'));
        EXPECT_EQ(log, expected);
        logged += log.size();
    }
    // A cookie in the settings goes with every range request.
    Tarnwell::Streaming::SetTransportCookie("session", "abc");
    std::string got(10, '\0');
    const Fetched fetched = Fetch({server.Url("/plain.bin"), nullptr, 1}, &got, 10000, 0);
    // Done before the assert, because a fatal assert leaves the test at once and would skip it.
    Tarnwell::Streaming::SetTransportCookie("", "");
    ASSERT_TRUE(fetched.ok) << fetched.error;
    EXPECT_EQ(server.LogFrom(logged, 1), "GET /plain.bin bytes=0-9 206 session=abc\n");
}

TEST_F(HttpTransportTest, FailuresEndWithTheirMessageAfterEveryTry) {
    // A damaged digest in the second block.
    std::string bad = Md5Layout(m_data.substr(0, 3000), 1000);
    // Index 2063 is the last hex digit of the second block's digest. Choosing between 0 and 1 by
    // the present digit makes sure it really changes.
    bad[2 * 1032 - 1] = bad[2 * 1032 - 1] == '0' ? '1' : '0';
    WriteFile(m_root + "/bad.bin", bad);
    RangeServer server(m_root, {"--not-found", "/gone.bin", "--short", "/plain.bin:1"});
    ASSERT_GT(server.Port(), 0);
    TransportItem md5("m");
    md5.md5size = 1000;
    struct Case {
        const char* path;
        const TransportItem* transport;
        const char* message;
        int code;
    } cases[] = {
        {"/gone.bin", nullptr, "DownloadURL failed - File not found", 3},
        {"/plain.bin", nullptr, "Downloaded smaller than expected", 9},
        {"/bad.bin", &md5, "MD5 check failed", 9},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        const std::string url = server.Url(c.path);
        RangeSource source{url, c.transport, 3};
        std::string got(100, '\0');
        const std::size_t before = server.Log().size();
        // Offset 1000 lies in the second block, the one whose digest was damaged in bad.bin.
        const Fetched fetched = Fetch(source, &got, 3000, 1000);
        EXPECT_FALSE(fetched.ok);
        EXPECT_EQ(fetched.error, std::string(c.message) + " - " + url);
        // A 9 in the table means that only the message is compared for that case, not the code.
        if (c.code != 9) {
            EXPECT_EQ(fetched.code, c.code);
        }
        // Three tries have to leave three requests, also when the answer is "not found" or fails
        // its MD5 check.
        const std::string log = server.LogFrom(before, 3);
        EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 3) << log;
    }
}

TEST_F(HttpTransportTest, ATimeOutIsReportedAndTheNextTryWaitsLonger) {
    RangeServer server(m_root, {"--delay", "/plain.bin:700"});
    ASSERT_GT(server.Port(), 0);
    // 300 ms is too short, the doubled 600 ms too, the 1200 ms of the third try is enough.
    Tarnwell::Streaming::SetTransportTimeout(300);
    // Two tries wait 300 and 600 ms, both below the server's 700 ms delay, so this source has to
    // fail.
    RangeSource once{server.Url("/plain.bin"), nullptr, 2};
    std::string got(10, '\0');
    Fetched fetched = Fetch(once, &got, 10000, 0);
    EXPECT_FALSE(fetched.ok);
    EXPECT_EQ(fetched.error, "DownloadURL failed - Timed out - " + once.url);
    EXPECT_EQ(fetched.code, 2);
    RangeSource thrice{once.url, nullptr, 3};
    // Success here proves that the wait grows: a third try still limited to 300 or 600 ms would
    // time out again.
    fetched = Fetch(thrice, &got, 10000, 0);
    EXPECT_TRUE(fetched.ok) << fetched.error;
    EXPECT_EQ(got, m_data.substr(0, 10));
}

TEST(Md5Blocks, ChecksEveryBlockAndKeepsTheDataAlone) {
    const std::string data = Data(2500, 3);
    // The cases are three blocks with digests in both letter cases, a single short block, a good
    // block followed by one carrying the digest of other data, an empty body, and 32 digits with
    // no data before them. The last three must be refused.
    struct Case {
        std::string body;
        bool ok;
        std::string left;
    } cases[] = {
        {Md5Layout(data, 1000), true, data},
        {data.substr(0, 10) + Hex(data.substr(0, 10), true), true, data.substr(0, 10)},
        {Md5Layout(data, 1000).substr(0, 1032) + data.substr(1000, 1000) + Hex(Data(1000, 9), false), false, ""},
        {"", false, ""},
        {std::string(32, '0'), false, ""},
    };
    for (Case& c : cases) {
        // The verifier strips the digests in place, so it works on a copy.
        std::string body = c.body;
        EXPECT_EQ(VerifyMd5Blocks(&body, 1000), c.ok);
        // What remains in the body after a failed check is left open.
        if (c.ok) {
            EXPECT_EQ(body, c.left);
        }
    }
}

TEST(TransferStats, CountsReceivedBytesAndTakesTheRateFromTwoSamples) {
    auto& stats = Tarnwell::Streaming::TransferStats::Instance();
    // The instance is shared by the whole program, so earlier counts have to go first. Times are
    // passed in, which lets the test run without waiting.
    stats.ResetAt(1);
    EXPECT_EQ(stats.BytesPerSecond(), 0u);
    stats.AddReceivedAt(500, 1000);
    stats.AddReceivedAt(1500, 2000);
    stats.AddReceivedAt(40, 2050);  // within 100 ms: counted, not sampled
    // Adds no bytes, but its sample becomes the newest, the one left out, so the sample taken at
    // 2000 counts.
    stats.AddReceivedAt(0, 3000);
    EXPECT_EQ(stats.Received(), 2040u);
    // The newest sample is left out: 1500 bytes over 1000 ms.
    EXPECT_EQ(stats.BytesPerSecond(), 1000u);
    // Integer division first: 1999 bytes over 1000 ms is 1000, not 1999.
    stats.ResetAt(1);
    stats.AddReceivedAt(1, 1000);
    stats.AddReceivedAt(1999, 2000);
    stats.AddReceivedAt(0, 3000);
    EXPECT_EQ(stats.BytesPerSecond(), 1000u);
}

TEST(TransferStats, TheFirstSampleCountsFromTheStart) {
    // Taken before the object is made, so its own start may be a few milliseconds later. The
    // integer division absorbs that: 2000 / 990 is still 2, which gives 2000.
    const std::uint32_t before = Tarnwell::Time::GetTickMs();
    Tarnwell::Streaming::TransferStats stats;
    stats.AddReceivedAt(2000, before + 1000);
    EXPECT_EQ(stats.BytesPerSecond(), 2000u);  // 2000 bytes over the 1000 ms since it was made
}

TEST(TransferStats, ResetKeepsTheProgressCallback) {
    // Static, so the callback can count without capturing anything.
    static int calls = 0;
    auto& stats = Tarnwell::Streaming::TransferStats::Instance();
    Tarnwell::Streaming::TransferStats::SetStartDelay(false);
    stats.SetProgressCallback([](std::uint64_t, std::uint64_t, std::uint64_t, std::uint64_t) { ++calls; });
    // The reset comes after the callback is set; a count above zero further down shows that the
    // callback survived it.
    stats.Reset();
    stats.Start();
    stats.AddCounter0(5);
    EXPECT_GT(calls, 0);
    stats.Stop(true);
    // Read after Stop, so calls made by Stop itself do not matter; only later ones would fail the
    // test.
    const int before = calls;
    stats.AddCounter0(5);
    EXPECT_EQ(calls, before);
    // Both settings outlive this test, so they are put back for the ones that follow. The checks
    // above are not fatal, so these lines run even when one fails.
    stats.SetProgressCallback(nullptr);
    Tarnwell::Streaming::TransferStats::SetStartDelay(true);
}

}  // namespace
