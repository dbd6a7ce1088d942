// Process-wide path numbers: one map keyed by the path as given, one by the
// normalised path, under one recursive mutex.
#include "Tarnwell/Sys/File/Inode.h"

#include <cctype>
#include <map>
#include <mutex>

#include "Tarnwell/Sys/File/File.h"
#include "Tarnwell/Sys/Using/Using.h"

namespace Tarnwell {
namespace Inode {
namespace {

using Table = std::map<String::CoreString, std::uint32_t>;

// byGiven spares a known spelling the normalisation; byNormal lets different spellings share one
// number.
struct Tables {
    Table byGiven;
    Table byNormal;
};

// Numbers are never reused, also after the tables were freed.
std::uint32_t g_counter = 0;

// Never deleted, so the mutex outlives static destruction and can still be taken by a late
// Shutdown.
std::recursive_mutex& TableMutex() {
    static auto* mutex = new std::recursive_mutex;
    return *mutex;
}

Tables* g_tables = nullptr;

bool Normalise(const String::CoreString& path, String::CoreString* out) {
    // Making it absolute also turns '\\' into '/'.
    String::CoreString copy(path.substr(0, 1023));
    char absolute[1024];
    if (!File::MakeAbsolutePath(copy.c_str(), absolute, sizeof absolute, false)) return false;
    String::CoreString normal(absolute);
    // Lets a folder written with and without its final slash yield the same key.
    if (!normal.empty() && normal.back() == '/') normal.pop_back();
    // Paths differing only in ASCII case get one number. The cast to unsigned char is required, as
    // tolower is undefined for negative values other than EOF.
    for (char& c : normal) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    *out = normal;
    return true;
}

}  // namespace

// Returns 0 if the path cannot be normalised and stores nothing then, so a later call tries again.
// If "/Data/A" received 1, "/data/a/" misses byGiven, finds 1 through byNormal and is then cached
// under its own spelling.
std::uint32_t GetInode(const String::CoreString& path) {
    std::lock_guard<std::recursive_mutex> hold(TableMutex());
    if (!g_tables) g_tables = new Tables;
    std::uint32_t number = 0;
    auto given = g_tables->byGiven.find(path);
    if (given != g_tables->byGiven.end()) {
        number = given->second;
    } else {
        String::CoreString normal;
        if (Normalise(path, &normal)) {
            auto known = g_tables->byNormal.find(normal);
            if (known != g_tables->byNormal.end()) {
                number = known->second;
            } else {
                // Incremented before use, so numbering starts at 1 and 0 stays free to mean
                // failure.
                number = ++g_counter;
                g_tables->byNormal[normal] = number;
            }
            g_tables->byGiven[path] = number;
        }
    }
    return number;
}

// A later GetInode starts with new tables, and because the counter runs on, a path seen before
// then gets a different number.
void Shutdown() {
    std::lock_guard<std::recursive_mutex> hold(TableMutex());
    delete g_tables;
    g_tables = nullptr;
}

namespace {

Using::ScopedUse g_inodeUse;

struct InodeEntry {
    InodeEntry() {
        Using::Require("Tarnwell::Inode", "Tarnwell::Memory");
        Using::Provide(&g_inodeUse, "Tarnwell::Inode", &Shutdown);
    }
} g_inodeEntry;

}  // namespace

}  // namespace Inode
}  // namespace Tarnwell
