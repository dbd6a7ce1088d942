// Runs Tests/Tools/rangeserver.py on 127.0.0.1 over a folder, with the
// fault flags a test asks for, and stops it again. The request log lives in
// the folder as ".requests.log".
#pragma once

#include <algorithm>
#include <string>
#include <vector>

#include "Support/ScriptServer.h"
#include "Support/TestSupport.h"

class RangeServer {
public:
    RangeServer(const std::string& root, const std::vector<std::string>& flags = {})
        : m_log(root + "/.requests.log"), m_server("Tests/Tools/rangeserver.py", Arguments(root, m_log, flags)) {}

    int Port() const { return m_server.Port(); }
    std::string Url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(Port()) + path; }
    // One line per request: METHOD PATH RANGE STATUS COOKIE.
    std::string Log() const { return TestSupport::ReadText(m_log); }
    // The log past `from` once it holds `lines` requests: the server writes a
    // line after its answer has gone, so a client can be ahead of its log.
    std::string LogFrom(std::size_t from, long lines) const {
        std::string text;
        TestSupport::Eventually([&] {
            const std::string log = Log();
            text = log.size() > from ? log.substr(from) : std::string();
            return std::count(text.begin(), text.end(), '\n') >= lines;
        });
        return text;
    }

private:
    static std::vector<std::string> Arguments(const std::string& root, const std::string& log,
                                              const std::vector<std::string>& flags) {
        std::vector<std::string> args = {"--port", "0", "--root", root, "--log", log};
        args.insert(args.end(), flags.begin(), flags.end());
        return args;
    }

    std::string m_log;
    TestSupport::ScriptServer m_server;
};
