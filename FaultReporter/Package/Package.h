// The report package (a zip in the Open Packaging Conventions: the report
// document "ReportedIssue.xml", the attachments, a relationships part and a
// content-types part) and its upload.
#pragma once

#include <string>
#include <vector>

#include "FaultReporter/Package/ZipWriter.h"
#include "FaultReporter/Report/Str.h"

namespace FaultReporter {

class CReport;

class CProbixPackage {
public:
    enum EFileType { kReportDocument = 0, kAttachment = 1, kRelationships = 2, kContentTypes = 3 };

    // Chooses the path in the temporary folder and opens the zip.
    CProbixPackage();
    CProbixPackage(const CProbixPackage&) = delete;
    CProbixPackage& operator=(const CProbixPackage&) = delete;
    // Closes the zip; deletes the file while it is still owned (unfinished).
    ~CProbixPackage();

    bool IsOpen() const { return m_zip.IsOpen(); }
    const char* Path() const { return m_path.c_str(); }
    bool AddFile(EFileType type, const char* partName, const char* path);
    bool AddFile(EFileType type, const char* partName, const void* bytes, std::size_t length);
    bool RecordRelationship(const char* partName, EFileType type);
    bool RecordContentType(const char* partName);
    // Writes the relationships and content-types parts and closes the zip;
    // the caller then owns the file.
    bool Finalize(std::string& path);

private:
    struct Relationship {
        std::string target;
        EFileType type;
    };
    struct ContentType {
        std::string name;
        std::string type;
        bool isDefault;
    };

    CStrT<256> m_path;
    CZipWriter m_zip;
    std::vector<Relationship> m_relationships;
    std::vector<ContentType> m_contentTypes;
    std::vector<std::string> m_usedNames;
    bool m_owned = false;
};

// "-" and the counter, zero-padded to digits, before the extension.
void UniquifyPath(CStr& text, unsigned counter, unsigned digits);

// The report document of a report.
void BuildReportDocument(const CReport& report, CStr& document);
// Where a report goes: -httpurl, else the service and "/" ProjectId.
std::string ReportUrl(const CReport& report);
bool PostProbixReportPackage(const CReport& report);

}  // namespace FaultReporter
