#include "Agent/Service/Http/HTTPJob.h"

#include <unistd.h>

#include "Agent/Service/App/AgentLog.h"
#include "Agent/Service/Http/AgentRequest.h"
#include "Agent/Service/Http/HttpProtocolServer.h"

namespace Agent {

HTTPJob::HTTPJob(HttpProtocolServer& server, int id, int socket, const sockaddr_in& peer, int userValue)
    : m_server(server), m_id(id), m_socket(socket), m_userValue(userValue), m_peer(peer), m_protocol(socket) {}

// Counted out first: a client that saw the close may send its next request
// at once, and finds the slot free.
HTTPJob::~HTTPJob() {
    m_server.JobEnded();
    if (m_socket >= 0) ::close(m_socket);
}

bool HTTPJob::Run() {
    EchoedLineBatch echoed;
    HttpReply refusal;
    HttpHeadCheck check = m_server.HeadCheck();
    // The body's room is held until the answer is out: the parsed body
    // lives as long as the handler.
    struct BodyRoom {
        HttpProtocolServer& server;
        int64_t reserved = 0;
        ~BodyRoom() { server.ReleaseBody(reserved); }
    } room{m_server};
    auto headCheck = [this, check, &refusal, &room] {
        if (check && !check(*this, refusal)) return false;
        if (m_server.ReserveBody(m_protocol.ContentLength(), room.reserved)) return true;
        // Busy as with too many requests: the client may try again.
        refusal.status = 503;
        refusal.body.clear();
        return false;
    };
    HttpProtocol::Outcome outcome = m_protocol.ProcessRequest(headCheck);
    // A client that reads the Agent's output finds its request's lines there
    // once it has the answer.
    if (outcome == HttpProtocol::kRefusedByHead) {
        FlushEchoedLines();
        if (!refusal.answer) return false;
        bool written = m_protocol.WriteResponse(refusal.status, refusal.body);
        m_protocol.DiscardUnreadInput();
        return written;
    }
    if (outcome != HttpProtocol::kParsed) return false;
    HttpReply reply;
    HttpRequestHandler handler = m_server.Handler();
    const bool handled = handler && handler(*this, reply);
    FlushEchoedLines();
    return handled && m_protocol.WriteResponse(reply.status, reply.body);
}

std::string HTTPJob::GetQueryValue(const std::string& name) const {
    auto found = m_protocol.QueryParameters().find(name);
    return found == m_protocol.QueryParameters().end() ? std::string() : found->second;
}

std::string HTTPJob::GetQueryValuesText() const {
    std::string text;
    for (const auto& parameter : m_protocol.QueryParameters()) text += parameter.second + "\n";
    return text;
}

// Built once: the head check and the handler both ask for it.
std::string HTTPJob::GetHeaderText() const {
    if (!m_headerTextBuilt) {
        for (const auto& header : m_protocol.Headers()) {
            m_headerText.append(header.first).append(": ").append(header.second).append("\n");
        }
        m_headerTextBuilt = true;
    }
    return m_headerText;
}

int HTTPJob::GetVerb() const {
    switch (m_protocol.Method()) {
        case HttpProtocol::kMethodGet: return kVerbGet;
        case HttpProtocol::kMethodPost: return kVerbPost;
        case HttpProtocol::kMethodPut: return kVerbPut;
        case HttpProtocol::kMethodDelete: return kVerbDelete;
        default: return kVerbOther;
    }
}

}  // namespace Agent
