// The patch archives of an installation's "Updates" folder, named after the
// builds they lead from and to ("av-105-106-OSX-patch.KVR"; a from build of
// 0, as in "av-0-105-OSX-final.KVR", marks a full archive): which one to
// apply next from a build and how many steps remain.
#pragma once

#include <string>
#include <vector>

namespace Agent {

// The platform words of archive and path names.
const char* GetPlatformOS();
const char* GetPlatformCPU();
const char* GetAppExtension();

// "{CPU}", "{PLATFORM}", "{EXT}" and "{OS}" replaced by their words.
std::string ReplacePlatformPlaceholders(std::string text);

class PatchArchiveScanner {
public:
    static constexpr const char* kPattern = "^(?:av|nd|roe)\\-(\\d+)\\-?(\\d+)?\\-{OS}-(Ptr-)?(final|patch)\\.KVR$";

    struct Entry {
        int from = 0;
        int to = 0;
        std::string path;
    };

    PatchArchiveScanner(const std::string& folder, int baseBuild) : m_folder(folder), m_base(baseBuild) {}

    int CountSteps();
    // Empty when there is none.
    std::string GetNextArchive();
    const std::vector<Entry>& Entries();

private:
    void Scan();

    std::vector<Entry> m_entries;
    bool m_scanned = false;
    std::string m_folder;
    int m_base;
};

}  // namespace Agent
