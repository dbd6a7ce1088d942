// The local processes that may use the Agent's HTTP interface: one entry per
// issued token with the owning process, so a token dies with its process,
// the Agent can stop when no client is left, and resources created for
// clients go once nobody is interested in them.
//
// One reader/writer lock: look-ups share it, changes hold it alone, and each
// operation takes the mode it needs itself. No lock is held while a resource
// nobody is interested in any more is deleted.
#pragma once

#include <netinet/in.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <shared_mutex>
#include <string>
#include <vector>

#include "Agent/Service/Auth/AuthToken.h"
#include "Tarnwell/Sys/Platform/ProcessFacts.h"

namespace Agent {

struct AuthorizedProcess {
    uint8_t token[kAuthTokenSize] = {};
    int pid = -1;
    // Taken when the token is issued: checking a token then asks the kernel
    // about this descriptor instead of reading /proc.
    std::shared_ptr<const Tarnwell::Platform::ProcessWatch> watch;
    std::string processName;
    std::vector<std::string> urisOfInterest;  // each once, compared caselessly
    bool spawnedAgent = false;                // a child Agent is no client
    // The token the client presented, unknown or of an ended process, when
    // this one was issued in its place (all zero for an introduction).
    uint8_t replaces[kAuthTokenSize] = {};
};

class AuthorizedProcessRegistry {
public:
    AuthorizedProcessRegistry();

    // Identifies the process behind the connection from `peer` to the
    // Agent's `serverPort` and issues it a token. The header pid is taken
    // only for a connection from 127.0.0.1 whose socket belongs to root and
    // whose named process runs as root; a token is issued only when the
    // socket's owner is the Agent's own user or root. Browsers never get one.
    // A client that presents a token no live process holds (`presented`)
    // gets back the token it was given for that one before, when it still
    // holds it, instead of a new one on every request.
    bool AuthorizeClient(const sockaddr_in& peer, uint16_t serverPort, uint8_t tokenOut[kAuthTokenSize], int headerPid,
                         const uint8_t* presented = nullptr);
    // True when a live process holds the token.
    bool CheckAuthToken(const uint8_t token[kAuthTokenSize]);
    // True when an entry other than a child Agent's is left.
    bool HasAuthorizedProcess();
    void SweepDeadProcesses();
    void UnregisterToken(const uint8_t token[kAuthTokenSize]);
    void AddUriInterest(const uint8_t token[kAuthTokenSize], const std::string& uri);
    void MarkSpawnedAgent(int pid);
    // A process holds at most this many tokens; a new one retires its oldest.
    static constexpr size_t kMaxTokensPerProcess = 16;

    // A fresh random token and a new entry for the process.
    bool IssueAuthToken(const char* processName, uint8_t tokenOut[kAuthTokenSize], int pid);
    bool IsBrowserProcess(const char* processName);

    std::vector<AuthorizedProcess> Entries();
    // The pid that holds `token`; -1 for none or the zero token.
    int PidOfToken(const uint8_t token[kAuthTokenSize]);

    // The pid that owns the client end of the connection from `peer` to
    // `serverPort`, -1 when not found.
    static int FindPidForConnection(const sockaddr_in& peer, uint16_t serverPort);
    // The same with the socket's owning user; the pid may stay -1 when only
    // the user is known (another user's process hides its descriptors).
    static bool FindConnectionOwner(const sockaddr_in& peer, uint16_t serverPort, int* pid, uid_t* uid);
    static bool IsRootProcess(int pid);

private:
    // `replaces` is the presented token or null. Takes the lock alone.
    bool IssueFor(const char* processName, uint8_t tokenOut[kAuthTokenSize], int pid, const uint8_t* replaces);
    // The live token `pid` was given in place of `presented`. Caller holds a lock.
    bool FindReplacement(int pid, const uint8_t presented[kAuthTokenSize], uint8_t tokenOut[kAuthTokenSize]) const;
    // Caller holds the lock alone. True when nobody is interested any more.
    bool DropUriInterest(const std::string& uri);
    // Removes the entries `doomed` picks and drops their URI interests; the
    // URIs nobody is interested in any more. Caller holds the lock alone.
    std::vector<std::string> RemoveEntriesWhere(const std::function<bool(const AuthorizedProcess&)>& doomed);
    // Caller holds no lock.
    static void DeleteUnwantedResources(const std::vector<std::string>& uris);
    // Makes room for one more token of `pid`: at the limit, its oldest entry
    // goes and hands its URI interests to `successor`. Caller holds the lock alone.
    void RetireOldestTokenOf(int pid, AuthorizedProcess& successor);

    std::shared_mutex m_lock;
    std::vector<AuthorizedProcess> m_entries;
    std::vector<uint32_t> m_browserNames;
    std::map<int64_t, int> m_interestCounts;  // HashUri -> entries listing it
};

// The pid that holds `token` in the Agent database's registry; -1 without a
// database or a holder.
int PidOfAgentToken(const uint8_t token[kAuthTokenSize]);

}  // namespace Agent
