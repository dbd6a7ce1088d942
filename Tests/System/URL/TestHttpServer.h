// Starts the tests' HTTP server (http_test_server.py) on 127.0.0.1 and
// stops it again.
#pragma once

#include <string>

#include "Support/ScriptServer.h"

class TestHttpServer {
public:
    TestHttpServer() : m_server("Tests/System/URL/http_test_server.py", {}) {}

    int Port() const { return m_server.Port(); }
    std::string Url(const std::string& path, const char* host = "127.0.0.1") const {
        return "http://" + std::string(host) + ":" + std::to_string(Port()) + path;
    }

private:
    TestSupport::ScriptServer m_server;
};
