/*
 * Collects component records while an XML text is parsed. ParseXml calls back at element starts,
 * element ends and text runs; a stack of open element names tells which field a run belongs to.
 * The end of a component turns the fields gathered so far into one record.
 */
#include "Shared/Shared/Version/ComponentXml.h"

#include <cstring>
#include <vector>

#include "Shared/Shared/Version/XmlParse.h"

namespace Version {

namespace {

class ComponentXmlReader {
public:
    // Both references must outlive the reader; ParseComponentXml keeps it only for its own call.
    ComponentXmlReader(ComponentRecordList& records, const std::string& path) : m_records(records), m_path(path) {}

    bool Parse(const std::string& text) {
        return ParseXml(
            text, {[this](const char* name, const char**) { OnStart(name); }, [this](const char* name) { OnEnd(name); },
                   [this](const std::string& run) { OnRun(run); }});
    }

private:
    void OnStart(const char* name) {
        m_open.emplace_back(name);
        // Clearing here keeps a component without a version from taking over the previous one's.
        if (std::strcmp(name, "component") == 0) {
            m_program = ProductCode();
            m_component = ProductCode();
            m_version.clear();
        }
    }

    void OnEnd(const char* name) {
        if (!m_open.empty()) m_open.pop_back();
        if (std::strcmp(name, "component") == 0) EndComponent();
    }

    // Each run replaces the value of the field the innermost element names.
    void OnRun(const std::string& run) {
        if (m_open.empty()) return;
        // Once "version" has closed, the innermost name is the enclosing "component", so line
        // breaks between elements match no field.
        const std::string& field = m_open.back();
        if (field == "product") m_program.SetString(run);
        else if (field == "name") m_component.SetString(run);
        else if (field == "version") m_version = run;
    }

    void EndComponent() {
        if (m_program.ToString() == "NDM") m_program.SetString("ND");
        m_records.PushBack(ComponentRecord(m_program, m_component, m_path, m_version));
    }

    ComponentRecordList& m_records;
    const std::string& m_path;
    std::vector<std::string> m_open;
    ProductCode m_program, m_component;
    std::string m_version;
};

}  // namespace

bool ParseComponentXml(ComponentRecordList& records, const std::string& path, const std::string& text) {
    ComponentXmlReader reader(records, path);
    return reader.Parse(text);
}

}  // namespace Version
