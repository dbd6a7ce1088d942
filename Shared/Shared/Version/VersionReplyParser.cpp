#include "Shared/Shared/Version/VersionReplyParser.h"

#include <cstring>

#include "Shared/Shared/Version/XmlParse.h"

namespace Version {

VersionReplyParser::VersionReplyParser(const ComponentRecordList& queried)
    : lookedFor_(queried.begin(), queried.end()) {}

bool VersionReplyParser::Parse(const std::string& reply) {
    program_.clear();
    current_ = nullptr;
    const bool ok = ParseXml(
        reply, {[this](const char* name, const char** attributes) { OnStartElement(name, attributes); },
                [this](const char* name) { OnEndElement(name); }, [this](const std::string& run) { OnText(run); }});
    current_ = nullptr;
    return ok;
}

void VersionReplyParser::OnStartElement(const char* name, const char** attributes) {
    if (std::strcmp(name, "record") != 0) return;
    for (const char** attribute = attributes; attribute[0] && attribute[1]; attribute += 2) {
        if (std::strcmp(attribute[0], "program") == 0) {
            program_ = attribute[1];
        } else if (std::strcmp(attribute[0], "component") == 0 && !program_.empty()) {
            Answer(attribute[1]);
        }
    }
}

void VersionReplyParser::Answer(const std::string& component) {
    const ProductCode program(program_);
    for (auto it = lookedFor_.begin(); it != lookedFor_.end(); ++it) {
        if (it->program != program || !it->component.EqualsText(component.c_str())) continue;
        std::string& value = results_[*it];
        value.clear();
        current_ = &value;
        lookedFor_.erase(it);
        return;
    }
}

void VersionReplyParser::OnText(const std::string& run) {
    if (current_) *current_ = run;
}

void VersionReplyParser::OnEndElement(const char* name) {
    if (std::strcmp(name, "record") != 0) return;
    program_.clear();
    current_ = nullptr;
}

}  // namespace Version
