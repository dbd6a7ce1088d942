// The launcher program's start: one launcher per user (a later one hands
// its request to the running one and ends), the UI controller, the event
// loop, and a relaunch with the same arguments when the player asked for it.
// LC_NUMERIC is "C" again right after the application object exists.
#pragma once

#include <QString>

namespace Aurelis {

// The single-instance tag: the last argument that begins with "--game=".
QString InstanceTag(int argc, char** argv);
// 1 when the event loop ended with a non-zero code, else 0 (also when
// another launcher runs).
int RunLauncher(unsigned char relaunch, int argc, char** argv);
// Makes the folder that holds the launcher's bundle the working folder.
void EnterBundleFolder();
// A launcher started from the shared bundle while its own update has put a
// newer build in a version folder beside it becomes that build, with the
// same arguments; it returns only when there is none or it cannot start.
void HandOverToNewestBuild(char** argv);

}  // namespace Aurelis
