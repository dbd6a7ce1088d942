/*
 * Reads one yes-or-no preference from a domain's XML plist in the preferences folder.
 * UserDefaultBool loads the whole file and ValueAfterKey finds the value by plain text search, not
 * by parsing. A missing file, a missing key and an unrecognised value all come back as false, so
 * callers cannot tell them from a stored false.
 */
#include "Tarnwell/Sys/Platform/UserDefaults.h"

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "Tarnwell/Sys/Platform/FindFolder.h"
#include "Tarnwell/Sys/Platform/Gestalt.h"

namespace Tarnwell {
namespace Platform {
namespace {

// The element that follows <key>name</key>, e.g. "<true/>" or
// "<integer>1</integer>", with blanks around it removed.
std::string ValueAfterKey(const std::string& plist, const char* name) {
    std::string key = std::string("<key>") + name + "</key>";
    std::size_t at = plist.find(key);
    if (at == std::string::npos) return "";
    at = plist.find('<', at + key.size());
    if (at == std::string::npos) return "";
    std::size_t close = plist.find('>', at);
    if (close == std::string::npos) return "";
    // A self-closing element such as <true/> is complete here; others run on through their closing
    // tag.
    if (plist[close - 1] == '/') return plist.substr(at, close - at + 1);
    std::size_t end = plist.find("</", close);
    std::size_t endClose = end == std::string::npos ? end : plist.find('>', end);
    return endClose == std::string::npos ? "" : plist.substr(at, endClose - at + 1);
}

}  // namespace

bool UserDefaultBool(const char* domain, const char* key) {
    // A slash in the domain could lead the path built below out of the preferences folder.
    if (!domain || !*domain || std::strchr(domain, '/') || !key) return false;
    std::string folder;
    if (!FindFolder(FourCharCode("pref"), false, folder)) return false;
    std::ifstream in(folder + "/" + domain + ".plist", std::ios::binary);
    if (!in) return false;
    std::stringstream text;
    text << in.rdbuf();
    std::string value = ValueAfterKey(text.str(), key);
    if (value == "<true/>") return true;
    // Nine is the length of "<integer>"; atol stops at the next "<", so <integer>2</integer> gives
    // 2, which is true.
    if (value.rfind("<integer>", 0) == 0) return std::atol(value.c_str() + 9) != 0;
    return value == "<string>YES</string>" || value == "<string>true</string>" || value == "<string>1</string>";
}

}  // namespace Platform
}  // namespace Tarnwell
