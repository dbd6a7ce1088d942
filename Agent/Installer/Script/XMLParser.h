// The one reader every installer XML document goes through: expat turned
// into five virtual handlers that return statuses. The worst status any
// handler returned is kept (and never reset between loads); a handler's
// failure never stops the parse.
#pragma once

#include <cstdint>

#include <expat.h>

#include "Agent/Installer/Tables/InstallerStatus.h"
#include "Source/Packages/Kivra/Archive/KFile.h"

namespace Agent {
namespace Installer {

class XMLParser {
public:
    static constexpr std::uint32_t kChunkSize = 131072;
    // Installer documents are small; a larger file is refused unread.
    static constexpr std::int64_t kMaxDocumentSize = 64LL * 1024 * 1024;

    XMLParser();
    virtual ~XMLParser();
    XMLParser(const XMLParser&) = delete;
    XMLParser& operator=(const XMLParser&) = delete;

    virtual InstallerStatus StartDocument() = 0;
    virtual InstallerStatus StartElement(const char* name, const char** attributes) = 0;
    virtual InstallerStatus CharacterData(const char* text, int length) = 0;
    virtual InstallerStatus EndElement(const char* name) = 0;
    virtual InstallerStatus EndDocument() = 0;

    InstallerStatus LoadFromFile(const char* path);
    InstallerStatus LoadFromArchive(HKArchive archive, const char* path);
    // One of the installer's own data files; `optional` 1 lets it be absent.
    InstallerStatus LoadInstallerFile(HKArchive archive, const char* name, int optional);
    InstallerStatus LoadXMLFromMemory(const char* buffer, int length);
    // `path` is used in messages only.
    InstallerStatus InternalLoad(HKFile file, const char* path);

    const InstallerStatus& Status() const { return m_status; }
    // The line expat is at, for handlers' messages.
    unsigned CurrentLine() const;

protected:
    void Merge(const InstallerStatus& s) { m_status.Fold(s); }

private:
    void Prepare();
    static void OnStart(void* self, const XML_Char* name, const XML_Char** attributes);
    static void OnEnd(void* self, const XML_Char* name);
    static void OnText(void* self, const XML_Char* text, int length);

    InstallerStatus m_status;
    XML_Parser m_parser;
};

}  // namespace Installer
}  // namespace Agent
