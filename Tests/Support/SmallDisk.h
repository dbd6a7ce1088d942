// A disk of a fixed small size for the full-disk tests: a tmpfs mounted over
// a folder (root only) and taken away with the scope, and a filler that
// leaves it a given room.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace TestSupport {

class SmallDisk {
public:
    // options as mount(8) takes them for tmpfs, e.g. "size=16m".
    SmallDisk(std::string folder, const std::string& options) : m_folder(std::move(folder)) {
        m_mounted = ::mount("tmpfs", m_folder.c_str(), "tmpfs", 0, options.c_str()) == 0;
    }
    ~SmallDisk() {
        if (m_mounted) ::umount2(m_folder.c_str(), MNT_DETACH);
    }
    SmallDisk(const SmallDisk&) = delete;
    SmallDisk& operator=(const SmallDisk&) = delete;

    bool Mounted() const { return m_mounted; }

private:
    std::string m_folder;
    bool m_mounted = false;
};

// Appends to the file at path until the file system holding folder has at
// most room bytes left; false when the file cannot be opened.
inline bool LeaveRoom(const std::string& folder, const std::string& path, std::int64_t room) {
    struct statvfs volume;
    if (::statvfs(folder.c_str(), &volume) != 0) return false;
    std::int64_t left = static_cast<std::int64_t>(volume.f_bavail) * static_cast<std::int64_t>(volume.f_frsize) - room;
    const int fd = ::open(path.c_str(), O_CREAT | O_WRONLY | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    const std::vector<char> chunk(64 << 10, 'x');
    while (left > 0) {
        const ssize_t put =
            ::write(fd, chunk.data(), static_cast<std::size_t>(std::min<std::int64_t>(left, chunk.size())));
        if (put <= 0) break;
        left -= put;
    }
    ::close(fd);
    return true;
}

}  // namespace TestSupport
