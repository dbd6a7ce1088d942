/*
 * Creates folders level by level, passing those made as root to the logged-in user, and runs one
 * background thread that closes the core log's idle files. The thread's start and stop share a
 * mutex and a stop flag with its loop.
 */
#include "Bootstrapper/Core/CoreBuild.h"

#include <errno.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

#include "Tarnwell/Sys/Log/Log.h"

namespace Bootstrapper {
namespace {

bool MakeOneDirectory(const std::string& path) {
    struct stat st;
    if (stat(path.c_str(), &st) == 0) return S_ISDIR(st.st_mode);
    // Another process may create the folder between the check above and this call; that counts as
    // success, but the folder's owner is then left alone.
    if (mkdir(path.c_str(), 0755) != 0) return errno == EEXIST && stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    if (geteuid() == 0) GiveToLoginUser(path.c_str());
    return true;
}

class IdleCloser {
public:
    ~IdleCloser() { Stop(); }

    void Start() {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_thread.joinable()) return;
        m_stopping = false;
        m_thread = std::thread([this] { Run(); });
    }

    void Stop() {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            if (!m_thread.joinable()) return;
            m_stopping = true;
        }
        // The lock is already released here: the thread needs it to wake and see the flag, so
        // joining while holding it would deadlock.
        m_wake.notify_all();
        m_thread.join();
    }

private:
    // Sleeps between rounds; a stop wakes it at once.
    void Run() {
        std::unique_lock<std::mutex> lock(m_mutex);
        while (!m_wake.wait_for(lock, std::chrono::seconds(5), [this] { return m_stopping; })) {
            // Released during the file work so that Start and Stop need not wait for it.
            lock.unlock();
            Tarnwell::Log::CloseIdleFiles();
            lock.lock();
        }
    }

    std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_stopping = false;
    std::thread m_thread;
};

IdleCloser& Closer() {
    static IdleCloser closer;
    return closer;
}

}  // namespace

void GiveToLoginUser(const char* path) {
    const char* login = getlogin();
    if (!login || !*login) return;
    struct passwd entry;
    struct passwd* found = nullptr;
    char buffer[4096];
    if (getpwnam_r(login, &entry, buffer, sizeof buffer, &found) != 0 || !found) return;
    if (lchown(path, found->pw_uid, gid_t(-1)) != 0) return;
}

bool MakeDirectories(const char* path) {
    if (!path || !*path) return false;
    const std::string full = path;
    // Starts at 1 to skip the root slash: "/a/b/c" makes "/a" and "/a/b" here and "/a/b/c" below.
    for (std::size_t sep = full.find('/', 1); sep != std::string::npos; sep = full.find('/', sep + 1))
        if (!MakeOneDirectory(full.substr(0, sep))) return false;
    return MakeOneDirectory(full.back() == '/' ? full.substr(0, full.size() - 1) : full);
}

void StartLogIdleCloser() { Closer().Start(); }
void StopLogIdleCloser() { Closer().Stop(); }

}  // namespace Bootstrapper
