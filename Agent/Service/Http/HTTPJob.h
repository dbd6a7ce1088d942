// One accepted connection: reads one request, hands it to the server's
// request handler and writes one response (or none), on a pool thread.
#pragma once

#include <netinet/in.h>

#include <string>

#include "Agent/Service/Http/HttpProtocol.h"
#include "Agent/Service/Http/HttpRequest.h"

namespace Agent {

class HttpProtocolServer;

class HTTPJob : public HttpRequest {
public:
    // Takes ownership of the socket; the destructor closes it and counts
    // the job out of the server.
    HTTPJob(HttpProtocolServer& server, int id, int socket, const sockaddr_in& peer, int userValue);
    ~HTTPJob() override;
    HTTPJob(const HTTPJob&) = delete;
    HTTPJob& operator=(const HTTPJob&) = delete;

    // Reads, handles and answers; true when a whole answer was written.
    [[nodiscard]] bool Run();

    int GetId() const override { return m_id; }
    std::string GetQueryValue(const std::string& name) const override;
    std::string GetQueryValuesText() const override;
    const char* GetTarget() const override { return m_protocol.Target().c_str(); }
    const char* GetPath() const override { return m_protocol.Path().c_str(); }
    int GetUserValue() const override { return m_userValue; }
    const char* GetBody() const override { return m_protocol.RawBody().c_str(); }
    std::string GetHeaderText() const override;
    int GetVerb() const override;
    const sockaddr_in& GetPeerAddress() const override { return m_peer; }

    HttpProtocol& Protocol() { return m_protocol; }

private:
    HttpProtocolServer& m_server;
    int m_id;
    int m_socket;
    int m_userValue;
    sockaddr_in m_peer;
    HttpProtocol m_protocol;
    mutable std::string m_headerText;  // of the one request this job reads
    mutable bool m_headerTextBuilt = false;
};

}  // namespace Agent
