// The permission walks can run as root on folders that users can write to,
// so they work relative to the descriptor of each folder, never follow a
// symbolic link, and never leave the folder they were given.
#include "Shared/Shared/Util/SharedFolders.h"

#include <string>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "Tarnwell/Sys/File/File.h"
#include "Tarnwell/Sys/Platform/FindFolder.h"
#include "Tarnwell/Sys/Platform/Gestalt.h"

namespace Shared {

namespace {

constexpr size_t kMaxFolderPath = 1024;
constexpr size_t kMaxParentPath = 5095;
constexpr const char* kProbeSuffix = ".temp_827236_";

enum class Walk { kAddAll, kSetWorldWritable };

bool IsSeparator(char c) { return c == '/' || c == '\\'; }

// The start of a walk: its folder's descriptor and the last component, so
// that a link in that last place is seen instead of followed.
class StartPoint {
public:
    explicit StartPoint(const char* path) {
        std::string text = path ? path : "";
        while (text.size() > 1 && text.back() == '/') text.pop_back();
        if (text.empty()) return;
        size_t slash = text.find_last_of('/');
        std::string folder = slash == std::string::npos ? "." : (slash == 0 ? "/" : text.substr(0, slash));
        m_name = slash == std::string::npos ? text : text.substr(slash + 1);
        if (text == "/") m_name = ".";
        m_folder = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    }
    ~StartPoint() {
        if (m_folder != -1) close(m_folder);
    }
    StartPoint(const StartPoint&) = delete;
    StartPoint& operator=(const StartPoint&) = delete;

    // False when the path is missing or a symbolic link.
    bool Inspect(struct stat& info) const {
        return m_folder != -1 && fstatat(m_folder, m_name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 &&
               !S_ISLNK(info.st_mode);
    }
    int Folder() const { return m_folder; }
    const std::string& Name() const { return m_name; }

private:
    int m_folder = -1;
    std::string m_name;
};

bool ChangeMode(int folder, const std::string& name, const struct stat& info, Walk walk) {
    mode_t mode = walk == Walk::kAddAll ? ((info.st_mode & 07777) | 0777) : 0777;
    return fchmodat(folder, name.c_str(), mode, AT_SYMLINK_NOFOLLOW) == 0;
}

std::vector<std::string> EntryNames(int folder) {
    std::vector<std::string> names;
    int listing = fcntl(folder, F_DUPFD_CLOEXEC, 0);
    if (listing == -1) return names;
    DIR* dir = fdopendir(listing);
    if (!dir) {
        close(listing);
        return names;
    }
    while (dirent* entry = readdir(dir)) {
        std::string name = entry->d_name;
        if (name != "." && name != "..") names.push_back(name);
    }
    closedir(dir);
    return names;
}

// Changes the item `name` of `folder` and, for a folder, everything in it.
// Only regular files and folders change; links and other kinds are skipped.
bool ChangeTree(int folder, const std::string& name, Walk walk) {
    struct stat info;
    if (fstatat(folder, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) return false;
    if (!S_ISREG(info.st_mode) && !S_ISDIR(info.st_mode)) return true;

    bool ok = ChangeMode(folder, name, info, walk);
    if (!ok && walk == Walk::kSetWorldWritable) return false;
    if (!S_ISDIR(info.st_mode)) return ok;

    int child = openat(folder, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (child == -1) return walk == Walk::kAddAll ? ok : false;
    for (const std::string& entry : EntryNames(child)) {
        bool entryOk = ChangeTree(child, entry, walk);
        ok = ok && entryOk;
        if (!ok && walk == Walk::kSetWorldWritable) break;
    }
    close(child);
    return ok;
}

std::string FolderOfType(const char (&type)[5]) {
    std::string path;
    if (!Tarnwell::Platform::FindFolder(Tarnwell::Platform::FourCharCode(type), true, path)) return std::string();
    return path;
}

}  // namespace

std::string GetSharedFolder() {
    std::string users = FolderOfType("usrs");
    if (users.empty() || users.size() > kMaxFolderPath) return std::string();
    return users + "/Shared/Tarnwell";
}

std::string GetPreferencesFolder() { return FolderOfType("pref"); }

std::string GetDataFolder(bool preferences) { return preferences ? GetPreferencesFolder() : GetSharedFolder(); }

bool CheckPosixPermissions(const char* path, uint32_t flags) {
    struct stat info;
    if (!path || stat(path, &info) != 0) return true;
    if ((flags & kAccessRead) && !(info.st_mode & 0444)) return false;
    if ((flags & kAccessWrite) && !(info.st_mode & 0222)) return false;
    if ((flags & kAccessExecute) && !(info.st_mode & 0111)) return false;
    return true;
}

bool CheckAccess(const char* path, uint32_t flags) {
    if (!path) return flags == 0;
    if ((flags & kAccessRead) && access(path, R_OK) != 0) return false;
    if ((flags & kAccessWrite) && access(path, W_OK) != 0) {
        std::string probe = std::string(path) + kProbeSuffix;
        if (!Tarnwell::File::CreateDirectory(probe.c_str(), false, true)) return false;
        // The probe said what it had to; an empty folder left behind harms nothing.
        (void)Tarnwell::File::RemoveDirectory(probe.c_str());
    }
    if (flags & kAccessExecute) return access(path, X_OK) == 0;
    return true;
}

bool IsRunningAsRoot() { return geteuid() == 0; }

bool GrantAllPermissions(const char* path) {
    StartPoint start(path);
    struct stat info;
    if (!start.Inspect(info)) return false;
    if ((info.st_mode & 0444) && (info.st_mode & 0222) && (info.st_mode & 0111)) return true;
    return ChangeTree(start.Folder(), start.Name(), Walk::kAddAll);
}

bool MakeWorldWritable(const char* folder) {
    StartPoint start(folder);
    struct stat info;
    if (!start.Inspect(info)) return false;
    mode_t previous = umask(0);
    bool ok = ChangeTree(start.Folder(), start.Name(), Walk::kSetWorldWritable);
    umask(previous);
    return ok;
}

bool IsDataFolderReadable(bool preferences) {
    std::string folder = GetDataFolder(preferences);
    return !folder.empty() && Tarnwell::File::IsDirectory(folder.c_str()) && CheckAccess(folder.c_str(), kAccessRead);
}

bool EnsureDataFolder(bool preferences) {
    std::string folder = GetDataFolder(preferences);
    if (folder.empty()) return false;
    if (Tarnwell::File::GetPathType(folder.c_str()) != Tarnwell::File::kPathMissing)
        return GrantAllPermissions(folder.c_str());
    return Tarnwell::File::CreateDirectory(folder.c_str(), true, true);
}

std::string ParentFolder(const char* path) {
    std::string text = path ? path : "";
    if (text.size() > kMaxParentPath) text.resize(kMaxParentPath);
    size_t last = std::string::npos;
    for (size_t i = 0; i < text.size(); ++i)
        if (IsSeparator(text[i])) last = i;
    if (last == std::string::npos) return std::string();
    std::string folder = text.substr(0, last);
    while (!folder.empty() && IsSeparator(folder.back())) folder.pop_back();
    return folder.empty() ? "/" : folder;
}

}  // namespace Shared
