#include "Agent/Installer/Script/XMLParser.h"

#include <new>

#include "Agent/Installer/Script/InstallerStrings.h"
#include "Agent/Installer/State/ArchiveFiles.h"
#include "Agent/Installer/State/InstallerFile.h"
#include "Agent/Installer/State/InstallerObjects.h"
#include "Agent/Installer/State/InstallerPlatform.h"
#include "Agent/Installer/State/InstallerState.h"
#include "Tarnwell/Sys/File/File.h"

namespace Agent {
namespace Installer {

XMLParser::XMLParser() : parser_(XML_ParserCreate(nullptr)) {
    if (parser_ == nullptr) throw std::bad_alloc();
}

XMLParser::~XMLParser() { XML_ParserFree(parser_); }

unsigned XMLParser::CurrentLine() const { return static_cast<unsigned>(XML_GetCurrentLineNumber(parser_)); }

void XMLParser::OnStart(void* self, const XML_Char* name, const XML_Char** attributes) {
    auto* p = static_cast<XMLParser*>(self);
    p->Merge(p->StartElement(name, attributes));
}

void XMLParser::OnEnd(void* self, const XML_Char* name) {
    auto* p = static_cast<XMLParser*>(self);
    p->Merge(p->EndElement(name));
}

void XMLParser::OnText(void* self, const XML_Char* text, int length) {
    auto* p = static_cast<XMLParser*>(self);
    p->Merge(p->CharacterData(text, length));
}

// A reset clears the handlers and the user data, so both are set again.
void XMLParser::Prepare() {
    XML_ParserReset(parser_, nullptr);
    XML_SetUserData(parser_, this);
    XML_SetElementHandler(parser_, &XMLParser::OnStart, &XMLParser::OnEnd);
    XML_SetCharacterDataHandler(parser_, &XMLParser::OnText);
    Merge(StartDocument());
}

InstallerStatus XMLParser::LoadFromFile(const char* path) {
    InstallerFile file;
    Merge(file.Open(path));
    if (!status_.IsOk()) return status_;
    return InternalLoad(file.Handle(), path);
}

InstallerStatus XMLParser::LoadFromArchive(HKArchive archive, const char* path) {
    KVRFile file;
    Merge(file.OpenByName(path, archive));
    if (!status_.IsOk()) return status_;
    return InternalLoad(file.GetHandle(), path);
}

InstallerStatus XMLParser::LoadInstallerFile(HKArchive archive, const char* name, int optional) {
    std::string p = InstallerFindArchiveFile(archive, name);
    if (p.empty()) {
        if (optional == 1) return InstallerStatus();
        p = name ? name : "";
    }
    HKArchive from = archive;
    if (GetInstallerState().localOverride) {
        std::string local = InstallerGetBundleDirectory() + InstallerToSlashes(p);
        if (Tarnwell::File::IsRegularFile(local.c_str())) {
            p = local;
            from = 0;
        }
    }
    KVRFile file;
    status_ = file.OpenByName(p.c_str(), from);
    if (!status_.IsOk()) return status_;
    Merge(InternalLoad(file.GetHandle(), p.c_str()));
    return status_;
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
        bool last = remaining <= kChunkSize;
        int chunk = static_cast<int>(last ? remaining : kChunkSize);
        // An empty final chunk still takes a buffer (expat answers a request
        // for 0 bytes with null) and ends the document, so an empty file is
        // expat's own "no element found"; null is then out of memory.
        void* buffer = XML_GetBuffer(parser_, chunk > 0 ? chunk : 1);
        if (buffer == nullptr) {
            return InstallerStatus::Error(InstallerFormatLocalized(
                "Expat: %s at line %u of \"%s\". {ContactTechSupport} (XMLParser::InternalLoad)",
                XML_ErrorString(XML_GetErrorCode(parser_)), CurrentLine(), shown.c_str()));
        }
        std::uint32_t got = 0;
        if (chunk > 0 && (!KFileReadFile(file, buffer, static_cast<std::uint32_t>(chunk), &got) ||
                          got != static_cast<std::uint32_t>(chunk))) {
            return InstallerStatus::Error(InstallerFormatLocalized(
                "{MediaError%dReading%sonDisk%s} {ContactTechSupport} (XMLParser::InternalLoad)", 0, shown.c_str(),
                InstallerGetDiskName(shown).c_str()));
        }
        if (XML_ParseBuffer(parser_, chunk, last) == XML_STATUS_ERROR) {
            return InstallerStatus::Error(InstallerFormatLocalized(
                "Expat: %s at line %u of \"%s\". {ContactTechSupport} (XMLParser::InternalLoad)",
                XML_ErrorString(XML_GetErrorCode(parser_)), CurrentLine(), shown.c_str()));
        }
        if (last) break;
        remaining -= kChunkSize;
    }
    Merge(EndDocument());
    return status_;
}

InstallerStatus XMLParser::LoadXMLFromMemory(const char* buffer, int length) {
    Prepare();
    if (XML_Parse(parser_, buffer, length < 0 ? 0 : length, 1) == XML_STATUS_ERROR) {
        return InstallerStatus::Error(
            InstallerFormatLocalized("Expat: %s at line %u. {ContactTechSupport} (XMLParser::LoadXMLFromMemory)",
                                     XML_ErrorString(XML_GetErrorCode(parser_)), CurrentLine()));
    }
    Merge(EndDocument());
    return status_;
}

}  // namespace Installer
}  // namespace Agent
