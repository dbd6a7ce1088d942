// Component XML: the text of component files and executable sections that
// names components and their versions. Elements are matched by name at any
// depth: each "component" gives one record from its "product" (program
// code), "name" (component code) and "version" texts.
#pragma once

#include <string>

#include "Shared/Shared/Version/ComponentRecord.h"

namespace Version {

// Appends one record per component, each with the given path; records made
// before a syntax error stay. The result is the XML reader's verdict.
bool ParseComponentXml(ComponentRecordList& records, const std::string& path, const std::string& text);

}  // namespace Version
