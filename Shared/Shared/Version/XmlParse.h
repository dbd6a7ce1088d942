// The tree's one adapter of expat: a whole text read in one pass, element
// starts and ends handed on as they come and the character data between
// them joined into runs (XmlTextRuns), each run ended at every element start
// and end.
#pragma once

#include <functional>
#include <string>

namespace Version {

struct XmlEvents {
    std::function<void(const char* name, const char** attributes)> start;
    std::function<void(const char* name)> end;
    std::function<void(const std::string& run)> text;
};

// False for a text longer than INT_MAX bytes, when no parser can be made,
// or when the text is not well-formed XML.
bool ParseXml(const std::string& text, const XmlEvents& events);

}  // namespace Version
