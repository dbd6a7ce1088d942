// Path texts. Both '/' and '\\' count as separators everywhere here.
#pragma once

#include <string>

namespace Tarnwell {
namespace String {

const char* GetFileName(const char* path);  // after the last separator; "" for null
char* GetFileName(char* path);
const char* GetExtension(const char* path);   // after the last '.' of the last component, else the NUL
const char* FindExtension(const char* path);  // at that '.', else the NUL
const char* FindExtensionAt(const char* path, int k);
char FirstSeparatorOf(const char* path);  // '/' when there is none
// '\\' becomes '/', in place, whatever the length.
void ToForwardSlashes(std::string& path);
// Every separator after the first becomes the first one; src may equal dst.
char* UnifySeparators(const char* src, char* dst, int size);
// separator 0: the path's first separator, else '/'.
void AddTrailingSeparator(char* path, int size, char separator);
void SplitPath(const char* path, char* dirOut, int dirSize, char* nameOut, int nameSize);
char* JoinPath(char* dst, int size, const char* directory, const char* name);

}  // namespace String

namespace Process {
// The main bundle: "X.app" when the executable lies in X.app/Contents/MacOS,
// else the executable's folder.
bool GetBundlePath(char* dst, int size);
// The folder holding the main bundle, with its trailing separator.
bool GetBundleDirectory(char* dst, int size);
}  // namespace Process
}  // namespace Tarnwell
