// The setup's small services: the patch-service check for the newest setup,
// the rights check and this platform's fixed answers, the control file and
// a file test.
#pragma once

#include <memory>
#include <string>

#include "Bootstrapper/Media/PatchReply.h"

namespace Bootstrapper {

class SetupLog;

class Versioner {
public:
    Versioner();

    bool Query();
    // False for no list, or (with a log line) an index beyond it.
    bool GetValue(std::string& out, const PatchReply::Values* list, unsigned index) const;
    // Throws BadConnectionException or ServerErrorException by the last
    // try's status; a missing answer leaves both results as they were.
    void Check(std::string& manifestUrl, int& latestVersion);

    const PatchReply& Reply() const { return m_reply; }

private:
    std::string m_patchUrl;
    PatchReply m_reply;
};

bool IsRunningAsAdmin();
bool NeedsElevation();
const char* GetPlatformCode();

// The control file's text without a leading byte-order mark; empty when
// there is none or it cannot be read. A root process reads only a file
// owned by root or the invoking user that no group or other may write.
std::string ReadControlFile(SetupLog& log);
// The control file's path: the bundle path without its extension, ".DEBUG".
std::string ControlFilePath();

}  // namespace Bootstrapper
