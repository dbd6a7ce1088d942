// A URI of this Agent that a child Agent answers: GET is served from a
// short-lived cache that a "Forward Query" thread refreshes, so a slow child
// delays a client by at most 100 ms once an answer is cached; the other
// verbs are passed on at once. A forwarded DELETE ends the forwarding.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <vector>

#include "Agent/Service/Children/SpawnedAgent.h"
#include "Agent/Service/Http/HttpClient.h"
#include "Agent/Service/Tree/UriNode.h"
#include "Tarnwell/Sys/Lock/RefCounted.h"
#include "Tarnwell/Sys/URL/URL.h"

namespace Agent {

struct ByteBuffer {
    std::vector<uint8_t> bytes;
    uint32_t Size() const { return static_cast<uint32_t>(bytes.size()); }
    void Resize(uint32_t size) { bytes.resize(size); }
};

// One stored answer of the child; replaced as a whole, never changed once
// shared.
class CacheData : public Tarnwell::Lock::RefCounted {
public:
    uint32_t fetchTime = 0;  // millisecond tick of the store
    ByteBuffer body;
    int status = 404;
    uint8_t digest[16] = {};
};

using CacheDataPtr = NodeRef<CacheData>;

// Carries one forwarded request and collects the child's answer.
class ForwardingCallback : public Tarnwell::URL::DownloadCallback {
public:
    ForwardingCallback(const char* verb, const std::string& body, const std::string& token, ByteBuffer* target);

    bool WantsBody() override;
    void OnContentLength(std::int64_t length) override;
    void OnStatusCode(int status) override {
        m_status = status;
        m_statusSeen = status > 0;
    }
    unsigned int GetTimeoutMs() override { return 2000; }
    const Tarnwell::URL::HeaderMap* GetHeaders() override { return &m_headers; }
    bool IsCancelled() override { return m_tooLarge; }
    bool IsSynchronous() override { return true; }
    void WaitForCompletion() override { m_done.Wait(); }
    const char* GetPostData() override { return m_body.empty() ? nullptr : m_body.c_str(); }
    const char* GetMethod() override { return m_verb; }
    bool OnData(const void* bytes, std::uint32_t length) override;
    void OnComplete(int result) override;

    int Status() const { return m_status; }
    uint32_t Received() const { return m_received; }
    // The child answered: a complete 2xx body, or an error status (which
    // carries no body).
    bool Answered(bool downloaded) const;

private:
    const char* m_verb;
    std::string m_body;
    Tarnwell::URL::HeaderMap m_headers;
    bool m_tooLarge = false;
    ByteBuffer* m_target;
    uint32_t m_received = 0;
    int m_completion = 0;
    int m_status = 404;
    bool m_statusSeen = false;
    DoneEvent m_done;
};

// The shared part of a node, guarded by its own lock: requests read the
// cache while the query thread replaces it.
struct ForwardingState {
    std::string uri;
    SpawnedAgentPtr agent;
    CacheDataPtr cache;
    bool queryRunning = false;
    std::mutex lock;
    std::condition_variable queryEnded;
};

class ForwardingNode : public UriNode {
public:
    ForwardingNode(const UriKey& key, SpawnedAgent* agent);
    // Waits for a running query thread.
    ~ForwardingNode() override;

    void HandleGet(const AgentRequest* request, AgentResponse* response) override;
    void HandlePatch(const AgentRequest* request, AgentResponse* response) override;
    void HandlePut(const AgentRequest* request, AgentResponse* response) override;
    void HandlePost(const AgentRequest* request, AgentResponse* response) override;
    void HandleDelete(const AgentRequest* request, AgentResponse* response) override;
    void WriteFields(json::Object&) override {}
    static constexpr const char* kTypeName = "forwarding";
    const char* TypeName() const override { return kTypeName; }

    SpawnedAgentPtr Agent() const { return m_state.agent; }

    // Whether the cache is missing, not a 200, or older than 250 ms.
    bool NeedsRefresh();
    // Stores a query's answer; an answer with the digest of the cached one
    // leaves the older cache (and its fetch time) in place.
    void StoreResult(CacheData* fresh);

private:
    static std::int32_t QueryThread(void* argument);
    // Caller holds the state lock.
    void StartQuery();
    void AnswerFromCache(AgentResponse* response);
    void Forward(const char* verb, const AgentRequest* request, AgentResponse* response);

    ForwardingState m_state;
};

}  // namespace Agent
