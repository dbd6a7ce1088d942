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

// The program an entry for `target` starts: the target itself when it is an
// executable file, or a bundle's executable (Contents/MacOS/ and the
// bundle's name without ".app"); empty for anything else, which the entry
// opens instead.
std::string ProgramOf(std::string target) {
    while (target.size() > 1 && target.back() == '/') target.pop_back();
    struct stat st;
    if (::stat(target.c_str(), &st) != 0) return std::string();
    if (S_ISREG(st.st_mode)) return (st.st_mode & 0111) != 0 ? target : std::string();
    if (!S_ISDIR(st.st_mode) || !EndsWith(target, ".app")) return std::string();
    std::size_t slash = target.rfind('/');
    std::string name = target.substr(slash == std::string::npos ? 0 : slash + 1);
    std::string program = target + "/Contents/MacOS/" + name.substr(0, name.size() - 4);
    return ::access(program.c_str(), X_OK) == 0 ? program : std::string();
}

// The "Exec" value that starts `program`: one quoted argument with the
// characters quoting reserves escaped, then the backslashes escaped once
// more as every string value's are; a literal '%' is doubled.
std::string ExecValue(const std::string& program) {
    std::string quoted = "\"";
    for (char c : OneLine(program)) {
        if (c == '%') {
            quoted += "%%";
            continue;
        }
        if (std::strchr("\"`$\\", c)) quoted += '\\';
        quoted += c;
    }
    quoted += '"';
    std::string value;
    for (char c : quoted) value += c == '\\' ? std::string("\\\\") : std::string(1, c);
    return value;
}

// An application entry that starts the target's program, or a link entry
// that opens the target where it has none.
bool WriteDesktopEntry(int folderFd, const char* name, const std::string& target, const std::string& title) {
    const std::string program = ProgramOf(target);
    // A desktop trusts only the entries that may be run.
    int fd =
        ::openat(folderFd, name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, program.empty() ? 0644 : 0755);
    if (fd < 0) return false;
    std::string entry = "[Desktop Entry]\nName=" + OneLine(title) + "\n";
    entry += program.empty() ? "Type=Link\nURL=" + FileUrl(target) + "\n"
                             : "Type=Application\nExec=" + ExecValue(program) + "\nTerminal=false\n";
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
