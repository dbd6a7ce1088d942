/*
 * Orders map keys without regard to case and reduces list paths to a checked slash form, with the
 * extension as the first sort key of patch entries.
 */
#include "Agent/Installer/PatchList/PatchEntries.h"

#include <strings.h>

#include <cctype>

namespace Agent {
namespace Installer {

std::string PatchKeyExtension(const std::string& key) {
    // A dot counts only after the last separator: "Data/a.b.txt" gives "txt", while "v1.2/readme"
    // gives "" because its dot belongs to the folder.
    std::size_t element = key.find_last_of("/\\");
    std::size_t dot = key.rfind('.');
    if (dot == std::string::npos || (element != std::string::npos && dot < element)) return std::string();
    return key.substr(dot + 1);
}

bool NoCaseLess::operator()(const std::string& a, const std::string& b) const {
    return strcasecmp(a.c_str(), b.c_str()) < 0;
}

bool PatchKeyLess::operator()(const std::string& a, const std::string& b) const {
    int byExtension = strcasecmp(PatchKeyExtension(a).c_str(), PatchKeyExtension(b).c_str());
    if (byExtension != 0) return byExtension < 0;
    return strcasecmp(a.c_str(), b.c_str()) < 0;
}

bool NormaliseListPath(const std::string& path, std::string& normalised) {
    normalised.clear();
    if (path[0] == '/' || path[0] == '\\') return false;
    if (path.size() >= 2 && path[1] == ':' && std::isalpha(static_cast<unsigned char>(path[0]))) return false;
    std::size_t start = 0;
    // The bound includes the size so that the last element, which has no separator after it, is
    // checked too. "Data\.//x.kvr" becomes "Data/x.kvr"; "." alone leaves nothing and fails.
    while (start <= path.size()) {
        std::size_t end = path.find_first_of("/\\", start);
        if (end == std::string::npos) end = path.size();
        std::string element = path.substr(start, end - start);
        if (element == "..") return false;
        if (!element.empty() && element != ".") {
            if (!normalised.empty()) normalised += '/';
            normalised += element;
        }
        start = end + 1;
    }
    return !normalised.empty();
}

}  // namespace Installer
}  // namespace Agent
