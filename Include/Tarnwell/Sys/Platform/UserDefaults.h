// An application's user defaults: the property list "<domain>.plist" in the
// preferences folder ($XDG_CONFIG_HOME/Tarnwell, else ~/.config/Tarnwell),
// the domain being the application's bundle identifier.
#pragma once

namespace Tarnwell {
namespace Platform {

// The boolean value of key: <true/>, a non-zero <integer>, or a <string>
// "YES", "true" or "1". False when the key, the file or the domain is absent.
bool UserDefaultBool(const char* domain, const char* key);

}  // namespace Platform
}  // namespace Tarnwell
