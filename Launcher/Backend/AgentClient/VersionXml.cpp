/*
 * Builds the XML query for the version service and reads the product's value out of the answer.
 * Format has the derived class fill the record list and writes one element per record; Parse runs
 * expat over the answer and stores the text of matching elements in that same list. Format must
 * therefore run before Parse: with no records nothing can match and no result is found. The
 * current program, record and pending text carry state from one expat callback to the next within
 * a single parse.
 */
#include "Launcher/Backend/AgentClient/VersionXml.h"

#include <expat.h>

#include <cstdio>
#include <cstring>

namespace Aurelis {
namespace Versioning {

namespace {

// The limit also keeps the length that Parse casts to int for expat well inside int's range.
constexpr std::size_t kMaxAnswer = 1024 * 1024;  // the service answers a few records
constexpr std::size_t kPiece = 1024;             // each written piece, as a 1024-byte buffer holds it

// Keeps at most 1023 characters of a piece, the last byte being the terminator's: a piece of 1500
// characters loses its final 477.
void AppendPiece(std::string& out, const std::string& piece) { out += piece.substr(0, kPiece - 1); }

}  // namespace

std::string LdapXml::GetProgram(const Record& record) { return record.key.size() > 0 ? record.key[0] : ""; }
std::string LdapXml::GetComponent(const Record& record) { return record.key.size() > 1 ? record.key[1] : ""; }
std::string LdapXml::GetVersion(const Record& record) { return record.key.size() > 3 ? record.key[3] : ""; }

bool LdapXml::Format(void* context, std::string& out) {
    BuildRecords(context);
    out.clear();
    AppendPiece(out, std::string("<version program=\"") + GetProgramName() + "\">");
    for (const Record& record : m_records) {
        AppendPiece(out, "<record program=\"" + GetProgram(record) + "\" component=\"" + GetComponent(record) +
                             "\" version=\"" + GetVersion(record) + "\" />");
    }
    out += "</version>";
    return true;
}

bool LdapXml::Parse(const std::string& text) {
    m_currentRecord = nullptr;
    m_currentProgram.clear();
    m_pendingText.clear();
    if (text.size() > kMaxAnswer) return false;
    XML_Parser parser = XML_ParserCreate(nullptr);
    if (!parser) return false;
    XML_SetUserData(parser, this);
    XML_SetElementHandler(parser, &LdapXml::OnStart, &LdapXml::OnEnd);
    XML_SetCharacterDataHandler(parser, &LdapXml::OnText);
    // The callbacks run inside this call. The final 1 marks the text as the whole document, so an
    // element left open fails the parse.
    const bool parsed = XML_Parse(parser, text.data(), static_cast<int>(text.size()), 1) == XML_STATUS_OK;
    XML_ParserFree(parser);
    m_currentRecord = nullptr;
    return parsed && OnParsed();
}

void LdapXml::OnStart(void* self, const char* name, const char** attributes) {
    auto* xml = static_cast<LdapXml*>(self);
    if (std::strcmp(name, "record") != 0) return;
    xml->m_pendingText.clear();
    // Expat passes name and value in turn, ended by a null name. Order matters: component is
    // matched only after program, and any other name ends the scan, so a version placed before
    // component leaves the element unmatched.
    for (const char** attribute = attributes; attribute[0]; attribute += 2) {
        if (std::strcmp(attribute[0], "program") == 0) {
            xml->m_currentProgram = attribute[1];
        } else if (std::strcmp(attribute[0], "component") == 0 && !xml->m_currentProgram.empty()) {
            for (Record& record : xml->m_records) {
                if (record.key.empty()) record.key.resize(1);
                if (record.key[0] != xml->m_currentProgram) continue;
                if (record.key.size() < 2) record.key.resize(2);
                if (record.key[1] == attribute[1]) {
                    // The pointer holds for the whole parse because the callbacks resize only the
                    // keys, not m_records.
                    xml->m_currentRecord = &record;
                    break;
                }
            }
        } else {
            break;
        }
    }
}

// The element's whole text, however expat split it: ignored when empty or
// when it starts with a line break.
void LdapXml::FinishText() {
    if (m_currentRecord && !m_pendingText.empty() && m_pendingText[0] != '\r' && m_pendingText[0] != '\n') {
        m_currentRecord->value = m_pendingText;
    }
    m_currentRecord = nullptr;
    m_pendingText.clear();
}

void LdapXml::OnEnd(void* self, const char* name) {
    auto* xml = static_cast<LdapXml*>(self);
    if (std::strcmp(name, "record") != 0) return;
    xml->FinishText();
    xml->m_currentProgram.clear();
}

void LdapXml::OnText(void* self, const char* text, int length) {
    auto* xml = static_cast<LdapXml*>(self);
    if (xml->m_currentRecord && length > 0) xml->m_pendingText.append(text, static_cast<std::size_t>(length));
}

}  // namespace Versioning

void LdapSimpleParser::BuildRecords(void*) {
    // Fresh records also drop the values that an earlier answer left behind.
    m_records.assign(2, Record());
    for (std::size_t i = 0; i < m_records.size(); ++i) {
        Record& record = m_records[i];
        if (record.key.size() < 4) record.key.resize(4);
        record.key[3] = "1";
        record.key[1] = "Mac";
        record.key[0] = i == 0 ? "Rpnt" : GetProgramName();
    }
}

bool LdapSimpleParser::OnParsed() {
    // Index 1 is the product's record as BuildRecords lays the list out; the text of record 0 is
    // not reported.
    m_result = m_records.size() > 1 ? m_records[1].value : std::string();
    m_found = !m_result.empty();
    return true;
}

}  // namespace Aurelis
