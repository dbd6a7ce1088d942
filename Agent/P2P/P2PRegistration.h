// Makes the download engine's report records the place where the service
// core's stage reports go. The Agent program calls it once before the
// service starts.
#pragma once

namespace Agent {

void RegisterP2PArea();

}  // namespace Agent
