// The Agent's one map from URI to node, persisted to "agent.db". Every
// resource a client can reach is an entry; composites keep it in step with
// their children. It also holds the registry of authorised client processes.
//
// Saving writes "<path>.new", flushes it to disk and renames it over the
// database file, so a crash at any point leaves the old or the new file;
// the load still puts back a lone "<path>.old" left by older Agents.
// Every flush request counts a change; `Commit` returns once a save that
// began after the latest counted change is on disk, so a request's answer
// can wait for its change. Requests that arrive together share one save.
// Node operations (AddLink, RemoveLink, WriteFields) never run under the
// database lock.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Agent/Service/Auth/AuthorizedProcessRegistry.h"
#include "Agent/Service/Tree/UriNode.h"

namespace Agent {

class AgentDatabase {
public:
    explicit AgentDatabase(const std::string& path);
    // Removes every entry without letting nodes rechoose their primary URI.
    ~AgentDatabase();
    AgentDatabase(const AgentDatabase&) = delete;
    AgentDatabase& operator=(const AgentDatabase&) = delete;

    void SetFlags(bool saveEnabled, bool useFile, bool loadEnabled);
    const std::string& Path() const { return m_path; }

    // A reference taken under the lock, so a concurrent removal cannot free
    // the node while the caller uses it.
    UriNodePtr Find(const UriKey& key);
    // False (and nothing changed) when the key is taken.
    bool Insert(const UriKey& key, UriNode* node);
    void Remove(const UriKey& key);
    // Puts node under key, replacing any other node.
    void Swap(const UriKey& key, UriNode* node);
    // Every node once, each with a reference.
    std::vector<UriNodePtr> Nodes();

    void Load();
    // False when the file could not be written (the old one stays).
    bool Save();
    // Counts a change that a later save must hold; returns its number.
    uint64_t NoteChange();
    // The number of the latest counted change.
    uint64_t LatestChange() const { return m_changes.load(std::memory_order_acquire); }
    // Returns once every change up to `change` is on disk, saving when no
    // save since it has; false when that save failed.
    bool Commit(uint64_t change);

    AuthorizedProcessRegistry& Registry() { return m_registry; }

private:
    bool SaveLocked();  // under m_saveLock
    bool WriteDatabaseFile(const std::string& text);
    void LinkEntry(const UriKey& key, UriNode* node);

    bool m_closing = false;
    bool m_saveEnabled = true;
    bool m_useFile = true;
    bool m_loadEnabled = true;
    std::string m_path;
    std::map<UriKey, UriNodePtr> m_entries;
    AuthorizedProcessRegistry m_registry;
    std::recursive_mutex m_lock;  // guards the entries and the flags
    std::mutex m_saveLock;        // one save at a time, never under m_lock
    std::atomic<uint64_t> m_changes{0};
    uint64_t m_savedChange = 0;  // under m_saveLock: the changes the file holds
};

// The process's database, or null before OpenAgentDatabase and after
// CloseAgentDatabase. The reference keeps it alive while the caller uses it.
std::shared_ptr<AgentDatabase> GetAgentDatabase();
// The first call creates the database for `path` (null or empty: "agent.db"
// in the Agent's root folder); every call stores the flags and loads.
bool OpenAgentDatabase(const char* path, bool saveEnabled, bool useFile, bool loadEnabled);
// Stops every task resource, waits for exclusive tasks, saves, destroys.
void CloseAgentDatabase();
// Takes the key out of the process's database, when one is open.
void RemoveFromAgentDatabase(const UriKey& key);
// Counts a change and asks the main loop to save (fires "database flush
// event").
void RequestDatabaseFlush();

}  // namespace Agent
