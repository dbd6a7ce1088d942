/*
 * Feeds an XML document to expat from a file on disk, from an archive or from memory, and passes
 * its events to the virtual handlers of a derived class. The static callbacks get the object back
 * through expat's user data and fold each handler's status into m_status. A load resets the one
 * parser and calls StartDocument, then parses, and calls EndDocument only if the whole document
 * was read and accepted. The file loads all meet in InternalLoad, which reads in chunks.
 */
#include "Agent/Installer/Script/XMLParser.h"

#include <new>

#include "Agent/Installer/State/ArchiveFiles.h"
#include "Agent/Installer/State/InstallerFile.h"
#include "Agent/Installer/State/InstallerPlatform.h"
#include "Agent/Installer/State/InstallerState.h"
#include "Agent/Installer/Tables/InstallerObjects.h"
#include "Agent/Installer/Tables/InstallerStrings.h"
#include "Tarnwell/Sys/File/File.h"

namespace Agent {
namespace Installer {

// The null encoding leaves the choice to the document's own declaration. Creation must succeed
// here, since no later method checks m_parser.
XMLParser::XMLParser() : m_parser(XML_ParserCreate(nullptr)) {
    if (m_parser == nullptr) throw std::bad_alloc();
}

XMLParser::~XMLParser() { XML_ParserFree(m_parser); }

unsigned XMLParser::CurrentLine() const { return static_cast<unsigned>(XML_GetCurrentLineNumber(m_parser)); }

void XMLParser::OnStart(void* self, const XML_Char* name, const XML_Char** attributes) {
    auto* p = static_cast<XMLParser*>(self);
    p->Merge(p->StartElement(name, attributes));
}

void XMLParser::OnEnd(void* self, const XML_Char* name) {
    auto* p = static_cast<XMLParser*>(self);
    p->Merge(p->EndElement(name));
}

// Expat's text is not null-terminated, and one run of text may arrive in several calls, so a
// handler has to collect the pieces by length.
void XMLParser::OnText(void* self, const XML_Char* text, int length) {
    auto* p = static_cast<XMLParser*>(self);
    p->Merge(p->CharacterData(text, length));
}

// A reset clears the handlers and the user data, so both are set again.
void XMLParser::Prepare() {
    XML_ParserReset(m_parser, nullptr);
    XML_SetUserData(m_parser, this);
    XML_SetElementHandler(m_parser, &XMLParser::OnStart, &XMLParser::OnEnd);
    XML_SetCharacterDataHandler(m_parser, &XMLParser::OnText);
    Merge(StartDocument());
}

InstallerStatus XMLParser::LoadFromFile(const char* path) {
    InstallerFile file;
    Merge(file.Open(path));
    // m_status also holds the results of earlier loads, so a parser whose status is already not OK
    // returns here even when this file opened.
    if (!m_status.IsOk()) return m_status;
    return InternalLoad(file.Handle(), path);
}

InstallerStatus XMLParser::LoadFromArchive(HKArchive archive, const char* path) {
    KVRFile file;
    Merge(file.OpenByName(path, archive));
    if (!m_status.IsOk()) return m_status;
    return InternalLoad(file.GetHandle(), path);
}

// Looks the name up in the installer's archive folders first. If it is not there, optional 1 ends
// the load with an OK status and no handler called; with other values the bare name is tried, so
// that the open gives the result.
InstallerStatus XMLParser::LoadInstallerFile(HKArchive archive, const char* name, int optional) {
    std::string p = InstallerFindArchiveFile(archive, name);
    if (p.empty()) {
        if (optional == 1) return InstallerStatus();
        p = name ? name : "";
    }
    HKArchive from = archive;
    if (GetInstallerState().localOverride) {
        std::string local = InstallerGetBundleDirectory() + InstallerToSlashes(p);
        // A loose file at the same relative path under the bundle directory wins over the archived
        // one. Archive 0 makes KVRFile::Open add its search flag.
        if (Tarnwell::File::IsRegularFile(local.c_str())) {
            p = local;
            from = 0;
        }
    }
    KVRFile file;
    m_status = file.OpenByName(p.c_str(), from);
    if (!m_status.IsOk()) return m_status;
    Merge(InternalLoad(file.GetHandle(), p.c_str()));
    return m_status;
}

InstallerStatus XMLParser::InternalLoad(HKFile file, const char* path) {
    std::string shown = InstallerToSlashes(path ? path : "");
    std::int64_t size = KFileGetFileSize(file);
    if (size < 0) {
        return InstallerStatus::Error(
            InstallerFormatLocalized("{Error%dGettingSizeOf%s} (XMLParser::InternalLoad)", 0, shown.c_str()));
    }
    if (size > kMaxDocumentSize) {
        return InstallerStatus::Error(
            InstallerFormatLocalized("{File%sIsTooLarge} (XMLParser::InternalLoad)", shown.c_str()));
    }
    Prepare();
    std::int64_t remaining = size;
    for (;;) {
        // A 300000-byte file is read as 131072, 131072 and a last 37856 bytes; one of exactly
        // 131072 bytes is a single, last chunk.
        bool last = remaining <= kChunkSize;
        int chunk = static_cast<int>(last ? remaining : kChunkSize);
        // An empty final chunk still takes a buffer (expat answers a request
        // for 0 bytes with null) and ends the document, so an empty file is
        // expat's own "no element found"; null is then out of memory.
        void* buffer = XML_GetBuffer(m_parser, chunk > 0 ? chunk : 1);
        if (buffer == nullptr) {
            return InstallerStatus::Error(InstallerFormatLocalized(
                "Expat: %s at line %u of \"%s\". {ContactTechSupport} (XMLParser::InternalLoad)",
                XML_ErrorString(XML_GetErrorCode(m_parser)), CurrentLine(), shown.c_str()));
        }
        std::uint32_t got = 0;
        // The size was taken beforehand, so fewer bytes than asked for count as a media error and
        // never reach expat.
        if (chunk > 0 && (!KFileReadFile(file, buffer, static_cast<std::uint32_t>(chunk), &got) ||
                          got != static_cast<std::uint32_t>(chunk))) {
            return InstallerStatus::Error(InstallerFormatLocalized(
                "{MediaError%dReading%sonDisk%s} {ContactTechSupport} (XMLParser::InternalLoad)", 0, shown.c_str(),
                InstallerGetDiskName(shown).c_str()));
        }
        if (XML_ParseBuffer(m_parser, chunk, last) == XML_STATUS_ERROR) {
            return InstallerStatus::Error(InstallerFormatLocalized(
                "Expat: %s at line %u of \"%s\". {ContactTechSupport} (XMLParser::InternalLoad)",
                XML_ErrorString(XML_GetErrorCode(m_parser)), CurrentLine(), shown.c_str()));
        }
        if (last) break;
        remaining -= kChunkSize;
    }
    Merge(EndDocument());
    return m_status;
}

InstallerStatus XMLParser::LoadXMLFromMemory(const char* buffer, int length) {
    Prepare();
    // The final flag is 1, so the buffer must hold the complete document. A negative length is
    // treated as 0, which expat rejects because it finds no element.
    if (XML_Parse(m_parser, buffer, length < 0 ? 0 : length, 1) == XML_STATUS_ERROR) {
        return InstallerStatus::Error(
            InstallerFormatLocalized("Expat: %s at line %u. {ContactTechSupport} (XMLParser::LoadXMLFromMemory)",
                                     XML_ErrorString(XML_GetErrorCode(m_parser)), CurrentLine()));
    }
    Merge(EndDocument());
    return m_status;
}

}  // namespace Installer
}  // namespace Agent
