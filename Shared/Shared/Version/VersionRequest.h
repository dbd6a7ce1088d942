// The version request sent to the patch service: no declaration, no line
// breaks, the root element with the asking program's name and one record
// element per component with its version. Attribute values are escaped, so
// a value cannot end its attribute or add markup; ordinary values are
// written unchanged.
#pragma once

#include <string>

#include "Shared/Shared/Version/ComponentRecord.h"

namespace Version {

// `"`, `<` and `&` as their entity references.
std::string EscapeAttributeValue(const std::string& value);
std::string FormatVersionRequestStart(const std::string& programName);
std::string FormatVersionRequestRecord(const std::string& program, const std::string& component,
                                       const std::string& version);
std::string FormatVersionRequestEnd();

std::string FormatVersionRequest(const std::string& programName, const ComponentRecordList& records);

}  // namespace Version
