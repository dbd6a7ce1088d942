// Runs Tests/Tools/patchservice.py on 127.0.0.1 for one test: its replies
// (and the documents it serves to GET, path -> reply) are given as JSON, the
// requests it received are read back from its log folder.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "Support/ScriptServer.h"
#include "Support/TestSupport.h"

namespace TestSupport {

class PatchServiceStub {
public:
    explicit PatchServiceStub(const std::string& repliesJson, const std::string& documentsJson = "{}")
        : m_server("Tests/Tools/patchservice.py",
                   {WriteReplies(m_dir, repliesJson), m_dir / "log", WriteDocuments(m_dir, documentsJson)}) {}

    int Port() const { return m_server.Port(); }
    std::string Url() const { return Base() + "/patch"; }
    std::string Base() const { return "http://127.0.0.1:" + std::to_string(Port()); }
    // The requests received so far.
    int Requests() const {
        int count = 0;
        while (::access((m_dir / ("log/" + std::to_string(count) + ".head")).c_str(), F_OK) == 0) ++count;
        return count;
    }
    std::string Body(int index) const { return ReadText(m_dir / ("log/" + std::to_string(index) + ".body")); }
    // Method, path and content type, one per line.
    std::string Head(int index) const { return ReadText(m_dir / ("log/" + std::to_string(index) + ".head")); }

private:
    // Writes the replies and makes the log folder the server expects; answers
    // the replies' path.
    static std::string WriteReplies(const TempDir& dir, const std::string& repliesJson) {
        const std::string replies = dir / "replies.json";
        std::ofstream(replies) << repliesJson;
        ::mkdir((dir / "log").c_str(), 0700);
        return replies;
    }

    static std::string WriteDocuments(const TempDir& dir, const std::string& documentsJson) {
        const std::string documents = dir / "documents.json";
        std::ofstream(documents) << documentsJson;
        return documents;
    }

    TempDir m_dir;
    ScriptServer m_server;
};

}  // namespace TestSupport
