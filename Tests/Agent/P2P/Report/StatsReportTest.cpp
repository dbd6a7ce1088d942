// The statistics report: its text, its encryption (decrypted again with
// openssl and the test key) and its signed upload to a storage stand-in on
// 127.0.0.1 that checks the signature itself.
#include "Agent/P2P/Report/StatsReport.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <dirent.h>
#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "Support/ScriptServer.h"
#include "Support/TestSupport.h"

namespace BT = Shared::BitTorrent;

namespace {

const std::string kFixtures = std::string(TARNWELL_FIXTURES) + "/Report/";
const char* const kKeyId = "AKIAIOSFODNN7EXAMPLE";
const char* const kSecret = "wJalrXUtnFEMI/K7MDENG/bPxRfiCYEXAMPLEKEY";

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

void WriteFile(const std::string& path, const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; }

int Shell(const std::string& command) { return std::system(command.c_str()); }

BT::ReportCredentials TestCredentials(const char* secret = kSecret) {
    BT::ReportCredentials credentials;
    credentials.accessKeyId = kKeyId;
    credentials.secretKey = secret;
    credentials.publicKeyPem = ReadFile(kFixtures + "report-test-pub.pem");
    return credentials;
}

// Decrypts a body block by block with openssl and the test key.
std::string Decrypt(const TestSupport::TempDir& temp, const std::string& body) {
    std::string text;
    for (size_t at = 0; at < body.size(); at += BT::ReportEncryptor::kBlockSize) {
        WriteFile(temp / "block", body.substr(at, BT::ReportEncryptor::kBlockSize));
        if (Shell("openssl pkeyutl -decrypt -inkey " + kFixtures +
                  "report-test-key.pem -pkeyopt rsa_padding_mode:oaep "
                  "-pkeyopt rsa_oaep_md:sha1 -in " +
                  temp / "block" + " -out " + temp / "plain") != 0)
            return "(decryption failed)";
        text += ReadFile(temp / "plain");
    }
    return text;
}

std::vector<std::string> Lines(const std::string& path) {
    std::vector<std::string> lines;
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

std::vector<std::string> Files(const std::string& folder) {
    std::vector<std::string> names;
    if (DIR* dir = opendir(folder.c_str())) {
        while (dirent* entry = readdir(dir))
            if (entry->d_name[0] != '.') names.push_back(entry->d_name);
        closedir(dir);
    }
    return names;
}

// Counts the completions of the uploads and waits for them.
struct Completions {
    BT::UploadDone Callback() {
        return [this] {
            std::lock_guard<std::mutex> guard(lock);
            ++count;
            wake.notify_all();
        };
    }
    bool WaitFor(int wanted) {
        std::unique_lock<std::mutex> guard(lock);
        return wake.wait_for(guard, std::chrono::seconds(20), [&] { return count >= wanted; });
    }
    std::mutex lock;
    std::condition_variable wake;
    int count = 0;
};

struct Storage {
    explicit Storage(const TestSupport::TempDir& temp)
        : dir(temp / "objects"),
          every(temp / "every"),
          log(temp / "storage.log"),
          server("Tests/Tools/storagestub.py",
                 {"--dir", (mkdir(dir.c_str(), 0700), dir), "--every", (mkdir(every.c_str(), 0700), every), "--log",
                  log, "--key-id", kKeyId, "--secret", kSecret}) {}
    std::string Host() const { return "127.0.0.1:" + std::to_string(server.Port()); }
    // Every report that arrived, decrypted, in the order they arrived: the
    // uploads of one second share a name, so the objects alone may hide one.
    std::vector<std::string> Reports(const TestSupport::TempDir& temp) const {
        std::vector<std::string> reports;
        for (int n = 1;; ++n) {
            const std::string path = every + "/" + std::to_string(n);
            if (access(path.c_str(), F_OK) != 0) return reports;
            reports.push_back(Decrypt(temp, ReadFile(path)));
        }
    }
    std::string dir, every, log;
    TestSupport::ScriptServer server;
};

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

int Count(const std::string& text, const std::string& part) {
    int count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
    return count;
}

BT::SessionFacts Facts() {
    BT::SessionFacts facts;
    facts.externalIp = "203.0.113.7";
    facts.fingerprintHex = std::string(40, 'a');
    facts.settings = {{"enable_outgoing_tcp", "1"}, {"user_agent", "Tarnwell/1"}};
    return facts;
}

const std::string kHash = "0123456789abcdef0123456789abcdef01234567";

TEST(ReportText, EncodingsAndEscapes) {
    const std::string foobar = "foobar";
    const auto* bytes = reinterpret_cast<const uint8_t*>(foobar.data());
    struct Case {
        size_t length;
        const char* base32;
        const char* base64;
    } cases[] = {{0, "", ""}, {1, "MY======", "Zg=="}, {3, "MZXW6===", "Zm9v"}, {6, "MZXW6YTBOI======", "Zm9vYmFy"}};
    for (const Case& c : cases) {
        EXPECT_EQ(BT::Base32(bytes, c.length), c.base32) << c.length;
        EXPECT_EQ(BT::Base64(bytes, c.length), c.base64) << c.length;
    }
    EXPECT_EQ(BT::StatsReport::Escape("a\t\xE9<>&\"'z\x7F"), "a&#9;&#233;&lt;&gt;&amp;&quot;&apos;z\x7F");
    EXPECT_EQ(BT::StatsReport::TimeStamp(784111777), "19941106T084937");
    EXPECT_EQ(BT::HttpDate(784111777), "Sun, 06 Nov 1994 08:49:37 GMT");
    const std::string name = BT::StatsReport::ObjectName("19941106T084937", kHash, "1.2.3.4", "10.0.0.1", "/Agent");
    EXPECT_EQ(name.rfind("19941106T084937-" + kHash + "-", 0), 0u);
    EXPECT_EQ(name.size(), 15 + 1 + 40 + 1 + 32u);
    EXPECT_EQ(name.substr(name.size() - 6), "======");
    // The last part names the machine: Base32 of the MD5 of the external
    // address, the internal one and the process, as Python's own modules
    // compute it.
    const std::string machine = TestSupport::CommandOutput(
        "python3 -c 'import base64, hashlib; "
        "print(base64.b32encode(hashlib.md5(b\"1.2.3.4\" b\"10.0.0.1\" b\"/Agent\").digest()).decode(), end=\"\")'");
    EXPECT_EQ(name.substr(name.size() - 32), machine);
}

TEST(ReportText, EncryptsInPiecesThatOpensslDecrypts) {
    TestSupport::TempDir temp;
    auto encryptor = BT::ReportEncryptor::FromPem(TestCredentials().publicKeyPem);
    ASSERT_TRUE(encryptor);
    for (size_t length : {size_t(0), size_t(1), size_t(342), size_t(343), size_t(1000)}) {
        std::string text;
        for (size_t i = 0; i < length; ++i) text.push_back(static_cast<char>('a' + i % 26));
        std::string body;
        ASSERT_TRUE(encryptor->Encrypt(text, body));
        EXPECT_EQ(body.size(), 384 * ((length + 341) / 342)) << length;
        EXPECT_EQ(Decrypt(temp, body), text) << length;
    }
    EXPECT_FALSE(BT::ReportEncryptor::FromPem("not a key"));
}

TEST(ReportText, CredentialsFileMustBePrivateAndComplete) {
    TestSupport::TempDir temp;
    const std::string path = temp / "storage.conf";
    WriteFile(path, std::string("access_key_id = ") + kKeyId + "\nsecret_access_key=" + kSecret +
                        "\npublic_key_file=" + kFixtures + "report-test-pub.pem\n");
    BT::ReportCredentials credentials;
    std::string reason;
    chmod(path.c_str(), 0644);
    EXPECT_FALSE(BT::ReadReportCredentials(path, credentials, reason));
    EXPECT_EQ(reason.find(kSecret), std::string::npos);
    chmod(path.c_str(), 0600);
    ASSERT_TRUE(BT::ReadReportCredentials(path, credentials, reason)) << reason;
    EXPECT_EQ(credentials.accessKeyId, kKeyId);
    EXPECT_EQ(credentials.secretKey, kSecret);
    EXPECT_TRUE(BT::ReportEncryptor::FromPem(credentials.publicKeyPem));
    WriteFile(path, "access_key_id=x\n");
    BT::ReportCredentials partial;
    EXPECT_FALSE(BT::ReadReportCredentials(path, partial, reason));
    EXPECT_FALSE(BT::ReadReportCredentials(temp / "missing", partial, reason));
}

class ReportUploadTest : public ::testing::Test {
protected:
    BT::StatsReportSettings Settings(const Storage& storage) {
        BT::StatsReportSettings settings;
        settings.host = storage.Host();
        settings.bucket = "reports";
        settings.osVersion = "OSX";
        settings.process = "/opt/Agent";
        settings.build = "1.2.3.4";
        settings.submissionInterval = 3;
        return settings;
    }
    BT::ReportLog Log() {
        return [this](const std::string& line) {
            std::lock_guard<std::mutex> guard(logLock);
            logged.push_back(line);
        };
    }
    TestSupport::TempDir temp;
    std::mutex logLock;
    std::vector<std::string> logged;
};

TEST_F(ReportUploadTest, TicksSampleAndSubmitOnTheirIntervals) {
    Storage storage(temp);
    ASSERT_GT(storage.server.Port(), 0);
    int64_t clockUs = 5000000;
    BT::StatsReportSettings settings = Settings(storage);
    settings.statsInterval = 0;  // taken as 1
    settings.submissionInterval = 0;
    BT::TransferSample sample;
    {
        BT::StatsReport zero(settings, std::make_unique<BT::ReportUploader>(TestCredentials(), Log()), &Facts,
                             [&] { return clockUs; });
        zero.StartReport("10.0.0.1", kHash);
        sample.totalDownloaded = 5000;
        zero.OnTick([&] { return sample; });
        // A sample at the same instant as the previous one writes rates 0.
        sample.totalDownloaded = 9000;
        zero.OnTick([&] { return sample; });
    }  // the uploader waits for its uploads
    // Each tick sampled and then uploaded its report.
    const std::vector<std::string> zeroReports = storage.Reports(temp);
    ASSERT_EQ(zeroReports.size(), 2u);
    for (const char* line : {">1000,0,5000,0,0,0,0,</stats>", ">0,0,9000,0,0,0,0,</stats>"})
        EXPECT_EQ(std::count_if(
                      zeroReports.begin(), zeroReports.end(),
                      [&](const std::string& xml) { return Has(xml, line) && Has(xml, "<reason>interval</reason>"); }),
                  1)
            << line << "\n"
            << zeroReports[0] << zeroReports[1];

    settings.statsInterval = 20;
    settings.submissionInterval = 360;
    BT::StatsReport report(settings, std::make_unique<BT::ReportUploader>(TestCredentials(), Log()), &Facts,
                           [&] { return clockUs; });
    report.OnTick([&] { return sample; });  // no report open: nothing counts, so the samples below stay at 0, 20, 40
    report.StartReport("10.0.0.1", kHash);
    int samples = 0;
    for (int tick = 0; tick < 41; ++tick) {
        clockUs += 1000000;
        report.OnTick([&] {
            ++samples;
            sample.totalDownloaded += 1000;
            BT::WebSeedSample seed;
            seed.address = "http://cdn.example/";
            seed.rate = 7;
            sample.webSeeds = {seed};
            return sample;
        });
    }
    EXPECT_EQ(samples, 3);  // ticks 0, 20 and 40
    report.LogError("bad\tpiece <7>");
    report.LogMessage("not written: flag 16 is off");
    Completions done;
    report.Submit("shutdown", done.Callback(), false);
    ASSERT_TRUE(done.WaitFor(1));
    const std::vector<std::string> reports = storage.Reports(temp);
    ASSERT_EQ(reports.size(), 3u) << "no interval upload within 41 ticks";
    const std::string& text = reports[2];
    EXPECT_NE(text.find("<stats timestamp=\""), std::string::npos);
    EXPECT_NE(text.find(">50,0,12000,0,0,0,0,</stats>"), std::string::npos) << text;
    EXPECT_NE(text.find("<cdn_stats address=\"http://cdn.example/\" timestamp=\""), std::string::npos);
    EXPECT_NE(text.find(">7,0,0,0,0,0,</cdn_stats>"), std::string::npos);
    EXPECT_NE(text.find("<session_settings>\r\n<enable_outgoing_tcp>1</enable_outgoing_tcp>\r\n"), std::string::npos);
    EXPECT_NE(text.find("<error timestamp=\""), std::string::npos);
    EXPECT_NE(text.find(">bad&#9;piece &lt;7&gt;</error>\r\n"), std::string::npos);
    EXPECT_EQ(text.find("<message"), std::string::npos);
}

TEST_F(ReportUploadTest, ShutdownReportArrivesSignedAndDecryptsToXml) {
    Storage storage(temp);
    ASSERT_GT(storage.server.Port(), 0);
    BT::StatsReport report(Settings(storage), std::make_unique<BT::ReportUploader>(TestCredentials(), Log()), &Facts);
    report.StartReport("10.0.0.1", kHash);
    report.LogError("disk & <full>");
    Completions done;
    // A tick whose sample is taken while the report closes writes nothing
    // after the report's end.
    report.OnTick([&] {
        report.Submit("shutdown", done.Callback(), false);
        return BT::TransferSample();
    });
    ASSERT_TRUE(done.WaitFor(1));
    // The report stays closed: nothing is open to upload, so this fires at once.
    report.Submit("shutdown", done.Callback(), false);
    EXPECT_EQ(done.count, 2);

    const std::vector<std::string> requests = Lines(storage.log);
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].rfind("200 /", 0), 0u) << requests[0];
    EXPECT_NE(requests[0].find(" reports." + storage.Host() + " AWS " + kKeyId + ":"), std::string::npos);
    const std::vector<std::string> objects = Files(storage.dir);
    ASSERT_EQ(objects.size(), 1u);
    EXPECT_EQ(objects[0].find("-" + kHash + "-"), 15u) << objects[0];
    EXPECT_EQ(objects[0].substr(objects[0].size() - 6), "======");
    const std::string body = ReadFile(storage.dir + "/" + objects[0]);
    EXPECT_EQ(body.size() % 384, 0u);
    const std::string xml = Decrypt(temp, body);
    WriteFile(temp / "report.xml", xml);
    EXPECT_EQ(Shell("xmllint --noout " + temp / "report.xml"), 0) << xml;
    // Each field where the report's reader looks for it.
    const std::pair<const char*, std::string> fields[] = {
        {"/report/header/internal_ip", "10.0.0.1"}, {"/report/header/external_ip", "203.0.113.7"},
        {"/report/header/torrent_hash", kHash},     {"/report/header/fingerprint", std::string(40, 'a')},
        {"/report/footer/reason", "shutdown"},      {"/report/footer/external_ip", "203.0.113.7"},
        {"/report/error", "disk & <full>"},
    };
    for (const auto& field : fields)
        EXPECT_EQ(TestSupport::CommandOutput("xmllint --xpath 'string(" + std::string(field.first) + ")' " +
                                             temp / "report.xml"),
                  field.second + "\n")
            << field.first;
    EXPECT_NE(xml.find("<reason>shutdown</reason>"), std::string::npos);
    EXPECT_EQ(xml.find("<stats"), std::string::npos) << "the sample taken while it closed";
    EXPECT_NE(xml.find("<torrent_hash>" + kHash + "</torrent_hash>"), std::string::npos);
    EXPECT_NE(xml.find("disk &amp; &lt;full&gt;"), std::string::npos);
    EXPECT_TRUE(logged.empty());
}

TEST_F(ReportUploadTest, WrongSignatureIsRefusedLoggedAndStillCompletes) {
    Storage storage(temp);
    ASSERT_GT(storage.server.Port(), 0);
    BT::StatsReport report(Settings(storage),
                           std::make_unique<BT::ReportUploader>(TestCredentials("not-the-secret"), Log()), &Facts);
    report.StartReport("10.0.0.1", kHash);
    Completions done;
    report.Submit("shutdown", done.Callback(), false);
    ASSERT_TRUE(done.WaitFor(1));
    EXPECT_EQ(done.count, 1);
    EXPECT_TRUE(Files(storage.dir).empty());
    ASSERT_EQ(Lines(storage.log).size(), 1u);
    EXPECT_EQ(Lines(storage.log)[0].rfind("403 ", 0), 0u);
    std::lock_guard<std::mutex> guard(logLock);
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_EQ(logged[0], "Statistics logging error: SignatureDoesNotMatch");
    for (const std::string& line : logged) EXPECT_EQ(line.find("not-the-secret"), std::string::npos);
}

TEST_F(ReportUploadTest, IntervalUploadsReopenAndAClosedPortStillCompletes) {
    Storage storage(temp);
    ASSERT_GT(storage.server.Port(), 0);
    {
        BT::StatsReport report(Settings(storage), std::make_unique<BT::ReportUploader>(TestCredentials(), Log()),
                               &Facts);
        report.StartReport("10.0.0.1", kHash);
        for (int tick = 0; tick < 3; ++tick) report.OnTick(BT::StatsReport::SampleSource());
        report.Submit("shutdown", BT::UploadDone(), false);
    }  // the uploader waits for its uploads
    ASSERT_EQ(Lines(storage.log).size(), 2u);
    // A new report opened at once: the shutdown closes it, a whole report of
    // its own beside the interval one.
    const std::vector<std::string> reports = storage.Reports(temp);
    ASSERT_EQ(reports.size(), 2u);
    for (const char* reason : {"<reason>interval</reason>", "<reason>shutdown</reason>"})
        EXPECT_EQ(std::count_if(reports.begin(), reports.end(),
                                [&](const std::string& xml) {
                                    return Has(xml, reason) && Count(xml, "<header") == 1 && Count(xml, "<footer") == 1;
                                }),
                  1)
            << reason;

    BT::StatsReportSettings closed = Settings(storage);
    closed.host = "127.0.0.1:1";
    BT::StatsReport report(closed, std::make_unique<BT::ReportUploader>(TestCredentials(), Log()), &Facts);
    report.StartReport("10.0.0.1", kHash);
    Completions done;
    report.Submit("shutdown", done.Callback(), false);
    ASSERT_TRUE(done.WaitFor(1));
    std::lock_guard<std::mutex> guard(logLock);
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_EQ(logged[0].rfind("Statistics logging error: ", 0), 0u);
}

}  // namespace
