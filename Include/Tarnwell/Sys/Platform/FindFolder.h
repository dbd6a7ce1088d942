// The special folders the core library asks for by four-character type, in
// their Linux places: 'usrs' the users folder ($TARNWELL_USERS_DIR, else
// $XDG_DATA_HOME, else ~/.local/share), 'sdat' its "Shared" folder, 'asup'
// the user's application data ($XDG_DATA_HOME, else ~/.local/share) and
// 'pref' the preferences folder ($XDG_CONFIG_HOME/Tarnwell, else
// ~/.config/Tarnwell).
#pragma once

#include <cstdint>
#include <string>

namespace Tarnwell {
namespace Platform {

// False for an unknown type, without a home folder, or when `create` is
// asked and the folder cannot be made (missing parts are made 0700).
bool FindFolder(uint32_t folderType, bool create, std::string& path);

}  // namespace Platform
}  // namespace Tarnwell
