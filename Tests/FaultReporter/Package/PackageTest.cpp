// The report package, its XML documents and the upload.
#include <sys/wait.h>

#include "FaultReporter/Package/HttpPost.h"
#include "FaultReporter/Package/Package.h"
#include "FaultReporter/Package/XmlText.h"
#include "FaultReporter/Report/Report.h"
#include "FaultReporter/ReporterTestSupport.h"

using namespace FaultReporter;

namespace {

// A tool's exit status on a file (the tool's output is dropped).
int Tool(const std::string& command) {
    // std::system gives a wait status, not an exit code. A shell ended by a signal has no exit
    // code and becomes -1, and a tool that is not installed gives the shell's 127, so neither can
    // pass for success.
    int status = std::system((command + " >/dev/null 2>&1").c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The whole archive is unpacked and the part is then read from the folder. A name such as
// [Content_Types].xml thus never reaches unzip, which would take the brackets for a pattern. The
// -o option keeps unzip from stopping to ask about overwriting, and the text is read before the
// folder goes at the return.
std::string Unzipped(const std::string& zip, const std::string& part) {
    TestSupport::TempDir out;
    Tool("unzip -o -q '" + zip + "' -d '" + out.Path() + "'");
    return TestSupport::ReadText(out / part);
}

std::string Document(const CReport& report) {
    // The inline buffer is far smaller than a document, so the builder has to grow the string it
    // is given.
    CStrT<64> doc;
    BuildReportDocument(report, doc);
    return doc.Std();
}

}  // namespace

TEST(XmlText, EscapesLineEndsAndBytesXmlDoesNotAllow) {
    // The values are std::string because one holds a zero byte. Each line end, whether \n, \r\n or
    // \r, becomes \r\n, and a tab stays. Every byte that cannot stand gives one question mark: the
    // lone \xc3 and \xff give one each, while the surrogate \xed\xa0\x80 and U+FFFE (\xef\xbf\xbe)
    // give three each.
    struct Case {
        std::string value, text;
    } cases[] = {
        {"A<B & \"c\" 'd' >", "A&lt;B &amp; &quot;c&quot; &#39;d&#39; &gt;"},
        {"a\nb\r\nc\rd", "a\r\nb\r\nc\r\nd"},
        {std::string("t\tx\x01y\x1f", 6) + std::string(1, '\0') + "z", "t\tx?y??z"},
        {"caf\xc3\xa9 \xe2\x82\xac", "caf\xc3\xa9 \xe2\x82\xac"},
        {"bad \xc3 \xff \xed\xa0\x80 \xef\xbf\xbe end", "bad ? ? ??? ??? end"},
    };
    for (const Case& c : cases) {
        CStrT<16> text;
        // Data and size are passed separately, so the zero byte is printed as a question mark and
        // does not end the text.
        PrintXMLText(text, c.value.data(), c.value.size());
        EXPECT_EQ(text.Std(), c.text) << c.value;
    }
    CStrT<16> element;
    // Elements are appended to what the string already holds. The extra text goes on a line of its
    // own after the value, but stands alone when the value is empty, with no blank line before it.
    PrintTextElement(element, "Summary", "A<B", "more");
    PrintTextElement(element, "Empty", "", "only extra");
    EXPECT_EQ(element.Std(), "<Summary>A&lt;B\r\nmore</Summary>\r\n<Empty>only extra</Empty>\r\n");
}

TEST(ReportDocument, TaggedPairsBecomeElementsAndTheOthersMetadata) {
    CReport report;
    report.AddKeyValuePair("Probix.Summary", "A<B");
    report.AddKeyValuePair("OS.Bits", "64");
    // A tagged pair whose rest is no XML name is left out altogether: neither this one nor the
    // bare "Probix." below appears as an element or among the metadata.
    report.AddKeyValuePair("Probix.9bad", "no XML name");
    report.AddKeyValuePair("Probix.", "no name at all");
    // One field gives two elements, EnteredBy and ReportedBy, as the report has no separate
    // reporter.
    report.SetFieldValue(EnteredBy, "ann");
    std::string doc = Document(report);
    EXPECT_EQ(doc,
              "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n"
              "<ReportedIssue xmlns=\"http://schemas.tarnwell.com/2004/07/Probix.Models\" "
              "xmlns:i=\"http://www.w3.org/2001/XMLSchema-instance\">\r\n\r\n"
              "<Summary>A&lt;B</Summary>\r\n\r\n"
              "<EnteredBy>ann</EnteredBy>\r\n\r\n"
              "<ReportedBy>ann</ReportedBy>\r\n\r\n"
              "<Metadata><NameValuePairs>\r\n"
              "\r\n\t<NameValuePair>\r\n\t\t<Name>OS.Bits</Name>\r\n\t\t<Value>64</Value>\r\n\t</NameValuePair>\r\n"
              "\r\n</NameValuePairs></Metadata>\r\n\r\n</ReportedIssue>\r\n");
}

TEST(ReportDocument, AStackDumpOfSeveralMebibytesStaysWellFormed) {
    ReporterTest::ReporterHome home;
    CReport report;
    std::string dump;
    while (dump.size() < (3u << 20)) dump += "0x00007f3a <frame> & \x01\xff\n";
    // The same dump goes in once as an element and once as metadata, so both ways of writing text
    // are tried at this size, with markup, a control byte and an invalid byte in every line.
    report.AddKeyValuePair("Probix.Comments", dump.c_str());
    report.AddKeyValuePair("Stack", dump.c_str());
    std::string doc = Document(report);
    // Two dumps of at least 3 MiB each, and escaping only ever lengthens them.
    EXPECT_GT(doc.size(), 6u << 20);
    ReporterTest::WriteFile(home / "doc.xml", doc);
    // The --huge option lifts the parser's own size limits, so that only the form of the document
    // decides.
    EXPECT_EQ(Tool("xmllint --noout --huge '" + home / "doc.xml" + "'"), 0);
}

TEST(Package, UniquifyPath) {
    // The number goes before the last dot of the file name, so "x.tar.gz" becomes "x.tar-100.gz".
    // A dot in a folder's name does not count, as "/a.b/file" shows. The digits are a minimum
    // width: 7 with two digits gives "07", but 100 is written in full.
    struct Case {
        const char *in, *out;
        unsigned counter, digits;
    } cases[] = {{"TarnwellError.zip", "TarnwellError-001.zip", 1, 3},
                 {"Crash.txt", "Crash-01.txt", 1, 2},
                 {"README", "README-12", 12, 2},
                 {"/a.b/file", "/a.b/file-07", 7, 2},
                 {"x.tar.gz", "x.tar-100.gz", 100, 2}};
    for (const Case& c : cases) {
        // The path is changed in place and may outgrow the inline buffer: "TarnwellError-001.zip"
        // has 21 characters.
        CStrT<16> text(c.in);
        UniquifyPath(text, c.counter, c.digits);
        EXPECT_STREQ(text.c_str(), c.out);
    }
}

TEST(Package, PartNamesRelationshipsAndContentTypes) {
    ReporterTest::ReporterHome home;
    mkdir((home / "one").c_str(), 0755);
    mkdir((home / "two").c_str(), 0755);
    // The names are picked to collide: two files called log.txt, and one that differs from the
    // report document's part name only in case.
    for (const char* name : {"one/log.txt", "two/log.txt", "ReportedIssue.XML", "README", "shot.PNG"})
        ReporterTest::WriteFile(home / name, std::string("content of ") + name);
    CReport report;
    report.AddKeyValuePair("Probix.Summary", "s");
    std::string path;
    {
        CProbixPackage package;
        ASSERT_TRUE(package.IsOpen());
        EXPECT_EQ(std::string(package.Path()), home / "tmp/TarnwellError.zip");
        CStrT<64> doc;
        BuildReportDocument(report, doc);
        // The report document is handed over as text in memory with its length; the attachments
        // below are given as a path to read from.
        EXPECT_TRUE(package.AddFile(CProbixPackage::kReportDocument, "ReportedIssue.xml", doc.c_str(), doc.Length()));
        // The order matters, as it settles who keeps the plain name and which relationship id each
        // part gets.
        for (const char* name : {"one/log.txt", "two/log.txt", "ReportedIssue.XML", "README", "shot.PNG"}) {
            std::string file = home / name;
            EXPECT_TRUE(
                package.AddFile(CProbixPackage::kAttachment, file.substr(file.rfind('/') + 1).c_str(), file.c_str()));
        }
        // A file that cannot be read adds nothing: the relationship ids below run from R1 to R6
        // without a gap.
        EXPECT_FALSE(package.AddFile(CProbixPackage::kAttachment, "missing.txt", (home / "missing.txt").c_str()));
        ASSERT_TRUE(package.Finalize(path));
    }
    ASSERT_EQ(access(path.c_str(), R_OK), 0);  // a finished package outlives its object
    EXPECT_EQ(Tool("unzip -t '" + path + "'"), 0);
    EXPECT_EQ(Unzipped(path, "log.txt"), "content of one/log.txt");
    EXPECT_EQ(Unzipped(path, "log-01.txt"), "content of two/log.txt");
    // Part names are compared without regard to case, so this file is renamed beside
    // ReportedIssue.xml but keeps its own spelling.
    EXPECT_EQ(Unzipped(path, "ReportedIssue-01.XML"), "content of ReportedIssue.XML");
    EXPECT_EQ(Unzipped(path, "README"), "content of README");
    EXPECT_EQ(Unzipped(path, "_rels/.rels"),
              "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n"
              "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">\r\n\r\n"
              "<Relationship Type=\"ReportedIssue\" Target=\"/ReportedIssue.xml\" Id=\"R1\" />\r\n"
              "<Relationship Type=\"Attachment\" Target=\"/log.txt\" Id=\"R2\" />\r\n"
              "<Relationship Type=\"Attachment\" Target=\"/log-01.txt\" Id=\"R3\" />\r\n"
              "<Relationship Type=\"Attachment\" Target=\"/ReportedIssue-01.XML\" Id=\"R4\" />\r\n"
              "<Relationship Type=\"Attachment\" Target=\"/README\" Id=\"R5\" />\r\n"
              "<Relationship Type=\"Attachment\" Target=\"/shot.PNG\" Id=\"R6\" />\r\n"
              "</Relationships>\r\n");
    // Each extension is declared once, lower-cased, in the order of first use:
    // ReportedIssue-01.XML falls under "xml" and shot.PNG gives "png". README has no extension to
    // declare, so it needs an Override for its own part name.
    EXPECT_EQ(
        Unzipped(path, "[Content_Types].xml"),
        "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n"
        "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">\r\n\r\n"
        "<Default Extension=\"xml\" ContentType=\"text/xml\" />\r\n"
        "<Default Extension=\"txt\" ContentType=\"text/plain\" />\r\n"
        "<Override PartName=\"/README\" ContentType=\"application/octet-stream\" />\r\n"
        "<Default Extension=\"png\" ContentType=\"image/png\" />\r\n"
        "<Default Extension=\"rels\" ContentType=\"application/vnd.openxmlformats-package.relationships+xml\" />\r\n"
        "</Types>\r\n");
    TestSupport::TempDir out;
    Tool("unzip -o -q '" + path + "' -d '" + out.Path() + "'");
    for (const char* part : {"ReportedIssue.xml", "_rels/.rels", "[Content_Types].xml"})
        EXPECT_EQ(Tool("xmllint --noout '" + out / part + "'"), 0) << part;
}

TEST(Package, AnUnfinishedPackageIsDeletedAndNoFolderMeansNoPackage) {
    ReporterTest::ReporterHome home;
    std::string path;
    {
        CProbixPackage package;
        path = package.Path();
        // The file is there as soon as the object is made, before any part is added.
        EXPECT_EQ(access(path.c_str(), F_OK), 0);
    }
    // Without Finalize the destructor removes the file.
    EXPECT_NE(access(path.c_str(), F_OK), 0);
    // No folder can be made below /proc, even by root, so the package has no place to be created
    // in.
    TestSupport::ScopedEnv tmp("TARNWELL_TMP_DIR", "/proc/no-such-folder");
    CProbixPackage package;
    EXPECT_FALSE(package.IsOpen());
    EXPECT_FALSE(package.Finalize(path));
}

TEST(Upload, TheBodyIsTheFormWithTheFileAndOnly2xxCountsAsSent) {
    ReporterTest::ReporterHome home;
    std::string file = home / "TarnwellError.zip";
    // The content holds a line end followed by two hyphens and a zero byte, which a sender that
    // treated it as text would cut or misread. The size less one drops only the literal's own
    // terminating zero.
    static const char kBytes[] = "PK\x03\x04 binary \r\n--not-a-boundary\0 end";
    std::string bytes(kBytes, sizeof kBytes - 1);
    ReporterTest::WriteFile(file, bytes);
    {
        ReporterTest::OneShotService service("HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok");
        EXPECT_TRUE(HttpPostFile(file.c_str(), service.Url("/submit/36").c_str()));
        std::string request = service.Request();
        EXPECT_EQ(request.compare(0, 18, "POST /submit/36 HT"), 0) << request;
        std::size_t at = request.find("boundary=_boundary_");
        ASSERT_NE(at, std::string::npos);
        // "boundary=" has 9 characters, so the value starts at + 9 and runs to the end of that
        // header line.
        std::string boundary = request.substr(at + 9, request.find("\r\n", at) - at - 9);
        std::string body = request.substr(request.find("\r\n\r\n") + 4);
        EXPECT_EQ(body, "--" + boundary + "\r\n" +
                            "Content-Disposition: form-data; name=\"file\"; filename=\"TarnwellError.zip\"\r\n"
                            "Content-Type: application/octet-stream\r\nContent-Transfer-Encoding: binary\r\n\r\n" +
                            bytes + "\r\n--" + boundary + "--\r\n");
        // The service never sends an interim 100 Continue, so a client that asked for one would be
        // left waiting before the body.
        EXPECT_EQ(request.find("Expect:"), std::string::npos);
        // "_boundary_" has 10 characters; the rest is a decimal number of seconds.
        std::uint64_t seconds = std::stoull(boundary.substr(10));
        // The count starts 978307200 seconds after the Unix epoch, and a minute's difference from
        // the clock is allowed.
        EXPECT_NEAR(static_cast<double>(seconds), static_cast<double>(std::time(nullptr) - 978307200), 60.0);
    }
    {
        ReporterTest::OneShotService service(
            "HTTP/1.1 500 Broken\r\nContent-Length: 4\r\nConnection: close\r\n\r\nfail");
        EXPECT_FALSE(HttpPostFile(file.c_str(), service.Url().c_str()));
        // A refused upload is not tried again.
        EXPECT_EQ(service.Count(), 1);
    }
    {
        ReporterTest::OneShotService service("");  // closes without an answer
        EXPECT_FALSE(HttpPostFile(file.c_str(), service.Url().c_str()));
    }
    // An unclosed address bracket, a scheme other than HTTP and a missing file each give false
    // without any service being started.
    EXPECT_FALSE(HttpPostFile(file.c_str(), "http://[::1"));
    EXPECT_FALSE(HttpPostFile(file.c_str(), "ftp://127.0.0.1/submit"));
    EXPECT_FALSE(HttpPostFile((home / "missing.zip").c_str(), "http://127.0.0.1:9/"));
}

TEST(Upload, OnlyA2xxStatusCountsAsSent) {
    ReporterTest::ReporterHome home;
    std::string file = home / "TarnwellError.zip";
    ReporterTest::WriteFile(file, "PK");
    // 299 and 300 stand on the two sides of the upper limit.
    const struct {
        const char* status;
        bool sent;
    } cases[] = {{"200 OK", true},     {"299 Whatever", true},   {"300 Multiple Choices", false},
                 {"302 Found", false}, {"404 Not Found", false}, {"500 Broken", false}};
    for (const auto& c : cases) {
        ReporterTest::OneShotService service(
            std::string("HTTP/1.1 ") + c.status +
            "\r\nLocation: /elsewhere\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
        EXPECT_EQ(HttpPostFile(file.c_str(), service.Url().c_str()), c.sent) << c.status;
        // The Location header leads back to the same service, so a followed redirect would make
        // the count 2. The service counts before it answers, so the number is settled when the
        // call returns.
        EXPECT_EQ(service.Count(), 1) << c.status;
    }
}

TEST(Upload, TheReportGoesToItsUrlOrTheServiceWithTheProjectId) {
    TestSupport::ScopedEnv url("TARNWELL_REPORT_SERVICE_URL", "http://127.0.0.1:3724/submit");
    // The settings are kept once read, so the changed environment only shows after a reload.
    ReloadSettings();
    CReport report;
    EXPECT_EQ(ReportUrl(report), "http://127.0.0.1:3724/submit");
    // The project id becomes the last segment of the service's path.
    report.SetFieldValue(ProjectId, "36");
    EXPECT_EQ(ReportUrl(report), "http://127.0.0.1:3724/submit/36");
    // The report's own URL is used as it is, without the project id that is still set.
    report.SetHttpUrl("http://127.0.0.1:1/other");
    EXPECT_EQ(ReportUrl(report), "http://127.0.0.1:1/other");
    ReloadSettings();
}

TEST(Upload, PostProbixReportPackageSendsTheWholePackage) {
    ReporterTest::ReporterHome home;
    ReporterTest::WriteFile(home / "Crash.txt", "<Probix.Summary> s\n");
    CReport report;
    report.AddAttachment((home / "Crash.txt").c_str(), true);
    report.AddKeyValuePair("Probix.Summary", "s");
    // An answer without a body is enough, since only the status counts.
    ReporterTest::OneShotService service("HTTP/1.1 204 No Content\r\nConnection: close\r\n\r\n");
    report.SetHttpUrl(service.Url().c_str());
    EXPECT_TRUE(PostProbixReportPackage(report));
    std::string request = service.Request();
    // The package stays in the temporary folder after the upload, so its bytes can be looked for
    // in the request.
    std::string zip = TestSupport::ReadText(home / "tmp/TarnwellError.zip");
    EXPECT_NE(request.find(zip), std::string::npos);
}
