// Symbol names of code addresses: the function symbols of each loaded image,
// cached by address, made readable by one long-lived "/usr/bin/c++filt" on
// a pseudo-terminal. Private to the debug area.
#pragma once

#include <sys/types.h>
#include <cstddef>

namespace System_StackCrawl {

// Starts the program on a new pseudo-terminal without echo and without
// output newline translation; fd is the terminal's controlling side.
bool CreatePseudoTTY(const char* program, int* fd, pid_t* pid);
bool WriteLine(int fd, const char* text);
// One line without its line end, at most size - 1 characters.
bool ReadLine(int fd, char* line, std::size_t size);

}  // namespace System_StackCrawl
