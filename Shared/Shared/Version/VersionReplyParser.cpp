#include "Shared/Shared/Version/VersionReplyParser.h"

#include <climits>
#include <cstring>

#include <expat.h>

#include "Shared/Shared/Version/XmlTextRuns.h"

namespace Version {

namespace {

struct ParseContext {
    VersionReplyParser* parser;
    XmlTextRuns* runs;
};

void StartHandler(void* data, const XML_Char* name, const XML_Char** attributes) {
    auto* context = static_cast<ParseContext*>(data);
    context->runs->Flush();
    context->parser->OnStartElement(name, attributes);
}

void EndHandler(void* data, const XML_Char* name) {
    auto* context = static_cast<ParseContext*>(data);
    context->runs->Flush();
    context->parser->OnEndElement(name);
}

void TextHandler(void* data, const XML_Char* text, int length) {
    static_cast<ParseContext*>(data)->runs->Add(text, length);
}

}  // namespace

VersionReplyParser::VersionReplyParser(const ComponentRecordList& queried) : lookedFor_(queried.begin(), queried.end()) {}

bool VersionReplyParser::Parse(const std::string& reply) {
    program_.clear();
    current_ = nullptr;
    if (reply.size() > INT_MAX) return false;
    XML_Parser parser = XML_ParserCreate(nullptr);
    if (!parser) return false;
    XmlTextRuns runs([this](const std::string& run) { OnText(run); });
    ParseContext context{this, &runs};
    XML_SetUserData(parser, &context);
    XML_SetElementHandler(parser, &StartHandler, &EndHandler);
    XML_SetCharacterDataHandler(parser, &TextHandler);
    const bool ok = XML_Parse(parser, reply.data(), static_cast<int>(reply.size()), 1) == XML_STATUS_OK;
    XML_ParserFree(parser);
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
