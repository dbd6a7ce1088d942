// Mounted removable volumes (installation discs and other ejectable media)
// found by name and by a file that must be on them. On Linux the volumes
// are the mounts of /proc/self/mountinfo whose block device is removable;
// a volume's name is its mount folder's name (/media/<user>/<LABEL>).
#pragma once

#include <string>
#include <vector>

namespace Agent {
namespace Installer {

struct Volume {
    std::string name;
    std::string root;  // slash form, no trailing separator
};

class VolumeSource {
public:
    virtual ~VolumeSource() = default;
    // The ejectable volumes in mount order.
    virtual std::vector<Volume> EjectableVolumes() = 0;
};

// The system's volumes; a test puts its own source in place (null restores).
VolumeSource& CurrentVolumeSource();
void SetVolumeSource(VolumeSource* source);

// The first ejectable volume whose name equals `title` ignoring case (any
// name when empty) and that holds `checkFile` (anything when empty): its
// root with "/" appended, in backslash form; "" when none.
std::string InstallerFindVolume(const std::string& title, const std::string& checkFile);
// Repeats the search every 100 ms, showing error 802 with the title on the
// status board, until the volume is there or a stop (or the job abort) is
// requested; "" at once for a web installation and when stopped.
std::string InstallerWaitForDisc(const std::string& title, const std::string& checkFile);

// Whether the path lies on one of the ejectable volumes.
bool InstallerIsOnEjectableMedia(const std::string& path);

}  // namespace Installer
}  // namespace Agent
