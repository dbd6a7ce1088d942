/*
 * Writes a version request from a subclass's records and fills in their values from the reply.
 * Format has PrepareRecords build m_records, and Parse matches reply elements against them by
 * program and component, so Format comes first. AfterParse then judges the filled records.
 */
#include "Agent/Updates/LdapXml.h"

#include <cstring>

#include "Shared/Shared/Version/VersionRequest.h"
#include "Shared/Shared/Version/XmlParse.h"

namespace Agent {
namespace Versioning {

const std::string& VersionRecord::Field(size_t index) const {
    // A shared empty string lets a short record return a valid reference for a field it lacks.
    static const std::string empty;
    return index < fields.size() ? fields[index] : empty;
}

bool LdapXml::Format(const std::string& input, std::string& output) {
    PrepareRecords(input);
    output = Version::FormatVersionRequestStart(GetProgramName());
    for (const VersionRecord& record : m_records)
        output += Version::FormatVersionRequestRecord(GetRecordProgram(record), GetRecordComponent(record),
                                                      GetRecordVersion(record));
    output += Version::FormatVersionRequestEnd();
    return true;
}

bool LdapXml::Parse(const std::string& reply) {
    m_currentProgram.clear();
    m_matched = nullptr;
    if (!reply.empty()) {
        const bool ok = Version::ParseXml(
            reply, {[this](const char* name, const char** attributes) { OnStartElement(name, attributes); },
                    [this](const char* name) { OnEndElement(name); }, [this](const std::string& run) { OnText(run); }});
        // The pointer aims into m_records, so it is dropped before AfterParse, where a subclass
        // may change that vector.
        m_matched = nullptr;
        if (!ok) return false;
    }
    return AfterParse();
}

void LdapXml::OnStartElement(const char* name, const char** attributes) {
    if (std::strcmp(name, "record") != 0) return;
    // Attributes come as name and value pairs closed by a null. "program" must stand before
    // "component", and any other name ends the reading but keeps a match already made.
    for (const char** attribute = attributes; attribute[0] && attribute[1]; attribute += 2) {
        if (std::strcmp(attribute[0], "program") == 0) {
            m_currentProgram = attribute[1];
            continue;
        }
        if (std::strcmp(attribute[0], "component") != 0 || m_currentProgram.empty()) return;
        m_matched = nullptr;
        for (VersionRecord& record : m_records) {
            if (record.Field(0) == m_currentProgram && record.Field(1) == attribute[1]) {
                m_matched = &record;
                break;
            }
        }
    }
}

void LdapXml::OnText(const std::string& run) {
    if (!m_matched) return;
    m_matched->value = run;
    m_matched = nullptr;
}

void LdapXml::OnEndElement(const char* name) {
    if (std::strcmp(name, "record") != 0) return;
    // Each record element must name its own program; none carries over from the one before.
    m_currentProgram.clear();
    m_matched = nullptr;
}

}  // namespace Versioning
}  // namespace Agent
