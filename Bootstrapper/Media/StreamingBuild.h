// Where the setup's streamed download works differently from the Agent's:
// fetched bytes are written behind the fetch by the storage thread, and an
// open streamed file answers its information from its own record and the
// manifest. Both are installed for the setup's own process while it streams.
#pragma once

namespace Bootstrapper {

// Sets the write-behind writer and puts the information layer on top of the
// file-system stack (above the streaming layer, so after streaming started).
void InstallStreamingBuild();
// Takes both away again; before streaming stops, whose layer must be the top.
void RemoveStreamingBuild();

}  // namespace Bootstrapper
