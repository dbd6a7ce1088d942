// Fuzz target: any bytes as an answer of the Agent to the launcher: read as
// JSON and by every reader of the client's replies and install forms, as a
// status reply's quoted values, and as the version service's XML answer.
#include <cstdint>
#include <string>

#include "Launcher/Backend/AgentClient/AgentClient.h"
#include "Launcher/Backend/AgentClient/AsyncStatusCheck.h"
#include "Launcher/Backend/AgentClient/VersionXml.h"
#include "Shared/Json/Elements.h"

namespace {

using Aurelis::AgentClient;

// The readers the client's dispatch runs, each on a copy (some add members).
void ReadReplies(const json::Object& answer) {
    const Aurelis::BackendCommand command;
    Aurelis::ResultHandle handle;
    Aurelis::AurelisUpdateProgressResult progress(command);
    AgentClient::ReadAurelisUpdateProgress(answer, progress);
    Aurelis::VersionResult version(command);
    AgentClient::ReadVersion(answer, version);
    Aurelis::UpdateResult update(command);
    AgentClient::ReadUpdate(answer, update);
    Aurelis::OutcomeResult outcome(command);
    AgentClient::ReadOutcome(answer, outcome);
    Aurelis::AurelisInfoResult info(command);
    AgentClient::ReadAurelisInfo(answer, info);
    Aurelis::GamePresentResult present(command);
    AgentClient::ReadGamePresent(answer, present);
    Aurelis::ConnectionInfoResult connection(command);
    AgentClient::ReadConnectionInfo(answer, connection);
    json::Object options = answer;
    AgentClient::ReadGetOptions(options, command, handle);
    json::Object agent = answer;
    AgentClient::ReadAgentPresent(agent, command, handle);
    Aurelis::InstallResult install(command);
    AgentClient::ReadInstallReply(answer, install);
    Aurelis::InstallTicketResult ticket(command);
    AgentClient::ReadInstallTicketReply(answer, ticket);
}

void ReadStatusValues(const std::string& text) {
    char value[64];
    for (const char* key : {"version", "pid", "type", "authorization"})
        Agent::AsyncStatusCheck::ReadQuotedValue(text.c_str(), key, value, sizeof value);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    json::Object answer;
    if (AgentClient::ParseReply(text, answer)) ReadReplies(answer);
    ReadStatusValues(text);
    Aurelis::LdapSimpleParser parser("NDM");
    std::string query;
    parser.Format(nullptr, query);
    parser.Parse(text);
    return 0;
}
