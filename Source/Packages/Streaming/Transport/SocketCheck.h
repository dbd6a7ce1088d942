// Whether a socket that a poll reported ready ended in an error.
#pragma once

namespace Tarnwell::Net {

// 0 when neither of the two lowest event bits is set; else 1 without a
// pending error, -1 with one (left in errno).
int CheckSocketError(int socket, int events);

}  // namespace Tarnwell::Net
