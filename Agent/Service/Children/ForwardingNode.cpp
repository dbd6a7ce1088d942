#include "Agent/Service/Children/ForwardingNode.h"

#include <chrono>
#include <cstring>

#include "Agent/Service/App/AgentLog.h"
#include "Tarnwell/Sys/Hash/MD5.h"
#include "Tarnwell/Sys/Thread/Thread.h"
#include "Tarnwell/Sys/Time/Time.h"

namespace Agent {

namespace {

constexpr std::size_t kMaxUrl = 1023;
constexpr uint32_t kCacheLifeMs = 250;
constexpr int kCachedWaitMs = 100;
constexpr int64_t kLargestBody = 0x7FFFFFFF;

std::string ForwardUrl(const std::string& serverUrl, const char* path) {
    std::string url = serverUrl + (path ? path : "");
    return url.size() > kMaxUrl ? url.substr(0, kMaxUrl) : url;
}

const char* PathOf(const AgentRequest* request) { return request && request->path ? request->path : ""; }

bool CopyBytes(const uint8_t* bytes, std::size_t size, AgentResponse* response) {
    if (!response) return true;
    if (size == 0) return true;
    if (response->bodyCapacity < size + 1) {
        if (!response->reallocate) return false;
        void* grown = response->reallocate(response->body, size + 1);
        if (!grown) return false;
        response->body = static_cast<char*>(grown);
        response->bodyCapacity = size + 1;
    }
    std::memcpy(response->body, bytes, size);
    response->body[size] = '\0';
    return true;
}

}  // namespace

// ---- ForwardingCallback -----------------------------------------------------------

ForwardingCallback::ForwardingCallback(const char* verb, const std::string& body, const std::string& token,
                                       ByteBuffer* target)
    : m_verb(verb), m_body(body), m_target(target) {
    m_headers["Authorization"] = token;
}

bool ForwardingCallback::WantsBody() { return std::strcmp(m_verb, "HEAD") != 0; }

void ForwardingCallback::OnContentLength(std::int64_t length) {
    if (length < 0 || length > kLargestBody) {
        m_tooLarge = true;
        return;
    }
    if (m_target && static_cast<uint64_t>(length) > m_target->Size()) m_target->Resize(static_cast<uint32_t>(length));
}

bool ForwardingCallback::OnData(const void* bytes, std::uint32_t length) {
    if (!m_target) return false;
    uint64_t end = uint64_t(m_received) + length;
    if (end > uint64_t(kLargestBody)) {
        m_tooLarge = true;
        return false;
    }
    if (end > m_target->Size()) m_target->Resize(static_cast<uint32_t>(end));
    std::memcpy(m_target->bytes.data() + m_received, bytes, length);
    m_received = static_cast<uint32_t>(end);
    return true;
}

void ForwardingCallback::OnComplete(int result) {
    m_completion = result;
    m_done.Set();
}

bool ForwardingCallback::Answered(bool downloaded) const {
    if (m_tooLarge || !m_statusSeen) return false;
    if (downloaded) return true;
    // Error statuses arrive without their body, but they are the child's answer.
    return m_status >= 300 && m_completion != Tarnwell::URL::TimedOut;
}

// ---- ForwardingNode ---------------------------------------------------------------

ForwardingNode::ForwardingNode(const UriKey& key, SpawnedAgent* agent) : UriNode(key) {
    m_state.uri = key.uri;
    m_state.agent = agent;
}

ForwardingNode::~ForwardingNode() {
    std::unique_lock<std::mutex> hold(m_state.lock);
    m_state.queryEnded.wait(hold, [this] { return !m_state.queryRunning; });
}

bool ForwardingNode::NeedsRefresh() {
    CacheDataPtr cache;
    {
        std::lock_guard<std::mutex> hold(m_state.lock);
        cache = m_state.cache;
    }
    if (!cache || cache->status != 200) return true;
    return Tarnwell::Time::TickDiff(cache->fetchTime, Tarnwell::Time::GetTickMs()) > kCacheLifeMs;
}

void ForwardingNode::StoreResult(CacheData* fresh) {
    CacheDataPtr keep(fresh);
    Tarnwell::MD5::Compute(fresh->body.bytes.data(), fresh->body.Size(), fresh->digest);
    fresh->fetchTime = Tarnwell::Time::GetTickMs();
    std::lock_guard<std::mutex> hold(m_state.lock);
    if (m_state.cache && std::memcmp(m_state.cache->digest, fresh->digest, sizeof fresh->digest) == 0) return;
    m_state.cache = keep;
}

std::int32_t ForwardingNode::QueryThread(void* argument) {
    auto* node = static_cast<ForwardingNode*>(argument);
    CacheDataPtr fresh(new CacheData);
    ForwardingCallback callback("GET", std::string(), node->m_state.agent->Authorization(), &fresh->body);
    std::string url = ForwardUrl(node->m_state.agent->ServerUrl(), node->m_state.uri.c_str());
    bool downloaded = Tarnwell::URL::Download(url.c_str(), &callback);
    bool answered = callback.Answered(downloaded);
    if (answered) {
        fresh->body.Resize(callback.Received());
        fresh->status = callback.Status();
        node->StoreResult(fresh.Get());
    }
    {
        std::lock_guard<std::mutex> hold(node->m_state.lock);
        node->m_state.queryRunning = false;
        node->m_state.queryEnded.notify_all();
    }
    node->Release();
    return answered ? 0 : 1;
}

void ForwardingNode::StartQuery() {
    AddRef();  // the query's own reference, dropped when it ends
    m_state.queryRunning = true;
    if (Tarnwell::Thread::Start(&ForwardingNode::QueryThread, this, "Forward Query")) return;
    m_state.queryRunning = false;
    Release();
    AgentErrorLog("Failed to create thread for processing the forwarded request");
}

void ForwardingNode::AnswerFromCache(AgentResponse* response) {
    CacheDataPtr cache;
    {
        std::unique_lock<std::mutex> hold(m_state.lock);
        if (!m_state.cache) m_state.queryEnded.wait(hold, [this] { return !m_state.queryRunning; });
        cache = m_state.cache;
    }
    if (!response) return;
    if (!cache) {
        response->status = 502;
        return;
    }
    response->status = CopyBytes(cache->body.bytes.data(), cache->body.Size(), response) ? cache->status : 500;
}

void ForwardingNode::HandleGet(const AgentRequest* request, AgentResponse* response) {
    std::string server = m_state.agent->ServerUrl();
    bool fresh = !NeedsRefresh();
    {
        std::unique_lock<std::mutex> hold(m_state.lock);
        if (!m_state.queryRunning) {
            if (fresh) {
                hold.unlock();
                AgentLog("Timeout from %s%s, using cached response\n", server.c_str(), PathOf(request));
                AnswerFromCache(response);
                return;
            }
            StartQuery();
        }
        bool ended = m_state.queryEnded.wait_for(hold, std::chrono::milliseconds(kCachedWaitMs),
                                                 [this] { return !m_state.queryRunning; });
        hold.unlock();
        if (ended) AgentLog("Forwarding GET %s to %s\n", PathOf(request), server.c_str());
        else AgentLog("Timeout from %s%s, using cached response\n", server.c_str(), PathOf(request));
    }
    AnswerFromCache(response);
}

void ForwardingNode::Forward(const char* verb, const AgentRequest* request, AgentResponse* response) {
    std::string server = m_state.agent->ServerUrl();
    AgentLog("Forwarding %s %s to %s\n", verb, PathOf(request), server.c_str());
    std::string body = std::strcmp(verb, "DELETE") != 0 && request && request->body ? request->body : "";
    ByteBuffer answer;
    ForwardingCallback callback(verb, body, m_state.agent->Authorization(), &answer);
    std::string url = ForwardUrl(server, PathOf(request));
    bool downloaded = Tarnwell::URL::Download(url.c_str(), &callback);
    if (!response) return;
    if (!callback.Answered(downloaded)) {
        response->status = 400;
        return;
    }
    response->status = CopyBytes(answer.bytes.data(), callback.Received(), response) ? callback.Status() : 500;
}

void ForwardingNode::HandlePut(const AgentRequest* request, AgentResponse* response) {
    Forward("PUT", request, response);
}

void ForwardingNode::HandlePost(const AgentRequest* request, AgentResponse* response) {
    Forward("POST", request, response);
}

void ForwardingNode::HandlePatch(const AgentRequest* request, AgentResponse* response) {
    Forward("PATCH", request, response);
}

void ForwardingNode::HandleDelete(const AgentRequest* request, AgentResponse* response) {
    Forward("DELETE", request, response);
    RemoveAllLinks();
}

}  // namespace Agent
