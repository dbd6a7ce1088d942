// What a request handler sees of one parsed HTTP request, and the reply it
// fills.
#pragma once

#include <netinet/in.h>

#include <string>

namespace Agent {

class HttpRequest {
public:
    virtual ~HttpRequest() = default;

    virtual int GetId() const = 0;
    virtual std::string GetQueryValue(const std::string& name) const = 0;
    // Every query value followed by "\n", in the order of the names.
    virtual std::string GetQueryValuesText() const = 0;
    virtual const char* GetTarget() const = 0;  // with its query
    virtual const char* GetPath() const = 0;    // before any "?"
    virtual int GetUserValue() const = 0;
    virtual const char* GetBody() const = 0;
    // "Name: value\n" per header, in the order of the names (any case).
    virtual std::string GetHeaderText() const = 0;
    // 1 GET, 2 POST, 3 PUT, 4 DELETE, 0 any other.
    virtual int GetVerb() const = 0;
    virtual const sockaddr_in& GetPeerAddress() const = 0;
};

struct HttpReply {
    int status = 404;
    std::string body;
};

// Handles one request on a pool thread, concurrently with others; false
// closes the connection without any response.
using HttpRequestHandler = bool (*)(HttpRequest& request, HttpReply& reply);

}  // namespace Agent
