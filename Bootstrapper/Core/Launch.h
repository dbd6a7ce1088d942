// The setup's launches: the Agent Selector and new copies of the setup.
// Arguments always travel as argv on this system, so the core launcher
// starts them; before a launch that runs as root, the program and every
// folder above it must belong to root or the invoking user and be
// writable by no one else.
#pragma once

#include "Tarnwell/Sys/Process/Process.h"

namespace Bootstrapper {

// False with result code 3 (and a log line) when a root launch would run a
// program others could have replaced; otherwise the core launcher's answer.
bool LaunchProgram(const char* path, const Tarnwell::Process::LaunchRequest& request,
                   Tarnwell::Process::LaunchResult* result);

// Whether the program at path, its bundle's executable included, and every
// folder above it are owned by root or uid and not group/other-writable.
bool IsSafeToRunAsRoot(const char* path, unsigned uid);

}  // namespace Bootstrapper
