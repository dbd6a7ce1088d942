// The Agent's version XML: the request a versioner sends and the reading of
// the patch service's reply into its records. Subclasses say which records
// to ask for and what the answers mean.
#pragma once

#include <string>
#include <vector>

namespace Agent {
namespace Versioning {

class IFormatter {
public:
    virtual ~IFormatter() = default;
    virtual bool Format(const std::string& input, std::string& output) = 0;
};

class IParser {
public:
    virtual ~IParser() = default;
    virtual bool Parse(const std::string& reply) = 0;
};

// One request record and its answer. Fields: 0 program code, 1 component
// code, 2 always empty, 3 version text.
struct VersionRecord {
    std::vector<std::string> fields;
    std::string value;

    const std::string& Field(size_t index) const;
};

class LdapXml : public IFormatter, public IParser {
public:
    // Writes the request for the records PrepareRecords makes; always true.
    bool Format(const std::string& input, std::string& output) override;
    // False for a reply that is not well-formed XML; otherwise AfterParse's
    // verdict. An empty reply goes straight to AfterParse.
    bool Parse(const std::string& reply) override;
    virtual void PrepareRecords(const std::string& input) = 0;
    virtual bool AfterParse() = 0;
    virtual std::string GetRecordProgram(const VersionRecord& record) const { return record.Field(0); }
    virtual std::string GetRecordComponent(const VersionRecord& record) const { return record.Field(1); }
    virtual std::string GetRecordVersion(const VersionRecord& record) const { return record.Field(3); }
    virtual std::string GetProgramName() const = 0;

    const std::vector<VersionRecord>& Records() const { return m_records; }

    void OnStartElement(const char* name, const char** attributes);
    // Only the first text run of an element counts.
    void OnText(const std::string& run);
    void OnEndElement(const char* name);

protected:
    std::vector<VersionRecord> m_records;

private:
    std::string m_currentProgram;
    VersionRecord* m_matched = nullptr;
};

}  // namespace Versioning
}  // namespace Agent
