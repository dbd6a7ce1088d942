// LookupSymbol: the function symbols of each loaded image, read on first use
// into one address-sorted cache, and their names made readable by c++filt.
#include "Tarnwell/Sys/Debug/CrashDump.h"

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <utility>
#include <vector>

#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "Source/System/Debug/StackCrawl.h"
#include "Tarnwell/Sys/Platform/ElfSymbols.h"
#include "Tarnwell/Sys/Platform/Modules.h"

namespace Tarnwell {
namespace Debug {
namespace {

constexpr const char* kDemangler = "/usr/bin/c++filt";
// A lookup that finds the lock held for this long (a paused thread holding
// it during a crash) gives up instead of hanging the report.
constexpr int kLockBoundSeconds = 3;
constexpr std::size_t kNameRoom = 8192;

struct SymbolCache {
    pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
    std::vector<std::pair<std::uint64_t, const char*>> symbols;  // sorted by address
    std::vector<std::uint64_t> images;                           // low addresses of the images read
    int demanglerFd = -1;
    pid_t demanglerPid = -1;
};

SymbolCache& Cache() {
    static SymbolCache* cache = new SymbolCache;  // lives as long as the process
    return *cache;
}

bool Lock(SymbolCache& cache) {
    struct timespec until;
    clock_gettime(CLOCK_REALTIME, &until);
    until.tv_sec += kLockBoundSeconds;
    return pthread_mutex_timedlock(&cache.lock, &until) == 0;
}

void AddSymbol(void* user, std::uint64_t address, std::uint64_t, const char* name) {
    static_cast<SymbolCache*>(user)->symbols.emplace_back(address, name);
}

void LoadImage(SymbolCache& cache, const Platform::ModuleInfo& module) {
    cache.images.push_back(module.lowAddress);
    std::size_t before = cache.symbols.size();
    Platform::ForEachElfSymbol(module.path, module.bias, &AddSymbol, &cache);
    if (cache.symbols.size() != before) std::sort(cache.symbols.begin(), cache.symbols.end());
}

// The last symbol at or below the address within the image, or null.
const char* Find(const SymbolCache& cache, const Platform::ModuleInfo& module, std::uint64_t address,
                 std::uint64_t* start) {
    auto it = std::upper_bound(cache.symbols.begin(), cache.symbols.end(),
                               std::make_pair(address, static_cast<const char*>(nullptr)),
                               [](const auto& a, const auto& b) { return a.first < b.first; });
    if (it == cache.symbols.begin()) return nullptr;
    --it;
    if (it->first < module.lowAddress) return nullptr;
    *start = it->first;
    return it->second;
}

void CloseDemangler(SymbolCache& cache) {
    if (cache.demanglerFd >= 0) close(cache.demanglerFd);
    if (cache.demanglerPid > 0) {
        kill(cache.demanglerPid, SIGKILL);
        waitpid(cache.demanglerPid, nullptr, 0);
    }
    cache.demanglerFd = -1;
    cache.demanglerPid = -1;
}

// The readable form of name into out; the name unchanged when c++filt fails.
void Demangle(SymbolCache& cache, const char* name, char* out, std::size_t size) {
    std::snprintf(out, size, "%s", name);
    if (cache.demanglerFd < 0) {
        struct stat st;
        if (stat(kDemangler, &st) != 0 || !S_ISREG(st.st_mode)) return;
        if (!System_StackCrawl::CreatePseudoTTY(kDemangler, &cache.demanglerFd, &cache.demanglerPid)) return;
    }
    char line[kNameRoom];
    if (!System_StackCrawl::WriteLine(cache.demanglerFd, name) ||
        !System_StackCrawl::ReadLine(cache.demanglerFd, line, sizeof line)) {
        CloseDemangler(cache);
        return;
    }
    std::snprintf(out, size, "%s", line);
}

}  // namespace

void LookupSymbol(std::uint64_t address, char* name, std::size_t size, std::uint32_t* offset) {
    if (size > 0) name[0] = '\0';
    if (offset) *offset = 0;
    Platform::ModuleInfo module;
    if (size == 0 || !Platform::FindModule(address, &module)) return;
    SymbolCache& cache = Cache();
    if (!Lock(cache)) return;
    if (std::find(cache.images.begin(), cache.images.end(), module.lowAddress) == cache.images.end())
        LoadImage(cache, module);
    std::uint64_t start = 0;
    const char* raw = Find(cache, module, address, &start);
    if (raw) {
        Demangle(cache, raw, name, size);
        if (offset) *offset = static_cast<std::uint32_t>(address - start);
    }
    pthread_mutex_unlock(&cache.lock);
}

}  // namespace Debug
}  // namespace Tarnwell
