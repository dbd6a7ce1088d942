#include "Agent/Updates/LdapXml.h"

#include <cstring>

#include "Shared/Shared/Version/VersionRequest.h"
#include "Shared/Shared/Version/XmlParse.h"

namespace Agent {
namespace Versioning {

const std::string& VersionRecord::Field(size_t index) const {
    static const std::string empty;
    return index < fields.size() ? fields[index] : empty;
}

bool LdapXml::Format(const std::string& input, std::string& output) {
    PrepareRecords(input);
    output = Version::FormatVersionRequestStart(GetProgramName());
    for (const VersionRecord& record : records_)
        output += Version::FormatVersionRequestRecord(GetRecordProgram(record), GetRecordComponent(record),
                                                      GetRecordVersion(record));
    output += Version::FormatVersionRequestEnd();
    return true;
}

bool LdapXml::Parse(const std::string& reply) {
    currentProgram_.clear();
    matched_ = nullptr;
    if (!reply.empty()) {
        const bool ok = Version::ParseXml(
            reply, {[this](const char* name, const char** attributes) { OnStartElement(name, attributes); },
                    [this](const char* name) { OnEndElement(name); }, [this](const std::string& run) { OnText(run); }});
        matched_ = nullptr;
        if (!ok) return false;
    }
    return AfterParse();
}

void LdapXml::OnStartElement(const char* name, const char** attributes) {
    if (std::strcmp(name, "record") != 0) return;
    for (const char** attribute = attributes; attribute[0] && attribute[1]; attribute += 2) {
        if (std::strcmp(attribute[0], "program") == 0) {
            currentProgram_ = attribute[1];
            continue;
        }
        if (std::strcmp(attribute[0], "component") != 0 || currentProgram_.empty()) return;
        matched_ = nullptr;
        for (VersionRecord& record : records_) {
            if (record.Field(0) == currentProgram_ && record.Field(1) == attribute[1]) {
                matched_ = &record;
                break;
            }
        }
    }
}

void LdapXml::OnText(const std::string& run) {
    if (!matched_) return;
    matched_->value = run;
    matched_ = nullptr;
}

void LdapXml::OnEndElement(const char* name) {
    if (std::strcmp(name, "record") != 0) return;
    currentProgram_.clear();
    matched_ = nullptr;
}

}  // namespace Versioning
}  // namespace Agent
