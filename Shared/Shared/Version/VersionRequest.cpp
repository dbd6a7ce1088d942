/*
 * Builds the request as one string: the root's start tag, a record element for each component in
 * list order, then the end tag. Values are escaped inside the formatting functions, so callers
 * pass them raw; escaping beforehand would do it twice.
 */
#include "Shared/Shared/Version/VersionRequest.h"

namespace Version {

// Works in a single pass over the input, so the ampersands it writes are not escaped again: a"b&c
// becomes a&quot;b&amp;c. Single quotes can stay, as the attributes are delimited by double
// quotes.
std::string EscapeAttributeValue(const std::string& value) {
    std::string escaped;
    escaped.reserve(value.size());
    for (char c : value) {
        switch (c) {
            case '"': escaped += "&quot;"; break;
            case '<': escaped += "&lt;"; break;
            case '&': escaped += "&amp;"; break;
            default: escaped += c; break;
        }
    }
    return escaped;
}

std::string FormatVersionRequestStart(const std::string& programName) {
    return "<version program=\"" + EscapeAttributeValue(programName) + "\">";
}

std::string FormatVersionRequestRecord(const std::string& program, const std::string& component,
                                       const std::string& version) {
    return "<record program=\"" + EscapeAttributeValue(program) + "\" component=\"" + EscapeAttributeValue(component) +
           "\" version=\"" + EscapeAttributeValue(version) + "\" />";
}

std::string FormatVersionRequestEnd() { return "</version>"; }

std::string FormatVersionRequest(const std::string& programName, const ComponentRecordList& records) {
    std::string request = FormatVersionRequestStart(programName);
    for (const ComponentRecord& record : records)
        request +=
            FormatVersionRequestRecord(record.program.ToString(), record.component.ToString(), record.versionText);
    return request + FormatVersionRequestEnd();
}

}  // namespace Version
