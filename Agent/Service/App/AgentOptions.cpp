/*
 * Turns the process's arguments into an AgentOptions record. The overload without a list fetches
 * the process's own command line and hands it to the other one, which scans the list anew for each
 * option through HasFlag, FindNumber or ReadText. Names match in any case. An option that is not
 * given leaves its field as it was, except the port and admin fields, which are assigned on every
 * parse.
 */
#include "Agent/Service/App/AgentOptions.h"

#include <strings.h>

#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

#include "Agent/Service/App/AgentLog.h"
#include "Tarnwell/Sys/Process/Process.h"

namespace Agent {

namespace {

constexpr int kLowestPort = 1;
constexpr int kHighestPort = 65535;

bool StartsWithCaseless(const char* text, const char* prefix) {
    return strncasecmp(text, prefix, std::strlen(prefix)) == 0;
}

// The whole argument has to match, so "--nohttpauth=1" does not raise the flag.
bool HasFlag(int argc, const char* const* argv, const char* option) {
    for (int i = 1; i < argc; ++i) {
        if (argv[i] && strcasecmp(argv[i], option) == 0) return true;
    }
    return false;
}

// The decimal number at the start of `text` (0 when there is none),
// clamped to the range of int.
int LeadingNumber(const char* text) {
    bool negative = *text == '-';
    if (*text == '-' || *text == '+') ++text;
    int64_t value = 0;
    for (; *text >= '0' && *text <= '9'; ++text) {
        value = value * 10 + (*text - '0');
        // Holding the value at 2147483648, one above the largest int, keeps the next
        // multiplication by 10 within 64 bits however many digits follow. The extra one lets a
        // negated value still reach the smallest int: "-99999999999" gives -2147483648, the same
        // digits without the sign 2147483647.
        if (value > std::numeric_limits<int>::max()) value = int64_t(std::numeric_limits<int>::max()) + 1;
    }
    value = negative ? -value : value;
    if (value > std::numeric_limits<int>::max()) return std::numeric_limits<int>::max();
    if (value < std::numeric_limits<int>::min()) return std::numeric_limits<int>::min();
    return static_cast<int>(value);
}

// The first argument that begins with the option gives the number.
bool FindNumber(int argc, const char* const* argv, const char* option, int& value) {
    for (int i = 1; i < argc; ++i) {
        if (argv[i] && StartsWithCaseless(argv[i], option)) {
            // Text without digits gives 0 and still counts as found, so "--autoclosedelay=" sets 0
            // instead of keeping 10. Without a matching argument `value` is not touched.
            value = LeadingNumber(argv[i] + std::strlen(option));
            return true;
        }
    }
    return false;
}

// Every argument that fits the field replaces it: the last one wins.
void ReadText(int argc, const char* const* argv, const char* option, char* field, size_t size) {
    size_t prefix = std::strlen(option);
    for (int i = 1; i < argc; ++i) {
        if (!argv[i] || !StartsWithCaseless(argv[i], option)) continue;
        const char* rest = argv[i] + prefix;
        size_t length = std::strlen(rest);
        // Copies the NUL along. A text that does not fit is passed over whole, never cut: a locale
        // of 32 characters leaves the field's earlier value in place.
        if (length < size) std::memcpy(field, rest, length + 1);
    }
}

}  // namespace

void ParseCommandLine(AgentOptions& options, int argc, const char* const* argv) {
    int port = 0;
    // The range test applies only when the option was given, so a plain start with port 0 logs
    // nothing, while "--port=0" and "--port=70000" are both logged and become 0.
    if (FindNumber(argc, argv, "--port=", port) && (port < kLowestPort || port > kHighestPort)) {
        AgentLog("Ignoring --port=: %d is not a port from %d to %d\n", port, kLowestPort, kHighestPort);
        port = 0;
    }
    options.port = port;

    int adminPort = 0;
    FindNumber(argc, argv, "--adminport=", adminPort);
    // "--adminport=" wins over "--betaport=". An admin port of 0 or below counts as absent, and a
    // beta port alone never turns admin mode on.
    if (adminPort > 0) {
        options.adminMode = true;
        options.adminPort = adminPort;
    } else {
        int betaPort = 0;
        FindNumber(argc, argv, "--betaport=", betaPort);
        options.adminPort = betaPort;
        options.adminMode = false;
    }

    if (HasFlag(argc, argv, "--allowgamepost")) options.allowGamePost = true;
    if (HasFlag(argc, argv, "--allowexternip")) options.allowExternalIp = true;
    if (HasFlag(argc, argv, "--nohttpauth")) options.noHttpAuth = true;
    if (HasFlag(argc, argv, "--testagentadmin")) options.testAgentAdmin = true;
    ReadText(argc, argv, "--db_path=", options.databasePath, sizeof options.databasePath);
    ReadText(argc, argv, "--locale=", options.locale, sizeof options.locale);
    FindNumber(argc, argv, "--autoclosedelay=", options.autoCloseDelay);

    for (int i = 0; i < argc; ++i) AgentLog("Argument[%d]: '%s'\n", i, argv[i] ? argv[i] : "");
}

void ParseCommandLine(AgentOptions& options) {
    Tarnwell::Process::ArgumentList arguments;
    Tarnwell::Process::GetCommandLine(&arguments);
    std::vector<const char*> argv;
    // The vector holds pointers, not copies, so `arguments` has to outlive the call below.
    for (size_t i = 0; i < arguments.Count(); ++i) argv.push_back(arguments[i]);
    ParseCommandLine(options, static_cast<int>(argv.size()), argv.data());
}

}  // namespace Agent
