#include "Tarnwell/Sys/Platform/Links.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstring>

#include "Tarnwell/Sys/Platform/FileIO.h"

namespace Tarnwell {
namespace Platform {

namespace {

bool EndsWith(const std::string& text, const char* suffix) {
    std::size_t n = std::strlen(suffix);
    return text.size() >= n && text.compare(text.size() - n, n, suffix) == 0;
}

// file:// URL of an absolute path, with the characters a URL may not hold
// percent-escaped.
std::string FileUrl(const std::string& path) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string url = "file://";
    for (unsigned char c : path) {
        if (std::isalnum(c) || std::strchr("/-._~", c)) {
            url += static_cast<char>(c);
        } else {
            url += '%';
            url += kHex[c >> 4];
            url += kHex[c & 15];
        }
    }
    return url;
}

// Desktop entry values may not hold line breaks.
std::string OneLine(const std::string& text) {
    std::string line;
    for (char c : text) line += (c == '\n' || c == '\r') ? ' ' : c;
    return line;
}

bool WriteDesktopEntry(int folderFd, const char* name, const std::string& target, const std::string& title) {
    int fd = ::openat(folderFd, name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    std::string entry = "[Desktop Entry]\nType=Link\nName=" + OneLine(title) + "\nURL=" + FileUrl(target) + "\n";
    bool ok = WriteAll(fd, entry.data(), entry.size()) && ::fsync(fd) == 0;
    ok = ::close(fd) == 0 && ok;
    if (!ok) ::unlinkat(folderFd, name, 0);
    return ok;
}

}  // namespace

bool CreateLink(const std::string& target, const std::string& linkPath, const std::string& name) {
    std::size_t slash = linkPath.rfind('/');
    std::string folder = slash == std::string::npos ? "." : (slash == 0 ? "/" : linkPath.substr(0, slash));
    std::string file = slash == std::string::npos ? linkPath : linkPath.substr(slash + 1);
    if (file.empty() || file == "." || file == "..") return false;
    int folderFd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folderFd < 0) return false;
    bool ok = false;
    struct stat st;
    bool exists = ::fstatat(folderFd, file.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
    if (!(exists && S_ISDIR(st.st_mode)) && (!exists || ::unlinkat(folderFd, file.c_str(), 0) == 0)) {
        if (EndsWith(file, ".desktop")) ok = WriteDesktopEntry(folderFd, file.c_str(), target, name);
        else ok = ::symlinkat(target.c_str(), folderFd, file.c_str()) == 0;
    }
    ::close(folderFd);
    return ok;
}

}  // namespace Platform
}  // namespace Tarnwell
