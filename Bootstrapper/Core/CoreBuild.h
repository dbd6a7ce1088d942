// Where the setup's use of the core library differs from the Agent's:
// folders it makes as root belong to the logged-in user, and the core log's
// idle files are closed from a thread of the setup's own.
#pragma once

namespace Bootstrapper {

// Hands the path to the logged-in user (group unchanged, a final link not
// followed). Failures are ignored: the item then stays root's.
void GiveToLoginUser(const char* path);

// Makes the folder and its missing parents with mode 0755 (the creation
// mask applies); each level made while running as root is handed to the
// logged-in user. True when the folder exists afterwards.
bool MakeDirectories(const char* path);

// Starts, once, the thread that closes the core log's idle files every
// 5 seconds; StopLogIdleCloser ends it (at exit at the latest).
void StartLogIdleCloser();
void StopLogIdleCloser();

}  // namespace Bootstrapper
