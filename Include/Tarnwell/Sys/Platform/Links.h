// Links in place of Finder alias files: a symbolic link to the target, or,
// when the link's name ends in ".desktop", a desktop entry named `name`:
// one that starts the target when it is a program or a bundle holding one,
// one that opens it otherwise.
// Whatever stood at the link path (a file or a link, never a folder) is
// removed first, the link itself and not what it points to.
#pragma once

#include <string>

namespace Tarnwell {
namespace Platform {

// False when the link path is a folder, its folder cannot be opened, or the
// link cannot be written.
bool CreateLink(const std::string& target, const std::string& linkPath, const std::string& name);

}  // namespace Platform
}  // namespace Tarnwell
