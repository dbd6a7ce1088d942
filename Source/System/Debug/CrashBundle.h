// Bundle facts the crash handler needs, read with plain system calls so that
// they also work at start-up before the other layers are used.
#pragma once

#include <cstddef>

namespace Tarnwell {
namespace Debug {

// The main bundle: "X.app" when the program runs as X.app/Contents/MacOS/exe,
// else the executable's folder.
bool MainBundlePath(char* path, std::size_t size);
// The executable of a bundle: Contents/MacOS/ and its CFBundleExecutable.
bool BundleExecutablePath(const char* bundle, char* path, std::size_t size);
// The defaults domain of the running program: its bundle's
// CFBundleIdentifier, else the executable's file name.
bool DefaultsDomain(char* domain, std::size_t size);
// folder + "/" + name, without doubling a '/'; false when it does not fit.
bool JoinPath(char* out, std::size_t size, const char* folder, const char* name);

}  // namespace Debug
}  // namespace Tarnwell
