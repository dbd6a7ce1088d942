/*
 * Finds discs and other ejectable volumes, waits for a requested one, and tells whether a path
 * lies on one. All lookups go through CurrentVolumeSource, which is the system's mount table
 * unless SetVolumeSource has put another source in its place. The volumes are listed anew on each
 * lookup, so a disc inserted during the wait is seen in the next round.
 */
#include "Agent/Installer/State/RemovableMedia.h"

#include <strings.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "Agent/Installer/State/InstallerEngine.h"
#include "Agent/Installer/State/InstallerStatusBoard.h"
#include "Agent/Installer/Tables/InstallerObjects.h"
#include "Agent/Installer/Tables/InstallerStrings.h"
#include "Agent/Installer/Tables/ProductTables.h"
#include "Tarnwell/Agent/AgentCodes.h"
#include "Tarnwell/Sys/File/File.h"
#include "Tarnwell/Sys/Platform/RemovableMedia.h"

namespace Agent {
namespace Installer {

namespace {

// Bounds the number of mount lines read in one listing.
constexpr std::size_t kMaxMounts = 4096;

// Mount paths escape blanks and the like as \ooo.
std::string Unescape(const std::string& text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Needs three characters after the backslash. "\040" gives 4 * 8 = 32, a blank; a
        // backslash without three octal digits is copied as it stands.
        if (text[i] == '\\' && i + 3 < text.size()) {
            int value = 0;
            bool octal = true;
            for (std::size_t k = 1; k <= 3; ++k) {
                char c = text[i + k];
                if (c < '0' || c > '7') octal = false;
                value = value * 8 + (c - '0');
            }
            if (octal) {
                out += static_cast<char>(value);
                // Skips the digits; the loop's own step passes the backslash.
                i += 3;
                continue;
            }
        }
        out += text[i];
    }
    return out;
}

class SystemVolumes : public VolumeSource {
public:
    std::vector<Volume> EjectableVolumes() override {
        std::vector<Volume> volumes;
        std::ifstream mounts("/proc/self/mountinfo");
        std::string line;
        for (std::size_t n = 0; n < kMaxMounts && std::getline(mounts, line); ++n) {
            std::istringstream fields(line);
            std::string id, parent, device, root, mountPoint;
            // The mount point is the fifth field, and the rest of the line is not needed.
            // Unescaping has to come after this split, or a blank in the path would end the field
            // early.
            if (!(fields >> id >> parent >> device >> root >> mountPoint)) continue;
            std::string path = Unescape(mountPoint);
            if (path == "/" || !Tarnwell::Platform::IsOnRemovableMedia(path.c_str())) continue;
            // The last path component serves as the volume's name: "/media/user/DISC1" is matched
            // by the title "DISC1".
            volumes.push_back(Volume{path.substr(path.rfind('/') + 1), path});
        }
        return volumes;
    }
};

VolumeSource* g_source = nullptr;

}  // namespace

VolumeSource& CurrentVolumeSource() {
    static SystemVolumes system;
    return g_source != nullptr ? *g_source : system;
}

// The pointer is only borrowed, so the source must outlive its use here; null brings the system's
// volumes back.
void SetVolumeSource(VolumeSource* source) { g_source = source; }

// Returns the first volume that passes both tests, in backslash form with a trailing separator. An
// empty title or check file drops that test, so with both empty the first volume wins. The title
// ignores case.
std::string InstallerFindVolume(const std::string& title, const std::string& checkFile) {
    for (const Volume& v : CurrentVolumeSource().EjectableVolumes()) {
        if (!title.empty() && strcasecmp(title.c_str(), v.name.c_str()) != 0) continue;
        if (!checkFile.empty()) {
            std::string probe = v.root + "/" + InstallerToSlashes(checkFile);
            if (!Tarnwell::File::IsRegularFile(probe.c_str())) continue;
        }
        return InstallerToBackslashes(v.root + "/");
    }
    return std::string();
}

// Blocks the calling thread until the disc is found or the engine tells its jobs to give up. An
// empty result means giving up, or a product with "Web_Install", for which no volume is searched
// at all.
std::string InstallerWaitForDisc(const std::string& title, const std::string& checkFile) {
    if (GetInstallerProductData().Has("Web_Install")) return std::string();
    InstallerEngine& engine = GetInstallerEngine();
    InstallerStatusBoard& board = GetStatusBoard();
    while (!engine.ShouldJobsGiveUp()) {
        std::string found = InstallerFindVolume(title, checkFile);
        if (!found.empty()) {
            board.SetError(0, "");
            return found;
        }
        // Repeated each round with the wanted title as its text; finding the disc empties the text
        // again.
        board.SetError(Code(AgentError::kSourceOnRemovableMedia), title);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return std::string();
}

bool InstallerIsOnEjectableMedia(const std::string& path) {
    std::string p = InstallerToSlashes(path);
    for (const Volume& v : CurrentVolumeSource().EjectableVolumes()) {
        std::string root = InstallerToSlashes(v.root);
        // An empty root would turn the prefix into "/" and match every absolute path.
        if (root.empty()) continue;
        // The added slash keeps the match on whole components: root "/media/cd" covers
        // "/media/cd/x" but not "/media/cdrom/x".
        if (p == root || p.compare(0, root.size() + 1, root + "/") == 0) return true;
    }
    return false;
}

}  // namespace Installer
}  // namespace Agent
