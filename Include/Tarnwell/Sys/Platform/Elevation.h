// Administrator launches: the elevation tool (pkexec by default, the
// setting TARNWELL_ELEVATE_TOOL) runs our helper tarnwell-elevate as root;
// the helper prints one marker line and then becomes the target. Marker
// seen: authorised. No marker and the tool exits 126 or 127: declined.
// A caller that is root already runs the program directly.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace Tarnwell {
namespace Platform {

// The line the helper prints before it executes the target.
extern const char kElevationMarker[];

// TARNWELL_ELEVATE_TOOL, else "/usr/bin/pkexec".
std::string ElevationTool();
// TARNWELL_ELEVATE_HELPER, else "tarnwell-elevate" beside the running
// executable, beside its bundle, or in the folder above that (the Agent's
// root folder for an Agent in a version folder); the first that exists.
std::string ElevationHelper();

// True when nobody but root and `uid` can change the file or any folder
// above it: no foreign owner, no group or other write bit (folders with the
// sticky bit excepted).
bool IsTrustedPath(const char* path, uid_t uid);

// Unavailable: no trusted helper, so nobody could be asked.
enum class ElevationOutcome { kAuthorised, kDeclined, kFailed, kUnavailable };

struct ElevatedProcess {
    pid_t pid = -1;     // the tool (or the helper when run directly)
    int outputFd = -1;  // the target's standard output after the marker
};

// Blocks until the marker has come or the tool has ended (bounded by the
// prompt time-out). On Authorised the caller owns `out`.
ElevationOutcome LaunchElevated(const std::string& executable, const std::vector<std::string>& args,
                                ElevatedProcess* out);

}  // namespace Platform
}  // namespace Tarnwell
