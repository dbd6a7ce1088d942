// Reads the patch service's reply to a version request: each "record"
// element answers the first still unanswered queried record of its program
// and component with its text.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "Shared/Shared/Version/ComponentRecord.h"

namespace Version {

// Queried record (as sent) -> the text of the element that answered it.
using VersionReply = std::map<ComponentRecord, std::string>;

class VersionReplyParser {
public:
    explicit VersionReplyParser(const ComponentRecordList& queried);

    // The XML reader's verdict; what was read before an error stays.
    bool Parse(const std::string& reply);
    // Replaces the target's content with the results.
    void TakeResults(VersionReply& reply) const { reply = m_results; }

    void OnStartElement(const char* name, const char** attributes);
    void OnText(const std::string& run);
    void OnEndElement(const char* name);

private:
    void Answer(const std::string& component);

    std::string m_program;
    std::string* m_current = nullptr;
    std::vector<ComponentRecord> m_lookedFor;
    VersionReply m_results;
};

}  // namespace Version
