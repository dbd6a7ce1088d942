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
    bool answer = true;  // false: close without sending a byte
};

// Handles one request on a pool thread, concurrently with others; false
// closes the connection without any response.
using HttpRequestHandler = bool (*)(HttpRequest& request, HttpReply& reply);

// Looks at a request whose head is read, before its body is: false ends it
// with `reply` (nothing at all when the reply says not to answer), so a
// caller that may not be served cannot make the server read a large body.
using HttpHeadCheck = bool (*)(HttpRequest& request, HttpReply& reply);

}  // namespace Agent
