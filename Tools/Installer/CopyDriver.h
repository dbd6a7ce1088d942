// "copy": every file of source archives into plain files of an install
// folder through the job pipeline, as one operation of a run (ledger,
// commit, undo). A test driver for the pipeline until the file list's
// repack operations drive it.
#pragma once

#include <string>
#include <vector>

namespace CopyDriver {

// 0 installed, 1 failed, 2 canceled (everything undone).
int Run(std::vector<std::string> args);

}  // namespace CopyDriver
