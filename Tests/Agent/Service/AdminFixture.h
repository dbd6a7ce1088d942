// A database in a temporary folder with "/spawned", a token of this process
// and a socket it listens on, for the tests of the child-Agent resources.
#pragma once

#include <arpa/inet.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "Agent/Service/Auth/AuthToken.h"
#include "Agent/Service/Children/SpawnedRootResource.h"
#include "Agent/Service/DatabaseFixture.h"
#include "Support/TiedChild.h"

namespace AdminTests {

// Two characters for each token byte, plus the terminator.
inline std::string TokenText(const uint8_t token[Agent::kAuthTokenSize]) {
    char text[Agent::kAuthTokenSize * 2 + 1];
    Agent::FormatAuthToken(token, text, sizeof text);
    return text;
}

class ListeningSocket {
public:
    // The system-side port is written into m_port, which Port() then hands to the tests.
    // Connections can complete in the listen queue, so a test may connect although the fixture
    // never accepts.
    ListeningSocket() { m_fd = TestSupport::ListenOnLoopback(4, &m_port); }
    ~ListeningSocket() { ::close(m_fd); }
    int Port() const { return m_port; }

private:
    int m_fd = -1;
    uint16_t m_port = 0;
};

class SpawnedFixture : public TestResources::TempDatabase {
public:
    SpawnedFixture() {
        m_root = new Agent::SpawnedRootResource(Agent::UriKey("/spawned", true));
        Db()->Insert(Agent::UriKey("/spawned", true), m_root.Get());
    }
    ~SpawnedFixture() {
        // SIGKILL cannot be ignored, so the wait that follows ends, and no child is left behind as
        // a zombie.
        for (pid_t child : m_children) {
            ::kill(child, SIGKILL);
            ::waitpid(child, nullptr, 0);
        }
    }

    // The token is written into the caller's array and registered for the given pid, which may be
    // this process or one from StartChild.
    void IssueToken(int pid, uint8_t token[Agent::kAuthTokenSize]) {
        Db()->Registry().IssueAuthToken("Agent.app", token, pid);
    }

    // A child process that holds the listening socket too; it dies with the
    // test process.
    pid_t StartChild() {
        // The child inherits every descriptor open at this moment, including sockets the test
        // itself has opened. It must stay in the loop: returning would run the rest of the test a
        // second time. The loop is needed because pause returns after a handled signal.
        pid_t child = TestSupport::ForkTiedToParent();
        if (child == 0) {
            for (;;) ::pause();
        }
        m_children.push_back(child);
        return child;
    }
    void EndChild(pid_t child) {
        ::kill(child, SIGKILL);
        ::waitpid(child, nullptr, 0);
        // The entry goes once the child is reaped, as its pid may then be reused and the
        // destructor would signal a stranger. The pid must have come from StartChild and not have
        // been ended before.
        m_children.erase(std::find(m_children.begin(), m_children.end(), child));
    }

    std::string RegistrationBody(int pid, int port, bool admin, const std::string& version = "1.2.3.4",
                                 const std::string& token = "CHILDTOKEN") {
        // The values are pasted in without JSON escaping, so version and token must hold no quotes
        // or backslashes.
        return "{\"pid\": " + std::to_string(pid) + ", \"version\": \"" + version +
               "\", \"admin\": " + (admin ? "true" : "false") + ", \"port\": " + std::to_string(port) +
               ", \"authorization\": \"" + token + "\", \"type\": \"retail\"}";
    }

    // POST the body to the URI with the token; the status, the body in `out`.
    int Post(const char* uri, const std::string& body, const uint8_t* token, std::string* out = nullptr) {
        return Call(Agent::kVerbPost, uri, body, token, out);
    }
    int Get(const char* uri, std::string* out = nullptr) {
        uint8_t none[Agent::kAuthTokenSize] = {};
        return Call(Agent::kVerbGet, uri, "", none, out);
    }

    // Calls the node's handler directly, with no HTTP in between. A null token leaves the
    // request's token as MakeRequest made it, and a verb other than POST or GET goes to
    // HandleDelete. If no node is found the result is 404 and `out` is left untouched.
    int Call(int verb, const char* uri, const std::string& body, const uint8_t* token, std::string* out) {
        Agent::AgentRequest request = TestResources::MakeRequest(verb, uri, body.c_str());
        if (token) std::memcpy(request.token, token, Agent::kAuthTokenSize);
        TestResources::JsonResponse response;
        Agent::UriNodePtr node = Db()->Find(Agent::UriKey(uri));
        if (!node) return 404;
        if (verb == Agent::kVerbPost) node->HandlePost(&request, &response);
        else if (verb == Agent::kVerbGet) node->HandleGet(&request, &response);
        else node->HandleDelete(&request, &response);
        if (out) *out = response.Body();
        return response.status;
    }

    Agent::SpawnedRootResourcePtr m_root;
    ListeningSocket m_socket;
    std::vector<pid_t> m_children;
};

}  // namespace AdminTests
