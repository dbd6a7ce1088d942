/*
 * Keeps an append-only log of working names beside the install folder and reads back those still
 * owned. SetFolder chooses the log's path, and the first Record or Disown that has something to
 * write opens the file. A "+" line claims a name and a "-" line gives it up; Names replays them in
 * order. Relative is the shared filter: it decides what may be written and is applied again to
 * what is read. Without a path, writing counts as success and Names returns nothing.
 */
#include "Agent/Installer/Conflict/WorkingJournal.h"

#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "Agent/Installer/State/InstallLog.h"
#include "Agent/Installer/Tables/InstallerObjects.h"
#include "Agent/Installer/Tables/InstallerStrings.h"
#include "Tarnwell/Sys/Platform/FileIO.h"

namespace Agent {
namespace Installer {

namespace {

constexpr std::size_t kMaxName = 4096;

// A new or removed directory entry is not sure to survive a power loss until the folder itself is
// synced. Failure to open the folder is ignored.
void SyncFolder(const std::string& folder) {
    int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    Tarnwell::Platform::FullSync(fd);
    ::close(fd);
}

bool EndsWith(const std::string& text, const char* tail) {
    std::size_t n = std::char_traits<char>::length(tail);
    // Strictly longer, so a component that is just ".temp", with no name before it, is not a
    // working form.
    return text.size() > n && text.compare(text.size() - n, n, tail) == 0;
}

// The forms the manager gives what it makes or sets aside: "NAME.temp",
// "NAME.xxxxxxxx.temp", "NAME.Trash".
bool IsWorkingForm(const std::string& component) {
    return EndsWith(component, ".temp") || EndsWith(component, ".Trash");
}

// Empty pieces are kept: "a//b" gives "a", "" and "b". Relative depends on this to refuse doubled
// and trailing slashes.
std::vector<std::string> Components(const std::string& relative) {
    std::vector<std::string> parts;
    for (std::size_t start = 0;;) {
        std::size_t slash = relative.find('/', start);
        parts.push_back(relative.substr(start, slash == std::string::npos ? std::string::npos : slash - start));
        if (slash == std::string::npos) return parts;
        start = slash + 1;
    }
}

// A journal only the run's user could have written.
bool IsTrusted(int fd) {
    // Asks the open descriptor, not the path, so the answer concerns the very file that is read or
    // written even if the name is replaced meanwhile.
    struct stat info;
    return ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_uid == ::geteuid() &&
           (info.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

}  // namespace

WorkingJournal& GetWorkingJournal() {
    static WorkingJournal journal;
    return journal;
}

void WorkingJournal::Release() {
    if (m_fd >= 0) ::close(m_fd);
    m_fd = -1;
}

void WorkingJournal::SetFolder(const std::string& installFolder) {
    // Append reuses an open descriptor without looking at the path, so the old one must go before
    // the folder changes.
    Release();
    m_path.clear();
    m_base.clear();
    std::string folder = installFolder;
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    std::size_t slash = folder.rfind('/');
    // Leaves out an empty path, one without a slash and "/" itself, which has no name to build the
    // journal's from. "/games/Foo/" gives the base "/games" and the journal "/games/.Foo.working".
    if (slash == std::string::npos || slash + 1 >= folder.size()) return;
    std::string base = slash == 0 ? "/" : folder.substr(0, slash);
    struct stat info;
    if (::stat(base.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) return;
    m_base = base;
    m_folderName = folder.substr(slash + 1);
    m_path = (slash == 0 ? std::string() : base) + "/." + m_folderName + ".working";
}

// With the folder "/games/Foo", the name "/games/Foo/a.bin.temp" becomes "Foo/a.bin.temp".
// "/games/Foo/a.bin" gives an empty string because no component has a working form, and so does
// "/games/Other/a.temp" because its first step is another folder.
std::string WorkingJournal::Relative(const std::string& name) const {
    std::string prefix = m_base == "/" ? m_base : m_base + "/";
    if (m_base.empty() || name.size() <= prefix.size() || name.compare(0, prefix.size(), prefix) != 0) return {};
    std::string relative = name.substr(prefix.size());
    std::vector<std::string> parts = Components(relative);
    bool working = false;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        const std::string& part = parts[i];
        if (part.empty() || part == "." || part == "..") return {};
        bool own = i == 0 && strcasecmp(part.c_str(), m_folderName.c_str()) == 0;
        // The first step is the install folder itself or a working form of it.
        if (i == 0 && !own && strncasecmp(part.c_str(), (m_folderName + ".").c_str(), m_folderName.size() + 1) != 0)
            return {};
        // One working component is enough, so files inside a temporary folder qualify under their
        // plain names. The install folder's own name does not count: if it ended in ".temp",
        // everything installed below it would otherwise pass as a working name.
        working = working || (!own && IsWorkingForm(part));
    }
    return working ? relative : std::string();
}

bool WorkingJournal::Append(const std::string& text) {
    if (m_path.empty()) return true;
    if (m_fd < 0) {
        // O_EXCL makes the open fail if something appears under the name after this check, and
        // O_NOFOLLOW refuses a link there.
        bool fresh = ::access(m_path.c_str(), F_OK) != 0;
        int flags = O_WRONLY | O_APPEND | O_NOFOLLOW | O_CLOEXEC | (fresh ? O_CREAT | O_EXCL : 0);
        m_fd = ::open(m_path.c_str(), flags, 0644);
        if (m_fd < 0 && (errno == EACCES || errno == EPERM || errno == EROFS)) {
            // A folder the user may install into but not write beside: no journal, as before it.
            GetInstallLog().AddEntry(
                MakeFormattedString("No journal of working names: %s cannot be written.", m_path.c_str()));
            // Turns journalling off until the next SetFolder; later calls then succeed without
            // writing.
            m_path.clear();
            return true;
        }
        if (m_fd < 0) return false;
        // Names written into someone else's journal would never be honoured.
        if (!IsTrusted(m_fd)) {
            Release();
            return false;
        }
        if (fresh) SyncFolder(m_base);
    }
    // The caller makes the names once this returns true, so the lines must have reached the disk
    // by then.
    return Tarnwell::Platform::WriteAll(m_fd, text.data(), text.size()) && ::fdatasync(m_fd) == 0;
}

bool WorkingJournal::Record(const std::vector<std::string>& names) {
    std::string text;
    for (const std::string& name : names) {
        std::string relative = Relative(name);
        // A line break inside a name would split its entry in two, so such names are left out, as
        // are overlong ones. Skipping does not make the call fail. The others go out in one write
        // with one sync.
        if (!relative.empty() && relative.size() < kMaxName && relative.find('\n') == std::string::npos) {
            text += "+" + relative + "\n";
        }
    }
    return text.empty() || Append(text);
}

bool WorkingJournal::Disown(const std::string& name) {
    std::string relative = Relative(name);
    return relative.empty() || relative.find('\n') != std::string::npos || Append("-" + relative + "\n");
}

std::vector<std::string> WorkingJournal::Names() const {
    std::vector<std::string> names;
    if (m_path.empty()) return names;
    // O_NONBLOCK keeps the open from hanging on a named pipe before IsTrusted can turn it away.
    int fd = ::open(m_path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return names;
    if (!IsTrusted(fd)) {
        ::close(fd);
        return names;
    }
    std::string text;
    char buffer[65536];
    for (ssize_t got; text.size() < kMaxBytes && (got = ::read(fd, buffer, sizeof buffer)) > 0;) {
        text.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(fd);
    // A line cut short by a kill is no name.
    std::size_t end = text.rfind('\n');
    text.resize(end == std::string::npos ? 0 : end + 1);
    for (std::size_t start = 0; start < text.size();) {
        std::size_t stop = text.find('\n', start);
        std::string line = text.substr(start, stop - start);
        start = stop + 1;
        if (line.size() < 2) continue;
        std::string name = (m_base == "/" ? m_base : m_base + "/") + line.substr(1);
        // The file's content is checked like a fresh name: the line must come back from Relative
        // unchanged, which drops entries with ".." or without a working form.
        if (Relative(name) != line.substr(1)) continue;
        if (line[0] == '+') {
            names.push_back(name);
        } else if (line[0] == '-') {
            // Removes every earlier copy of the name, while a later "+" line claims it again: "+",
            // "-", "+" for one name leaves it listed once.
            names.erase(std::remove(names.begin(), names.end(), name), names.end());
        }
    }
    return names;
}

void WorkingJournal::Close() {
    Release();
    // The path is kept, so a later Record starts a new journal. The folder is synced so that the
    // removed file does not come back after a crash.
    if (!m_path.empty() && ::unlink(m_path.c_str()) == 0) SyncFolder(m_base);
}

}  // namespace Installer
}  // namespace Agent
