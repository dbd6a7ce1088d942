/*
 * Loads XML through a parser subclass that records each callback, then checks the returned status,
 * the error text and the recorded data. Documents come from loose files, from archives and from
 * memory, and the same faults must read alike whichever way they came. Fixture tests put their
 * files in the home folder and load them through a Recorder. A Recorder only adds to its counters
 * and strings, so a test that loads twice with one object sees both loads summed.
 */
#include <gtest/gtest.h>

#include <expat.h>

#include <unistd.h>
#include <cstring>
#include <string>
#include <vector>

#include "Agent/Installer/InstallerTestSupport.h"
#include "Agent/Installer/Script/XMLParser.h"
#include "Agent/Installer/State/InstallerState.h"
#include "Agent/Installer/Tables/InstallerObjects.h"
#include "Agent/Installer/Tables/InstallerStrings.h"
#include "Packages/Kivra/KvrrefFixture.h"

using namespace Agent::Installer;

namespace {

// Records what expat handed over; one element name may be made to warn.
class Recorder : public XMLParser {
public:
    InstallerStatus StartDocument() override {
        // A count of zero after a load tells that it stopped before parsing began, which is how
        // the refused and missing documents are checked.
        ++starts;
        return InstallerStatus();
    }
    InstallerStatus StartElement(const char* name, const char** attributes) override {
        elements.push_back(name);
        // Expat passes names and values alternately with a null after the last value, so steps of
        // two land exactly on the terminator. The element w in the handler test gives "a=1;b=&;",
        // with the entity already decoded.
        for (const char** a = attributes; *a; a += 2) attrs += std::string(a[0]) + "=" + a[1] + ";";
        // An element name is never empty, so an unset warnOn or failOn matches nothing. The name
        // is recorded before the status is chosen, so warned and failed elements still count.
        if (warnOn == name) return InstallerStatus::Warning("warned");
        if (failOn == name) return InstallerStatus::Error("failed");
        return InstallerStatus();
    }
    InstallerStatus CharacterData(const char* t, int n) override {
        // Expat's text has no terminating null and may come in several pieces, so it is appended
        // by length.
        text.append(t, static_cast<std::size_t>(n));
        return InstallerStatus();
    }
    InstallerStatus EndElement(const char*) override { return InstallerStatus(); }
    InstallerStatus EndDocument() override {
        ++ends;
        return InstallerStatus();
    }

    int starts = 0, ends = 0;
    std::vector<std::string> elements;
    std::string attrs, text, warnOn, failOn;
};

// A document of exactly `size` bytes whose text is all 'x'.
std::string DocumentOf(std::size_t size) {
    // The two tags take 3 + 4 = 7 bytes. A size below 7 would wrap the unsigned subtraction and
    // ask for a huge string.
    const std::string open = "<r>", close = "</r>";
    return open + std::string(size - open.size() - close.size(), 'x') + close;
}

// Shared by the file and archive loads, which both report from InternalLoad. The memory load has
// no path to quote and builds its own text.
std::string ExpatFileError(XML_Error code, unsigned line, const std::string& path) {
    return MakeFormattedString("Expat: %s at line %u of \"%s\". <ContactTechSupport> (XMLParser::InternalLoad)",
                               XML_ErrorString(code), line, path.c_str());
}

class XMLParserTest : public InstallerTest::CleanInstaller {
protected:
    std::string Write(const std::string& name, const std::string& text) {
        // The path is returned so that a test can both load it and quote it in the expected
        // message.
        std::string path = m_home.Dir() / name;
        InstallerTest::WriteText(path, text);
        return path;
    }
};

TEST_F(XMLParserTest, ChunkEdgeSizesParseWhole) {
    // 131072 is 128 KiB. The sizes lie one byte below, on and one byte above it, and 300000 is two
    // such lengths plus 37856 bytes.
    for (std::size_t size : {std::size_t(131071), std::size_t(131072), std::size_t(131073), std::size_t(300000)}) {
        Recorder r;
        std::string path = Write("doc.xml", DocumentOf(size));
        InstallerStatus s = r.LoadFromFile(path.c_str());
        EXPECT_EQ(s.Code(), kSuccess) << size << " " << s.Message();
        // Everything but the 7 bytes of tags must arrive, so 131071 gives 131064 characters. A
        // piece lost or read twice would change the count.
        EXPECT_EQ(r.text.size(), size - 7) << size;
        EXPECT_EQ(r.starts, 1);
        EXPECT_EQ(r.ends, 1);
    }
}

TEST_F(XMLParserTest, EmptyFileIsExpatsNoElementError) {
    Recorder r;
    std::string path = Write("empty.xml", "");
    InstallerStatus s = r.LoadFromFile(path.c_str());
    EXPECT_EQ(s.Code(), kError);
    EXPECT_EQ(s.DetailCode(), kDetailGeneral);
    // Expat counts lines from 1, even when there was no input at all.
    EXPECT_EQ(s.Message(), ExpatFileError(XML_ERROR_NO_ELEMENTS, 1, path));
    // A failed parse never reaches EndDocument.
    EXPECT_EQ(r.ends, 0);
}

TEST_F(XMLParserTest, SyntaxErrorNamesItsLineInFileArchiveAndMemory) {
    const std::string doc = "<r>\n<a/>\n<b>\n</r>\n";  // mismatched tag on line 4
    std::string path = Write("bad.xml", doc);
    Recorder fromFile;
    EXPECT_EQ(fromFile.LoadFromFile(path.c_str()).Message(), ExpatFileError(XML_ERROR_TAG_MISMATCH, 4, path));

    std::string archive = m_home.Dir() / "data.kvr";
    // The tool takes "disk path=name in archive", and the stored name uses a backslash.
    ASSERT_TRUE(KvrrefFixture::Tool("create '" + archive + "' '" + path + "=Folder\\bad.xml'"));
    HKArchive handle = 0;
    ASSERT_TRUE(KFileOpenArchive(archive.c_str(), 0, 0, &handle));
    Recorder fromArchive;
    // The name is asked for with a backslash but quoted in the error with a forward slash.
    EXPECT_EQ(fromArchive.LoadFromArchive(handle, "Folder\\bad.xml").Message(),
              ExpatFileError(XML_ERROR_TAG_MISMATCH, 4, "Folder/bad.xml"));
    Recorder missing;
    // A name the archive lacks is an open error, with a different detail code from a parse error,
    // and no callback runs.
    InstallerStatus absent = missing.LoadFromArchive(handle, "nope.xml");
    EXPECT_EQ(absent.Code(), kError);
    EXPECT_EQ(absent.DetailCode(), kDetailOpen);
    EXPECT_EQ(missing.starts, 0);
    EXPECT_TRUE(KFileCloseArchive(handle));

    Recorder fromMemory;
    InstallerStatus mem = fromMemory.LoadXMLFromMemory(doc.data(), static_cast<int>(doc.size()));
    EXPECT_EQ(mem.Message(),
              MakeFormattedString("Expat: %s at line %u. <ContactTechSupport> (XMLParser::LoadXMLFromMemory)",
                                  XML_ErrorString(XML_ERROR_TAG_MISMATCH), 4u));
}

TEST_F(XMLParserTest, HandlerStatusesAreKeptAcrossLoads) {
    const std::string doc = "<r><w a=\"1\" b=\"&amp;\"/><ok/></r>";
    Recorder r;
    r.warnOn = "w";
    EXPECT_EQ(r.LoadXMLFromMemory(doc.data(), static_cast<int>(doc.size())).Code(), kWarning);
    EXPECT_EQ(r.attrs, "a=1;b=&;");
    r.warnOn.clear();
    // The second load of the same reader still reports the first one's worst,
    // and the handlers are set again after the reset.
    EXPECT_EQ(r.LoadXMLFromMemory(doc.data(), static_cast<int>(doc.size())).Code(), kWarning);
    // Each load delivers r, w and ok, so two loads give 2 * 3 = 6 names.
    EXPECT_EQ(r.elements.size(), 6u);
    Recorder failing;
    failing.failOn = "w";
    EXPECT_EQ(failing.LoadXMLFromMemory(doc.data(), static_cast<int>(doc.size())).Code(), kError);
    EXPECT_EQ(failing.elements.size(), 3u);  // parsing went on to the end
}

TEST_F(XMLParserTest, OversizedDocumentIsRefusedUnread) {
    std::string path = Write("huge.xml", "<r>");
    // Extending the file with truncate puts it one byte over the limit without writing that much
    // data.
    ASSERT_EQ(::truncate(path.c_str(), XMLParser::kMaxDocumentSize + 1), 0);
    Recorder r;
    InstallerStatus s = r.LoadFromFile(path.c_str());
    EXPECT_EQ(s.Code(), kError);
    EXPECT_EQ(s.Message(), "<File" + path + "IsTooLarge> (XMLParser::InternalLoad)");
    EXPECT_EQ(r.starts, 0);
}

TEST_F(XMLParserTest, MissingFileGivesTheOpenError) {
    Recorder r;
    // The backslash is deliberate: the error must show the path as "/sub/none.xml".
    std::string path = m_home.Dir() / "sub\\none.xml";
    InstallerStatus s = r.LoadFromFile(path.c_str());
    EXPECT_EQ(s.Code(), kError);
    EXPECT_EQ(s.DetailCode(), kDetailOpen);
    EXPECT_NE(s.Message().find(m_home.Dir().Path() + "/sub/none.xml"), std::string::npos);
    EXPECT_EQ(r.starts, 0);
}

TEST_F(XMLParserTest, InstallerFilesFromTheMediaFoldersOrOptional) {
    std::string file = Write("Localization.xml", "<localization>A 1</localization>");
    std::string archive = m_home.Dir() / "inst.kvr";
    // Stored below InstallCD\ALL, while the loads ask for the bare name, so the loader has to
    // supply the folder.
    ASSERT_TRUE(KvrrefFixture::Tool("create '" + archive + "' '" + file + "=InstallCD\\ALL\\Localization.xml'"));
    HKArchive handle = 0;
    ASSERT_TRUE(KFileOpenArchive(archive.c_str(), 0, 0, &handle));
    Recorder found;
    EXPECT_EQ(found.LoadInstallerFile(handle, "Localization.xml", 0).Code(), kSuccess);
    EXPECT_EQ(found.text, "A 1");
    Recorder optional;
    // With a last argument of 1, an absent file is a success without callbacks. With 0, the same
    // absence is an error.
    EXPECT_EQ(optional.LoadInstallerFile(handle, "PageVisuals.xml", 1).Code(), kSuccess);
    EXPECT_EQ(optional.starts, 0);
    Recorder required;
    EXPECT_EQ(required.LoadInstallerFile(handle, "PageVisuals.xml", 0).Code(), kError);
    // The loose file beside the bundle wins when the override is on.
    GetInstallerState().localOverride = true;
    GetInstallerState().bundleDirectory = m_home.Dir().Path() + "/bundle/";
    // mkdir makes one level at a time, so parents come first. The folders mirror the layout inside
    // the archive.
    ASSERT_EQ(::mkdir((m_home.Dir() / "bundle/").c_str(), 0755), 0);
    ASSERT_EQ(::mkdir((m_home.Dir() / "bundle/InstallCD").c_str(), 0755), 0);
    ASSERT_EQ(::mkdir((m_home.Dir() / "bundle/InstallCD/ALL").c_str(), 0755), 0);
    // The text differs from the archive's "A 1", and that archive is still open, so "B 2" can only
    // come from the loose file.
    Write("bundle/InstallCD/ALL/Localization.xml", "<localization>B 2</localization>");
    Recorder local;
    EXPECT_EQ(local.LoadInstallerFile(handle, "Localization.xml", 0).Code(), kSuccess);
    EXPECT_EQ(local.text, "B 2");
    EXPECT_TRUE(KFileCloseArchive(handle));
}

}  // namespace
