// Putting the Agent and the launcher on disk from the setup archive: each
// archive folder is staged under ".temp" names and swapped in through
// ".trash" names, so a failure never leaves a half-replaced installation;
// an installation is verified against the archive by size and MD5.
#pragma once

#include <string>

#include "Source/Packages/Kivra/Write/KFileWrite.h"

namespace Bootstrapper {

class UiController;

// Entry names come from media or downloads: an empty, absolute name or one
// with an empty or ".." component ("\\" counted as "/") is refused.
bool IsSafeEntryName(const char* name);

class ArchiveExtractor {
public:
    // Takes the archive over; it is closed with the extractor.
    ArchiveExtractor(std::string destination, HKArchive archive, UiController* progress);
    ~ArchiveExtractor();
    ArchiveExtractor(const ArchiveExtractor&) = delete;
    ArchiveExtractor& operator=(const ArchiveExtractor&) = delete;

    // The archive's folder prefix (all of it for "") into the destination.
    void Extract(const std::string& prefix);
    bool Verify(const std::string& prefix);

    std::string GetStagingPath(const char* name) const;
    // An entry the setup rewrites after extraction: verification asks only
    // that it is there, since its content is the setup's by then.
    void SetRewrittenEntry(const std::string& name) { m_rewritten = name; }

private:
    HKEnumerator OpenEnumerator(const std::string& prefix);
    void ExtractFile(const char* name);
    void CreateFolder(const char* name);
    void FinishRenames();
    bool CheckFile(const char* name) const;
    bool Cancelled() const;

    std::string m_destination;
    HKArchive m_archive;
    UiController* m_progress;
    std::string m_rewritten;
};

// The setup archive: "SetupOSX.kvr" in the source folder, else the one in
// the installer tome, else the tome itself; 0 when none opens.
HKArchive OpenSetupArchive();

// -1 for a missing application, else the highest version folder beside it
// (0 for none).
int GetInstalledVersion(const std::string& applicationPath);
// The number after the first folder name below `folder` that starts with
// the prefix; 0 for none, -1 for an enumeration error.
int FindPackedVersion(HKArchive archive, const char* folder, const char* prefix, UiController* progress);
int GetPackedVersion(const char* folder, const char* prefix);
bool IsPackedAgentNewer();
bool IsPackedClientNewer();
bool IsClientInstalled();

void ExtractAgent(UiController* progress);
void ExtractClient(UiController* progress);
bool VerifyAgent(UiController* progress);
bool VerifyClient(UiController* progress);
// "<locale>" in the launcher's ".agent.db" becomes the setup's locale and
// "<patch_url>" its patch service URL.
void LocalizeClientDatabase();

// The file's text; empty when it is missing or cannot be read whole.
std::string ReadTextFile(const std::string& path);
// Replaces the existing file's content; false when it is missing or the
// open or write fails.
bool WriteTextFile(const std::string& path, const std::string& text);
void ReplaceAll(std::string& text, const std::string& from, const std::string& to);

}  // namespace Bootstrapper
