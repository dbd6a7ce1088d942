/*
 * Packs a report and its attachments into a zip in the temporary folder and uploads it.
 * PostProbixReportPackage sets the order: the report document first, then the attachments, then
 * Finalize, and only then the upload, which needs a closed zip. As parts are added, the package
 * notes a relationship and a content type for them, and Finalize writes these notes out as the
 * last two parts. Until Finalize succeeds the package owns the file, and its destructor deletes
 * it.
 */
#include "FaultReporter/Package/Package.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>

#include "FaultReporter/Package/HttpPost.h"
#include "FaultReporter/Package/XmlText.h"
#include "FaultReporter/Report/Report.h"
#include "FaultReporter/Report/Settings.h"

namespace FaultReporter {
namespace {

// Compared with m_usedNames, which starts with two reserved names, so 100 are left for
// attachments.
constexpr std::size_t kMaxParts = 102;
constexpr std::size_t kMaxRelationships = 100;
constexpr std::size_t kMaxContentTypes = 102;

const char kModelsNamespace[] = "http://schemas.tarnwell.com/2004/07/Probix.Models";
const char kInstanceNamespace[] = "http://www.w3.org/2001/XMLSchema-instance";
const char kRelationshipsNamespace[] = "http://schemas.openxmlformats.org/package/2006/relationships";
const char kContentTypesNamespace[] = "http://schemas.openxmlformats.org/package/2006/content-types";

struct KnownType {
    const char* extension;
    const char* type;
};

const KnownType s_knownMimeTypes[] = {
    {"bug", "text/plain"},  {"gif", "image/gif"},
    {"jpeg", "image/jpg"},  {"jpg", "image/jpg"},
    {"png", "image/png"},   {"rels", "application/vnd.openxmlformats-package.relationships+xml"},
    {"tiff", "image/tiff"}, {"txt", "text/plain"},
    {"xml", "text/xml"},    {"zip", "application/zip"}};

std::string Lower(std::string text) {
    // The cast matters: tolower is undefined for the negative values a plain char can hold.
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// Compares exactly, so the extension must already be lower-case and without its dot.
std::string TypeOf(const std::string& extension) {
    for (const KnownType& known : s_knownMimeTypes)
        if (extension == known.extension) return known.type;
    return "application/octet-stream";
}

// "/" and the part name (none added before "/" or "\"), with "/" for "\".
std::string PartTarget(const char* partName) {
    // An empty name gives "/", and "img\a.png" gives "/img/a.png".
    std::string target = partName[0] == '/' || partName[0] == '\\' ? partName : std::string("/") + partName;
    std::replace(target.begin(), target.end(), '\\', '/');
    return target;
}

void Attribute(CStr& text, const char* name, const std::string& value) {
    text << " " << name << "=\"";
    PrintXMLText(text, value.c_str());
    text << "\"";
}

}  // namespace

// With counter 1 and 3 digits, "/tmp/TarnwellError.zip" becomes "/tmp/TarnwellError-001.zip".
void UniquifyPath(CStr& text, unsigned counter, unsigned digits) {
    std::string original = text.Std();
    std::size_t slash = original.find_last_of("/\\");
    std::size_t dot = original.rfind('.');
    // A dot in a folder name is no extension: "a.b/log" with counter 1 and 2 digits becomes
    // "a.b/log-01".
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) dot = original.size();
    char format[16], number[32];
    // Builds the format for the next line; 3 digits give "-%03u". A counter with more digits than
    // that is printed in full.
    std::snprintf(format, sizeof format, "-%%0%uu", digits);
    std::snprintf(number, sizeof number, format, counter);
    text.Set(original.substr(0, dot) + number + original.substr(dot));
}

CProbixPackage::CProbixPackage() {
    // Stored in lower case, as the comparison in AddFile expects. Reserving them means an
    // attachment called "ReportedIssue.xml" is stored as "ReportedIssue-01.xml".
    m_usedNames = {"[content_types].xml", "reportedissue.xml"};
    std::string folder = TemporaryFolder();
    if (folder.empty()) return;
    m_path.Set(folder + "TarnwellError.zip");
    // Open is tried before the counter is tested, so the plain name and -001 to -999 all get a
    // turn.
    for (unsigned counter = 1; !m_zip.Open(m_path.c_str()) && counter <= 999; ++counter) {
        // Starts again from the plain name, or the suffixes would pile up as "-001-002".
        m_path.Set(folder + "TarnwellError.zip");
        UniquifyPath(m_path, counter, 3);
    }
    // Stays false when no file was opened, so the destructor does not delete a file that belongs
    // to someone else.
    m_owned = m_zip.IsOpen();
}

CProbixPackage::~CProbixPackage() {
    m_zip.Close();
    if (m_owned) unlink(m_path.c_str());
}

// Only attachments are renamed on a clash; other types keep the name given. Names are compared
// without case, so "Log.txt" after "log.txt" becomes "Log-01.txt".
bool CProbixPackage::AddFile(EFileType type, const char* partName, const char* path) {
    CStrT<256> name(partName);
    if (type == kAttachment) {
        if (m_usedNames.size() >= kMaxParts) return false;
        auto taken = [this](const CStr& n) {
            return std::find(m_usedNames.begin(), m_usedNames.end(), Lower(n.Std())) != m_usedNames.end();
        };
        bool found = !taken(name);
        for (unsigned counter = 1; !found && counter <= 99; ++counter) {
            // Each try starts from the original name, for the same reason as in the constructor.
            name.Set(partName);
            UniquifyPath(name, counter, 2);
            found = !taken(name);
        }
        if (found) m_usedNames.push_back(Lower(name.Std()));
        else name.Set(partName);
    }
    if (!m_zip.AddFile(name.c_str(), path)) return false;
    // Kept in a variable so that a full relationship list does not short-circuit the content type,
    // which the stored part still needs.
    bool related = RecordRelationship(name.c_str(), type);
    return RecordContentType(name.c_str()) && related;
}

bool CProbixPackage::AddFile(EFileType type, const char* partName, const void* bytes, std::size_t length) {
    if (!m_zip.AddFile(partName, bytes, length)) return false;
    bool related = RecordRelationship(partName, type);
    return RecordContentType(partName) && related;
}

bool CProbixPackage::RecordRelationship(const char* partName, EFileType type) {
    // The two bookkeeping parts are not listed as relationships, but this still counts as success.
    if (type == kRelationships || type == kContentTypes) return true;
    if (m_relationships.size() >= kMaxRelationships) return false;
    m_relationships.push_back({PartTarget(partName), type});
    return true;
}

// A part with an extension shares one default entry per extension; one without gets an override
// under its own target. "a.TXT" and "b.txt" together record "txt" once, while "core" records
// "/core".
bool CProbixPackage::RecordContentType(const char* partName) {
    const char* dot = std::strrchr(partName, '.');
    if (dot) {
        std::string extension = Lower(dot + 1);
        for (const ContentType& known : m_contentTypes)
            if (known.isDefault && known.name == extension) return true;
        if (m_contentTypes.size() >= kMaxContentTypes) return false;
        m_contentTypes.push_back({extension, TypeOf(extension), true});
        return true;
    }
    if (m_contentTypes.size() >= kMaxContentTypes) return false;
    m_contentTypes.push_back({PartTarget(partName), "application/octet-stream", false});
    return true;
}

bool CProbixPackage::Finalize(std::string& path) {
    if (!m_zip.IsOpen()) return false;
    CStrT<256> rels;
    PrintXmlHeader(rels, "Relationships", (std::string("xmlns=\"") + kRelationshipsNamespace + "\"").c_str());
    // The text is complete before its own part is added. Ids count from one: R1, R2 and so on.
    for (std::size_t i = 0; i < m_relationships.size(); ++i) {
        rels << "<Relationship";
        Attribute(rels, "Type", m_relationships[i].type == kReportDocument ? "ReportedIssue" : "Attachment");
        Attribute(rels, "Target", m_relationships[i].target);
        Attribute(rels, "Id", "R" + std::to_string(i + 1));
        rels << " />\r\n";
    }
    PrintXmlFooter(rels, "Relationships");
    // Adding this part also records the "rels" extension, so it must come before the content types
    // are printed.
    bool ok = AddFile(kRelationships, "_rels/.rels", rels.c_str(), rels.Length());

    // Recorded by hand before the list is printed, because the part below goes straight to the zip
    // and skips the recording in AddFile.
    RecordContentType("[Content_Types].xml");
    CStrT<256> types;
    PrintXmlHeader(types, "Types", (std::string("xmlns=\"") + kContentTypesNamespace + "\"").c_str());
    for (const ContentType& entry : m_contentTypes) {
        types << (entry.isDefault ? "<Default" : "<Override");
        Attribute(types, entry.isDefault ? "Extension" : "PartName", entry.name);
        Attribute(types, "ContentType", entry.type);
        types << " />\r\n";
    }
    PrintXmlFooter(types, "Types");
    ok = m_zip.AddFile("[Content_Types].xml", types.c_str(), types.Length()) && ok;
    // The call stands before "&& ok" so that the zip is closed even after an earlier failure.
    ok = m_zip.Close() && ok;
    if (!ok) return false;
    path = m_path.Std();
    // Cleared only on success; after an early return the destructor still removes the unfinished
    // file.
    m_owned = false;
    return true;
}

// Walks the pairs twice: those with a tag become elements of their own, and those without become
// name and value entries under Metadata.
void BuildReportDocument(const CReport& report, CStr& doc) {
    std::string namespaces = std::string("xmlns=\"") + kModelsNamespace + "\" xmlns:i=\"" + kInstanceNamespace + "\"";
    PrintXmlHeader(doc, "ReportedIssue", namespaces.c_str());
    for (const CKeyValuePair* p = report.FirstPair(); p; p = p->next) {
        // A tag that is no XML name would break the document: it is left out.
        if (!p->hasTag || !IsXmlName(p->Tag())) continue;
        PrintTextElement(doc, p->Tag(), p->value.c_str());
        doc << "\r\n";
    }
    // Written only when the field is present, so the element is absent and not empty otherwise.
    if (report.HasField(EnteredBy)) {
        PrintTextElement(doc, "ReportedBy", report.FieldValue(EnteredBy));
        doc << "\r\n";
    }
    doc << "<Metadata><NameValuePairs>\r\n";
    for (const CKeyValuePair* p = report.FirstPair(); p; p = p->next) {
        if (p->hasTag) continue;
        doc << "\r\n\t<NameValuePair>\r\n\t\t";
        PrintTextElement(doc, "Name", p->key.c_str());
        doc << "\t\t";
        PrintTextElement(doc, "Value", p->value.c_str());
        doc << "\t</NameValuePair>\r\n";
    }
    doc << "\r\n</NameValuePairs></Metadata>\r\n\r\n";
    PrintXmlFooter(doc, "ReportedIssue");
}

// An explicit address is used as it stands, without the project. Otherwise a ProjectId of "7" adds
// "/7" to the service address, and an empty one adds nothing.
std::string ReportUrl(const CReport& report) {
    if (!report.httpUrl.Empty()) return report.httpUrl.Std();
    std::string url = Settings().reportServiceUrl;
    if (*report.FieldValue(ProjectId)) url += std::string("/") + report.FieldValue(ProjectId);
    return url;
}

bool PostProbixReportPackage(const CReport& report) {
    CProbixPackage package;
    if (!package.IsOpen()) return false;
    CStrT<256> document;
    BuildReportDocument(report, document);
    package.AddFile(CProbixPackage::kReportDocument, "ReportedIssue.xml", document.c_str(), document.Length());
    // The result of AddFile is not tested, so an attachment that cannot be added does not stop the
    // ones after it.
    for (int i = 0; i < report.AttachmentCount(); ++i) {
        const char* path = report.Attachment(i);
        const char* slash = std::strrchr(path, '/');
        // Only the file name goes into the zip; equal names from different folders are told apart
        // by the suffix AddFile adds.
        const char* name = slash ? slash + 1 : path;
        package.AddFile(CProbixPackage::kAttachment, name, path);
    }
    std::string path;
    if (!package.Finalize(path)) return false;
    return HttpPostFile(path.c_str(), ReportUrl(report).c_str());
}

}  // namespace FaultReporter
