// The version-service query: the XML document that asks for the product's
// install data address, and the reading of the answer (expat).
#pragma once

#include <string>
#include <vector>

namespace Aurelis {
namespace Versioning {

class IFormatter {
public:
    virtual bool Format(void* context, std::string& out) = 0;

protected:
    ~IFormatter() = default;
};

class IParser {
public:
    virtual bool Parse(const std::string& text) = 0;

protected:
    ~IParser() = default;
};

class LdapXml : public IFormatter, public IParser {
public:
    struct Record {
        std::vector<std::string> key;  // 0 program, 1 component, 3 version
        std::string value;
    };

    bool Format(void* context, std::string& out) override;
    bool Parse(const std::string& text) override;

protected:
    ~LdapXml() = default;
    virtual void BuildRecords(void* context) = 0;
    virtual bool OnParsed() = 0;
    virtual std::string GetProgram(const Record& record);
    virtual std::string GetComponent(const Record& record);
    virtual std::string GetVersion(const Record& record);
    virtual const char* GetProgramName() = 0;

    std::vector<Record> m_records;

private:
    static void OnStart(void* self, const char* name, const char** attributes);
    static void OnEnd(void* self, const char* name);
    static void OnText(void* self, const char* text, int length);
    void FinishText();

    std::string m_currentProgram;
    Record* m_currentRecord = nullptr;
    std::string m_pendingText;  // the record element's text, joined across expat's chunks
};

}  // namespace Versioning

class LdapSimpleParser : public Versioning::LdapXml {
public:
    explicit LdapSimpleParser(const std::string& productName) : m_productName(productName) {}
    virtual ~LdapSimpleParser() = default;

    const char* GetProgramName() override { return m_productName.c_str(); }
    // The product record's text; found only once a parse succeeded and it is
    // not empty.
    const std::string& Result() const { return m_result; }
    bool Found() const { return m_found; }

protected:
    void BuildRecords(void* context) override;
    bool OnParsed() override;

private:
    std::string m_productName;
    std::string m_result;
    bool m_found = false;
};

}  // namespace Aurelis
