// Writers of XML text. Everything appends to a growing text, so a document
// has no size limit. Element text is escaped and made well-formed: bytes
// that XML does not allow, and broken UTF-8, become "?".
#pragma once

#include "FaultReporter/Report/Str.h"

namespace FaultReporter {

void PrintXmlHeader(CStr& text, const char* root, const char* attributes);
void PrintXmlFooter(CStr& text, const char* root);
void PrintXMLText(CStr& text, const char* value);
void PrintXMLText(CStr& text, const char* value, std::size_t length);
void PrintTextElement(CStr& text, const char* name, const char* value, const char* extra = "");

// True for an XML name made of ASCII name characters.
bool IsXmlName(const char* name);

}  // namespace FaultReporter
