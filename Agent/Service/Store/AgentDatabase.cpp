/*
 * Keeps a map from URI keys to counted node references and mirrors it to a JSON file. Opening
 * creates one process-wide instance, stores its flags and loads the file, where each member
 * becomes a node inserted under its string links. The map changes under m_lock, while calls into
 * nodes come after that lock is released, so LinkEntry has to check the map again. A save takes
 * m_saveLock first and m_lock inside it, copies the entries, then serialises them with m_lock
 * free. Change numbers let Commit skip a save that an earlier one already covered.
 */
#include "Agent/Service/Store/AgentDatabase.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <set>

#include "Agent/Service/App/AgentLog.h"
#include "Agent/Service/App/AgentPlatform.h"
#include "Agent/Service/Tasks/AsyncTaskResource.h"
#include "Agent/Service/Tasks/ConcurrencyGuard.h"
#include "Agent/Service/Tasks/EventManager.h"
#include "Agent/Service/Tree/ResourceFactory.h"
#include "Shared/Json/JsonDocument.h"
#include "Shared/Json/Reader.h"
#include "Shared/Json/Writer.h"
#include "Tarnwell/Sys/File/File.h"
#include "Tarnwell/Sys/Platform/FileIO.h"

namespace Agent {

namespace {

// guards g_database
std::mutex& DatabaseLock() {
    // Allocated once and never deleted, so a thread that still runs during static destruction can
    // lock it.
    static auto* mutex = new std::mutex;
    return *mutex;
}
std::shared_ptr<AgentDatabase> g_database;

// Only a regular file is accepted. An empty file gives true with empty text, and after a read
// error text may hold a part of the file, so callers must check the result before using it.
bool ReadWholeFile(const std::string& path, std::string& text) {
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat info {};
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        close(fd);
        return false;
    }
    text.clear();
    char buffer[16384];
    ssize_t got;
    // One read may return less than the buffer holds, and only 0 means the end. With full reads, a
    // file of 40000 bytes arrives as 16384, 16384 and 7232 bytes, then 0. A read interrupted by a
    // signal is simply repeated.
    while ((got = read(fd, buffer, sizeof buffer)) != 0) {
        if (got < 0) {
            if (errno == EINTR) continue;
            close(fd);
            return false;
        }
        text.append(buffer, static_cast<size_t>(got));
    }
    close(fd);
    return true;
}

// The rename is only durable once the folder itself reaches the disk.
void SyncFolderOf(const std::string& path) {
    size_t slash = path.rfind('/');
    // "/data/agent.db" gives "/data", "/agent.db" gives "/", and a bare "agent.db" gives ".".
    std::string folder = slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
    int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    fsync(fd);
    close(fd);
}

bool IsFile(const std::string& path) {
    struct stat info {};
    // lstat does not follow links, so a symbolic link under this name does not count as a file.
    return lstat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

void LogBadJson(const json::Exception& error) {
    const json::Reader::Location* where = nullptr;
    std::string message = error.what();
    if (auto* scan = dynamic_cast<const json::Reader::ScanException*>(&error)) where = &scan->m_location;
    if (auto* parse = dynamic_cast<const json::Reader::ParseException*>(&error)) where = &parse->m_tokenBegin;
    if (where) {
        AgentErrorLog("Bad JSON in Database. Details: \" %s \" at line %d, offset %d\n", message.c_str(),
                      static_cast<int>(where->line) + 1, static_cast<int>(where->lineOffset) + 1);
    } else {
        AgentErrorLog("Bad JSON in Database\n");
    }
}

}  // namespace

AgentDatabase::AgentDatabase(const std::string& path) : m_path(path) {}

AgentDatabase::~AgentDatabase() {
    std::vector<UriKey> keys;
    {
        std::lock_guard<std::recursive_mutex> guard(m_lock);
        m_closing = true;
        // The keys are copied because Remove erases from m_entries, which would invalidate an
        // iterator held across the call. Remove also has to call into the nodes with the lock
        // free.
        for (const auto& entry : m_entries) keys.push_back(entry.first);
    }
    for (const UriKey& key : keys) Remove(key);
}

void AgentDatabase::SetFlags(bool saveEnabled, bool useFile, bool loadEnabled) {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    m_saveEnabled = saveEnabled;
    m_useFile = useFile;
    m_loadEnabled = loadEnabled;
}

UriNodePtr AgentDatabase::Find(const UriKey& key) {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    auto found = m_entries.find(key);
    return found == m_entries.end() ? UriNodePtr() : found->second;
}

bool AgentDatabase::Insert(const UriKey& key, UriNode* node) {
    if (!node) return false;
    // Once the lock below is released, another thread may remove the new entry; this reference
    // keeps the node alive through LinkEntry.
    UriNodePtr keep(node);  // until its link holds one
    {
        std::lock_guard<std::recursive_mutex> guard(m_lock);
        AgentLog("Database Insert: %s\n", key.c_str());
        // emplace leaves a taken slot alone, even when it holds this same node, so a repeated
        // insert returns false and adds no second link.
        if (!m_entries.emplace(key, UriNodePtr(node)).second) return false;
    }
    LinkEntry(key, node);
    return true;
}

// A Remove or Swap of the key may run between the map change and the link;
// a link whose entry went meanwhile would keep the node forever.
void AgentDatabase::LinkEntry(const UriKey& key, UriNode* node) {
    // The link must be added before the map is checked. A removal that ran earlier shows up in the
    // check and the link is taken back here; one that runs later finds the link and removes it
    // itself. The other order would leave a gap between the two.
    node->AddLink(key);
    bool current;
    {
        std::lock_guard<std::recursive_mutex> guard(m_lock);
        auto found = m_entries.find(key);
        current = found != m_entries.end() && found->second.Get() == node;
    }
    if (!current) node->RemoveLink(key, true);
}

void AgentDatabase::Remove(const UriKey& wanted) {
    const UriKey key = wanted;  // the caller's key may live in a node's links
    UriNodePtr node;
    bool rechoose;
    {
        std::lock_guard<std::recursive_mutex> guard(m_lock);
        auto found = m_entries.find(key);
        if (found == m_entries.end()) return;
        AgentLog("Database Remove: %s\n", key.c_str());
        // Moving the reference out keeps the node alive after the erase. It is dropped at the end
        // of the method, outside the lock, so a node's destructor does not run under m_lock here.
        node = std::move(found->second);
        m_entries.erase(found);
        rechoose = !m_closing;
    }
    node->RemoveLink(key, rechoose);
}

void AgentDatabase::Swap(const UriKey& key, UriNode* node) {
    if (!node) return;
    UriNodePtr keep(node);  // until its link holds one
    UriNodePtr old;
    {
        std::lock_guard<std::recursive_mutex> guard(m_lock);
        AgentLog("Database Swap: %s\n", key.c_str());
        // A new key gets an empty slot here, so Swap also works as an insert; old is then null and
        // there is no link to remove.
        UriNodePtr& slot = m_entries[key];
        old = slot;
        slot = node;
    }
    // The node was already under this key and has its link, so dropping and adding it again would
    // only make the node rechoose its URI.
    if (old == UriNodePtr(node)) return;
    if (old) old->RemoveLink(key, true);
    LinkEntry(key, node);
}

std::vector<UriNodePtr> AgentDatabase::Nodes() {
    std::vector<UriNodePtr> nodes;
    std::set<UriNode*> seen;
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    for (const auto& entry : m_entries) {
        // A node stored under three keys comes back once, at the place of its first key in map
        // order.
        if (seen.insert(entry.second.Get()).second) nodes.push_back(entry.second);
    }
    return nodes;
}

// Adds to the map without clearing it: a key already present keeps its node, because Insert
// refuses it. A missing, empty or malformed file adds nothing, while a bad member is skipped and
// the rest still load.
void AgentDatabase::Load() {
    bool loadEnabled, useFile;
    {
        std::lock_guard<std::recursive_mutex> guard(m_lock);
        loadEnabled = m_loadEnabled;
        useFile = m_useFile;
    }
    if (!loadEnabled || !useFile) return;
    // A save interrupted by older Agents between their two moves leaves only
    // the backup; the move never replaces, so a present database wins.
    const std::string old = m_path + ".old";
    // A backup that cannot move stays for the next start; the load below then finds no database.
    if (IsFile(old)) (void)Tarnwell::File::MoveFile(old.c_str(), m_path.c_str());

    std::string text;
    if (!ReadWholeFile(m_path, text) || text.empty()) return;
    json::Object root;
    try {
        json::Reader::Read(root, text);
    } catch (const json::Exception& error) {
        LogBadJson(error);
        return;
    }
    // One context serves all members and goes to FinishDatabaseLoad after the loop, so that step
    // runs when the file's entries are already in the map.
    DatabaseLoadContext context;
    for (const json::Object::Member& member : root) {
        const json::UnknownElement& value = member.element;
        if (!JsonIsObject(value)) {
            AgentErrorLog("Database parse failure\n");
            continue;
        }
        const json::Object& entry = value.CastTo<json::Object>();
        json::Object::const_iterator resource = entry.Find("resource");
        json::Object::const_iterator links = entry.Find("links");
        // A usable member has the shape "uri": {"resource": {...}, "links": [...]}, as SaveLocked
        // writes it.
        if (resource == entry.End() || links == entry.End() || !JsonIsObject(resource->element) ||
            !JsonIsArray(links->element)) {
            AgentErrorLog("Database parse failure\n");
            continue;
        }
        UriNodePtr node = CreateResourceFromJson(context, resource->element.CastTo<json::Object>(), member.name);
        if (!node) continue;
        for (const json::UnknownElement& link : links->element.CastTo<json::Array>()) {
            // The database holds a node only through these inserts; if no link is a string with a
            // free key, it keeps no reference to the node.
            if (JsonIsString(link)) Insert(UriKey(link.CastTo<json::String>().Value(), true), node.Get());
        }
    }
    FinishDatabaseLoad(context, *this);
}

bool AgentDatabase::Save() {
    std::lock_guard<std::mutex> saving(m_saveLock);
    return SaveLocked();
}

// The first call returns 1, because fetch_add yields the value before the addition. Callers must
// make their change before counting it, or a save could cover the number without holding the
// change.
uint64_t AgentDatabase::NoteChange() { return m_changes.fetch_add(1, std::memory_order_acq_rel) + 1; }

bool AgentDatabase::Commit(uint64_t change) {
    std::lock_guard<std::mutex> saving(m_saveLock);
    // If changes 5, 6 and 7 are counted while a save runs, the first waiter to get the lock saves
    // with covered = 7, and the other two then return at once.
    return m_savedChange >= change || SaveLocked();
}

bool AgentDatabase::SaveLocked() {
    // Read before the entries: every change counted so far is in them.
    const uint64_t covered = m_changes.load(std::memory_order_acquire);
    std::vector<std::pair<UriKey, UriNodePtr>> entries;
    bool useFile;
    {
        std::lock_guard<std::recursive_mutex> guard(m_lock);
        // With saving off the changes count as covered, so Commit returns true without writing.
        if (!m_saveEnabled) {
            m_savedChange = covered;
            return true;
        }
        useFile = m_useFile;
        // The copy holds references, so a node removed by another thread during the save stays
        // valid until the save ends.
        entries.assign(m_entries.begin(), m_entries.end());
    }
    // Nodes write their fields without the database lock: composites take
    // their child lock here, and they call the database while holding it.
    json::Object root;
    // Holds the link hashes of the nodes written so far. A node linked under A and B is written at
    // A, which records both hashes, so the entry for B is skipped.
    std::set<int64_t> written;
    for (const auto& entry : entries) {
        if (written.count(entry.first.hash)) continue;
        UriNode* node = entry.second.Get();
        if (!node->GetUri().persistent) continue;
        json::Object fields;
        node->WriteFields(fields);
        json::Array links;
        for (const UriKey& link : node->GetLinks()) {
            // Only persistent links go into the file, but the hash of each link is recorded, so
            // the node is not written again under a link left out here.
            if (link.persistent) links.Insert(json::String(link.uri));
            written.insert(link.hash);
        }
        json::Object member;
        member["resource"] = fields;
        member["links"] = links;
        root[entry.first.uri] = member;
    }
    std::string text;
    json::Writer::Write(root, text);
    if (!useFile) {
        AgentLog("Serialized Database:\n-------------------------------------------\n\n%s\n", text.c_str());
    } else if (!WriteDatabaseFile(text)) {
        return false;
    }
    // Reached only on success. After a failed write the old number stays, so the next Commit of
    // the same change tries again.
    m_savedChange = covered;
    return true;
}

bool AgentDatabase::WriteDatabaseFile(const std::string& text) {
    const std::string fresh = m_path + ".new";
    const std::string old = m_path + ".old";
    // The suffix counts too: with its four characters, m_path may have at most kMaxPathLength - 4.
    if (fresh.size() > kMaxPathLength) {
        AgentErrorLog("Agent database path too long: %s\n", m_path.c_str());
        return false;
    }
    // O_TRUNC drops what an interrupted save left behind, O_NOFOLLOW refuses a symbolic link at
    // this name, and a newly created file is open to its owner only.
    int fd = open(fresh.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        AgentErrorLog("Could not write the Agent database \"%s\": %s\n", fresh.c_str(), std::strerror(errno));
        return false;
    }
    // The data has to reach the disk before the rename; otherwise a power cut could leave the
    // database name on a file with missing content.
    bool written = Tarnwell::Platform::WriteAll(fd, text.data(), text.size()) && fsync(fd) == 0;
    // Kept because close may overwrite errno. A close error is used only when the write succeeded,
    // so the first failure is the one logged.
    int writeError = errno;
    if (close(fd) != 0 && written) {
        written = false;
        writeError = errno;
    }
    if (!written) {
        unlink(fresh.c_str());
        AgentErrorLog("Could not write the Agent database \"%s\": %s\n", fresh.c_str(), std::strerror(writeError));
        return false;
    }
    if (rename(fresh.c_str(), m_path.c_str()) != 0) {
        AgentErrorLog("Could not replace the Agent database \"%s\": %s\n", m_path.c_str(), std::strerror(errno));
        unlink(fresh.c_str());
        return false;
    }
    SyncFolderOf(m_path);
    // The new file is on disk, so a backup left by an older save is stale.
    if (IsFile(old)) unlink(old.c_str());
    return true;
}

std::shared_ptr<AgentDatabase> GetAgentDatabase() {
    std::lock_guard<std::mutex> guard(DatabaseLock());
    return g_database;
}

bool OpenAgentDatabase(const char* path, bool saveEnabled, bool useFile, bool loadEnabled) {
    std::shared_ptr<AgentDatabase> database;
    {
        std::lock_guard<std::mutex> guard(DatabaseLock());
        if (!g_database) {
            // The path matters only while no database exists; a later call keeps the first path
            // and goes on to set the flags and load.
            std::string file = path && *path ? path : GetAgentRootDirectory() + "agent.db";
            // A cut path would name another file.
            if (file.size() > kMaxPathLength) {
                AgentErrorLog("Agent database path too long: %s\n", file.c_str());
                return false;
            }
            g_database = std::make_shared<AgentDatabase>(file);
            SetUriRemoveFunction(&RemoveFromAgentDatabase);
        }
        // Loading runs on this copy after the lock is released. The mutex is not recursive, so a
        // call to GetAgentDatabase from this thread during the load would otherwise block forever.
        database = g_database;
    }
    database->SetFlags(saveEnabled, useFile, loadEnabled);
    database->Load();
    return true;
}

void CloseAgentDatabase() {
    std::shared_ptr<AgentDatabase> database = GetAgentDatabase();
    if (!database) return;
    for (const UriNodePtr& node : database->Nodes()) {
        // Stop(true) marks unfinished tasks as interrupted, so the save below still writes those
        // that end because of it. Nodes returned a copy, so entries may vanish during the loop.
        if (auto* task = dynamic_cast<AsyncTaskResource*>(node.Get())) task->Stop(true);
    }
    ConcurrencyGuard::WaitUntilIdle();
    database->Save();
    {
        std::lock_guard<std::mutex> guard(DatabaseLock());
        // The local reference keeps this reset from running the destructor under DatabaseLock,
        // where a removal that calls GetAgentDatabase would deadlock.
        g_database.reset();
        SetUriRemoveFunction(nullptr);
    }
    database.reset();  // destroyed here unless another thread still uses it
}

void RemoveFromAgentDatabase(const UriKey& key) {
    if (std::shared_ptr<AgentDatabase> database = GetAgentDatabase()) database->Remove(key);
}

void RequestDatabaseFlush() {
    // The change is counted before the event fires, because the flush handler commits up to the
    // latest number it sees.
    if (std::shared_ptr<AgentDatabase> database = GetAgentDatabase()) database->NoteChange();
    GetEventManager().FireEvent(UriKey(kDatabaseFlushEventName));
}

}  // namespace Agent
