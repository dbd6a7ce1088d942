// Opening a path beneath a folder already open, so that neither ".." nor a
// symbolic link takes the resolution out of it. Used where a path comes from
// outside and a link planted inside the folder must not redirect a change.
#pragma once

#include <sys/types.h>

namespace Tarnwell {
namespace Platform {

// openat() of `relative` beneath the folder `dirfd`: links that stay inside
// are followed, one that leads out (or "..", or an absolute link) fails with
// EXDEV. `flags` may hold O_NOFOLLOW for the last component. Returns the
// descriptor or -1 with errno set.
int OpenBeneath(int dirfd, const char* relative, int flags, mode_t mode = 0);

}  // namespace Platform
}  // namespace Tarnwell
