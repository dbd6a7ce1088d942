/*
 * Asks the socket for its pending error through SO_ERROR, which also clears it, so a second call
 * reports 1 unless another error has arrived.
 */
#include "Source/Packages/Streaming/Transport/SocketCheck.h"

#include <sys/socket.h>

#include <cerrno>

namespace Tarnwell::Net {

int CheckSocketError(int socket, int events) {
    if ((events & 3) == 0) return 0;
    int error = 0;
    socklen_t length = sizeof error;
    if (getsockopt(socket, SOL_SOCKET, SO_ERROR, &error, &length) != 0) error = errno;
    if (error == 0) return 1;
    errno = error;
    return -1;
}

}  // namespace Tarnwell::Net
