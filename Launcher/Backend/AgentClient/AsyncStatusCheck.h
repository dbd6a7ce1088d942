// Finds the Agent: its bundle (control file, shared data folder, beside the
// launcher), its port ("Agent.dat"), and whether a suitable Agent of this
// user answers on it; starts the Agent through the Selector when none does.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace Agent {

class AsyncStatusCheck {
public:
    enum Channel { ChannelDebugOnly = 0, ChannelRetail = 1, ChannelBeta = 2, ChannelPtr = 3 };
    // The check's own codes.
    enum Error {
        kErrorNone = 0,
        kErrorNotAnswering = 803,  // not an Agent code
        kErrorNoBundle = 900,
        kErrorLaunchFailed = 911
    };
    static constexpr int kDefaultPort = 1120;

    AsyncStatusCheck(const std::string& unused, const std::string& launcherPath, const std::string& locale);
    AsyncStatusCheck(int unused, const std::string& launcherPath, const std::string& locale, int channel);
    AsyncStatusCheck(const std::string& unused, const std::string& launcherPath, const std::string& locale,
                     const std::string& channelName);
    ~AsyncStatusCheck();
    AsyncStatusCheck(const AsyncStatusCheck&) = delete;
    AsyncStatusCheck& operator=(const AsyncStatusCheck&) = delete;

    // What the setup's older client does differently: its default port, no
    // release-channel option for an Agent it starts, and a report of each
    // start (the Agent Selector's path). Set before the first check.
    struct Revision {
        int defaultPort = kDefaultPort;
        bool channelOption = true;
        std::function<void(const std::string&)> onStart;
    };
    void SetRevision(const Revision& revision);
    // Forgets the port of the last check: the next one reads "Agent.dat" again.
    void Reset();

    bool CheckOrStart();
    void SetTimeouts(const std::vector<unsigned>& ms);
    bool FindAgentDir(char* path, int size);

    // The port of the last successful check (1120 before one); any thread.
    int Port() const;
    int Pid() const;
    int LastError() const;
    bool Found() const;
    std::string Version() const;
    std::string AgentType() const;

    // The value of `key` in a status reply written in the Agent's layout
    // ("key" : "value"); false when absent or longer than size - 1.
    static bool ReadQuotedValue(const char* body, const char* key, char* out, int size);
    // The port a port file's text names: its leading decimal number when
    // positive, else `defaultPort`.
    static int PortOfDatText(const std::string& text, int defaultPort);
    // Whether the channel accepts an Agent of that type (case ignored).
    static bool ChannelAccepts(int channel, const char* type);
    // Milliseconds for the check after one of `current` failed, never more
    // than what is left of the limit (and never 0).
    static unsigned NextTimeout(unsigned current, unsigned elapsedMs, unsigned limitMs);

    struct Impl;

private:
    std::unique_ptr<Impl> m_impl;
};

}  // namespace Agent
