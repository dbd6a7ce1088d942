/*
 * Matches the elements of an XML reply to the records that were queried. A start tag selects the
 * result slot, the text that follows fills it and the end tag closes it, with the current slot
 * pointer linking the three steps.
 */
#include "Shared/Shared/Version/VersionReplyParser.h"

#include <cstring>

#include "Shared/Shared/Version/XmlParse.h"

namespace Version {

VersionReplyParser::VersionReplyParser(const ComponentRecordList& queried)
    : m_lookedFor(queried.begin(), queried.end()) {}

bool VersionReplyParser::Parse(const std::string& reply) {
    m_program.clear();
    m_current = nullptr;
    const bool ok = ParseXml(
        reply, {[this](const char* name, const char** attributes) { OnStartElement(name, attributes); },
                [this](const char* name) { OnEndElement(name); }, [this](const std::string& run) { OnText(run); }});
    // A document that breaks off inside a record leaves the slot open, so it is closed here too.
    m_current = nullptr;
    return ok;
}

void VersionReplyParser::OnStartElement(const char* name, const char** attributes) {
    if (std::strcmp(name, "record") != 0) return;
    for (const char** attribute = attributes; attribute[0] && attribute[1]; attribute += 2) {
        if (std::strcmp(attribute[0], "program") == 0) {
            // The program must come before the component in the tag, because the component is
            // looked up at once under the program read so far.
            m_program = attribute[1];
        } else if (std::strcmp(attribute[0], "component") == 0 && !m_program.empty()) {
            Answer(attribute[1]);
        }
    }
}

void VersionReplyParser::Answer(const std::string& component) {
    const ProductCode program(m_program);
    for (auto it = m_lookedFor.begin(); it != m_lookedFor.end(); ++it) {
        if (it->program != program || !it->component.EqualsText(component.c_str())) continue;
        // References into a map survive later insertions, so the slot pointer stays usable while
        // other results are added.
        std::string& value = m_results[*it];
        value.clear();
        m_current = &value;
        // Each queried record is answered at most once; a repeated element moves on to the next
        // match or is ignored.
        m_lookedFor.erase(it);
        return;
    }
}

void VersionReplyParser::OnText(const std::string& run) {
    // A later run within the same record replaces the earlier one.
    if (m_current) *m_current = run;
}

void VersionReplyParser::OnEndElement(const char* name) {
    if (std::strcmp(name, "record") != 0) return;
    m_program.clear();
    m_current = nullptr;
}

}  // namespace Version
