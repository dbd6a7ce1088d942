// The question the hardware check asks before play: the warning for the
// verdict, the machine's system and video card, and whether to go on.
#pragma once

#include "Launcher/App/Driver/DriverCheck.h"

namespace Aurelis {
namespace DriverCheck {

// True: go on to play. Accepting the warning opens the rule's address
// instead; a warning other than "not supported" is remembered as seen.
bool ConfirmWithUser(const VideoDevice& device, const Game& game);

}  // namespace DriverCheck
}  // namespace Aurelis
