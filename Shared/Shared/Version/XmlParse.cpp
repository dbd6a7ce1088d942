/*
 * Runs a complete XML text through Expat and forwards its callbacks to the caller's event
 * functions. Both tag handlers and the text handler reach the same run collector through the user
 * data pointer.
 */
#include "Shared/Shared/Version/XmlParse.h"

#include <climits>

#include <expat.h>

#include "Shared/Shared/Version/XmlTextRuns.h"

namespace Version {

namespace {

struct ParseContext {
    const XmlEvents* events;
    XmlTextRuns* runs;
};

void StartHandler(void* data, const XML_Char* name, const XML_Char** attributes) {
    auto* context = static_cast<ParseContext*>(data);
    // Expat may deliver one stretch of text in several pieces, so collected text is passed on
    // before the tag event that ends it.
    context->runs->Flush();
    context->events->start(name, attributes);
}

void EndHandler(void* data, const XML_Char* name) {
    auto* context = static_cast<ParseContext*>(data);
    context->runs->Flush();
    context->events->end(name);
}

void TextHandler(void* data, const XML_Char* text, int length) {
    static_cast<ParseContext*>(data)->runs->Add(text, length);
}

}  // namespace

bool ParseXml(const std::string& text, const XmlEvents& events) {
    // XML_Parse takes the length as an int, so a longer text would be cut by the cast.
    if (text.size() > INT_MAX) return false;
    XML_Parser parser = XML_ParserCreate(nullptr);
    if (!parser) return false;
    XmlTextRuns runs(events.text);
    ParseContext context{&events, &runs};
    XML_SetUserData(parser, &context);
    XML_SetElementHandler(parser, &StartHandler, &EndHandler);
    XML_SetCharacterDataHandler(parser, &TextHandler);
    // The final argument marks this as the last piece, so an unclosed element is reported as an
    // error.
    const bool ok = XML_Parse(parser, text.data(), static_cast<int>(text.size()), 1) == XML_STATUS_OK;
    XML_ParserFree(parser);
    return ok;
}

}  // namespace Version
