// Turning the Agent's JSON replies into result fields.
#include <cstdio>

#include "Launcher/Backend/AgentClient/AgentClient.h"
#include "Launcher/Backend/AgentClient/JsonAccess.h"
#include "Shared/Json/Reader.h"
#include "Tarnwell/Agent/AgentCodes.h"

namespace Aurelis {

using namespace JsonAccess;

// Turns the parser's exceptions into a printed line and false. Handlers are tried in order, so the
// general json::Exception stays last and the two kinds that carry a position get to print it.
bool AgentClient::ParseReply(const std::string& text, json::Object& object) {
    try {
        json::Reader::Read(object, text);
        return true;
    } catch (const json::Reader::ParseException& e) {
        // The loggable text: a string token of the reply may be a secret.
        std::printf("Caught json::ParseException: %s, Line/offset: %u/%u\n\n", e.LoggableMessage().c_str(),
                    e.m_tokenBegin.line + 1, e.m_tokenBegin.lineOffset + 1);
    } catch (const json::Reader::ScanException& e) {
        std::printf("Caught json::ScanException: %s, Line/offset: %u/%u\n\n", e.what(), e.m_location.line + 1,
                    e.m_location.lineOffset + 1);
    } catch (const json::Exception& e) {
        std::printf("Caught json::Exception: %s\n\n", e.what());
    }
    std::fflush(stdout);
    return false;
}

// Writes `target` only on success. The readers below rely on this: an absent member, or one of
// another kind, leaves the field's earlier value in place.
bool AgentClient::ReadString(const json::Object& object, const char* name, std::string& target) {
    const json::String* value = Member<json::String>(object, name);
    if (!value) return false;
    target = value->Value();
    return true;
}

// Same contract as ReadString. The number is cut toward zero and held within int: 3.9 becomes 3,
// -3.9 becomes -3, and 1e12 becomes the largest int.
bool AgentClient::ReadInteger(const json::Object& object, const char* name, int& target) {
    const json::Number* value = Member<json::Number>(object, name);
    if (!value) return false;
    target = Truncate<int>(value->Value());
    return true;
}

namespace {

// Entries of another kind are skipped. Asked for strings, ["a", 1, "b"] gives "a" and "b" and
// true; [1, 2] gives false with `target` emptied; [] gives true and an empty `target`. When the
// member is no array at all, `target` is not touched.
template <typename Kind, typename Out, typename Convert>
bool ReadArray(const json::Object& object, const char* name, std::vector<Out>& target, Convert convert) {
    const json::Array* array = Member<json::Array>(object, name);
    if (!array) return false;
    target.clear();
    bool any = false;
    for (auto it = array->Begin(); it != array->End(); ++it) {
        if (!it->Is<Kind>()) continue;
        target.push_back(convert(it->CastTo<Kind>()));
        any = true;
    }
    return any || array->Empty();
}

}  // namespace

bool AgentClient::ReadStringArray(const json::Object& object, const char* name, std::vector<std::string>& target) {
    return ReadArray<json::String>(object, name, target, [](const json::String& s) { return s.Value(); });
}

// Skipped entries close the gap: [1, "x", 3] yields 1 and 3, so an index here need not match the
// index in the reply.
bool AgentClient::ReadNumberArray(const json::Object& object, const char* name, std::vector<double>& target) {
    return ReadArray<json::Number>(object, name, target, [](const json::Number& n) { return n.Value(); });
}

// Every member is optional and the read cannot fail; what a reply leaves out keeps its value from
// before the call.
bool AgentClient::ReadUpdateProgress(const json::Object& object, UpdateProgressResult& result) {
    // `complete` follows the state only when the reply carries one: 1004 sets it, any other number
    // clears it.
    if (ReadInteger(object, "state", result.state)) result.complete = result.state == 1004;
    // The reply gives a percentage and the result holds a fraction, so 45 becomes 0.45. Dividing
    // only after a successful read keeps an older fraction from being divided a second time.
    if (ReadDouble(object, "progress", result.progress)) result.progress /= 100;
    ReadBool(object, "playable", result.playable);
    ReadInteger(object, "error", result.errorCode);
    ReadString(object, "error_message", result.message);
    ReadString(object, "authorization", result.authorization);
    ReadNumberArray(object, "download_current", result.downloadCurrent);
    ReadNumberArray(object, "download_total", result.downloadTotal);
    ReadNumberArray(object, "update_current", result.updateCurrent);
    ReadNumberArray(object, "update_total", result.updateTotal);
    ReadInt64(object, "download_rate", result.downloadRate);
    // Scaled under the same condition as the progress: [40, 80] becomes 0.4 and 0.8.
    if (ReadNumberArray(object, "thresholds", result.thresholds)) {
        for (double& threshold : result.thresholds) threshold /= 100;
    }
    // The requirements are read only for error codes from kSpecUnmet to kSpecCpu inclusive, which
    // depends on the specification errors being numbered consecutively between those two. The code
    // tested is the stored one, so it must be read before this point.
    const int code = result.errorCode;
    if (code >= Agent::Code(Agent::AgentError::kSpecUnmet) && code <= Agent::Code(Agent::AgentError::kSpecCpu)) {
        if (const json::Object* requirements = Member<json::Object>(object, "system_requirements")) {
            for (auto it = requirements->Begin(); it != requirements->End(); ++it) {
                // A requirement whose value is not a string is still recorded, with an empty text,
                // so its name is not lost.
                result.systemRequirements[it->name] = it->element.Is<json::String>()
                                                          ? std::string(it->element.CastTo<json::String>().Value())
                                                          : std::string();
            }
        }
    }
    return true;
}

// Unlike ReadUpdateProgress, this keeps `progress` on the scale of the reply and derives
// `complete` on each call from the stored state, even when the reply names none.
bool AgentClient::ReadAurelisUpdateProgress(const json::Object& object, AurelisUpdateProgressResult& result) {
    ReadInteger(object, "state", result.state);
    ReadInteger(object, "error", result.errorCode);
    ReadDouble(object, "progress", result.progress);
    ReadBool(object, "critical_update", result.criticalUpdate);
    ReadBool(object, "update_applied", result.updateApplied);
    result.complete = result.state == 1004;
    return true;
}

// Two states, 1009 and 1004, count as complete. The state itself is not kept, and without one
// `complete` is unchanged.
bool AgentClient::ReadVersion(const json::Object& object, VersionResult& result) {
    int state = 0;
    if (ReadInteger(object, "state", state)) result.complete = state == 1009 || state == 1004;
    ReadBool(object, "needs_rebase", result.needsRebase);
    return true;
}

bool AgentClient::ReadUpdate(const json::Object& object, UpdateResult& result) {
    ReadInteger(object, "error", result.errorCode);
    return true;
}

// Success is inferred from the absence of a numeric "error". The conflict address, when given, is
// handed on through `message`.
bool AgentClient::ReadOutcome(const json::Object& object, OutcomeResult& result) {
    if (!ReadInteger(object, "error", result.errorCode)) result.SetSucceeded(true);
    ReadString(object, "conflict_uri", result.message);
    return true;
}

bool AgentClient::ReadAurelisInfo(const json::Object& object, AurelisInfoResult& result) {
    ReadString(object, "patch_url", result.patchUrl);
    ReadString(object, "launch_path", result.launchPath);
    return true;
}

// `present` is set before anything is checked, so it stays true even when a missing mandatory
// member makes the read return false.
bool AgentClient::ReadGamePresent(const json::Object& object, GamePresentResult& result) {
    result.present = true;
    // The pid may stand at the top level or inside an object named "1"; the top level wins. With
    // neither, the read goes on and the pid is unchanged.
    if (!ReadInteger(object, "pid", result.pid)) {
        if (const json::Object* first = Member<json::Object>(object, "1")) ReadInteger(*first, "pid", result.pid);
    }
    // These five are mandatory and read in order, so a failure leaves the earlier ones stored. An
    // empty locale array passes; one with entries but no strings does not.
    if (!ReadInteger(object, "current_version", result.currentVersion)) return false;
    if (!ReadString(object, "install_dir", result.installDir)) return false;
    if (!ReadString(object, "selected_locale", result.selectedLocale)) return false;
    if (!ReadStringArray(object, "installed_locales", result.installedLocales)) return false;
    if (!ReadStringArray(object, "display_locales", result.displayLocales)) return false;
    ReadBool(object, "supports_multibox", result.supportsMultibox);
    return true;
}

// The caller must have set `result.uid`, since it names the member that holds the figures. A reply
// without that member is no failure: the figures just stay as they were.
bool AgentClient::ReadConnectionInfo(const json::Object& object, ConnectionInfoResult& result) {
    const json::Object* stats = Member<json::Object>(object, result.uid.c_str());
    if (!stats) return true;
    ReadInt64(*stats, "total", result.total);
    ReadDouble(*stats, "completed", result.completed);
    ReadInt64(*stats, "downloaded", result.downloaded);
    ReadInt64(*stats, "download_rate", result.downloadRate);
    ReadString(*stats, "local_address", result.localAddress);
    ReadString(*stats, "public_address", result.publicAddress);
    ReadInt64(*stats, "p2p_download", result.p2pDownload);
    ReadInt64(*stats, "p2p_download_rate", result.p2pDownloadRate);
    ReadInt64(*stats, "direct_download", result.directDownload);
    ReadInt64(*stats, "direct_download_rate", result.directDownloadRate);
    ReadInt64(*stats, "uploaded", result.uploaded);
    ReadInt64(*stats, "upload_rate", result.uploadRate);
    return true;
}

// Creates its own result from the command and handle instead of filling one passed in. Members go
// through the library's conversion, not the typed look-ups, so there is no false return for a
// missing option.
bool AgentClient::ReadGetOptions(json::Object& object, const BackendCommand& command, ResultHandle& handle) {
    GetOptionsResult* result = CreateResult<GetOptionsResult>(command, handle);
    result->SetP2PEnabled(object["p2penable"].ConvertTo<json::Boolean>().Value());
    result->SetIgnoreSpeedTest(object["ignorespeedtest"].ConvertTo<json::Boolean>().Value());
    result->SetBackfillWhilePlaying(object["backfillwhileplaying"].ConvertTo<json::Boolean>().Value());
    result->SetBackfillAfterQuitting(object["backfillafterquitting"].ConvertTo<json::Boolean>().Value());
    return true;
}

bool AgentClient::ReadAgentPresent(json::Object& object, const BackendCommand& command, ResultHandle& handle) {
    AgentPresentResult* result = CreateResult<AgentPresentResult>(command, handle);
    result->SetAuthorization(object["authorization"].ConvertTo<json::String>().Value());
    // Truncate keeps a pid beyond int's range at the nearest limit instead of making an undefined
    // conversion.
    result->SetPid(Truncate<int>(object["pid"].ConvertTo<json::Number>().Value()));
    return true;
}

// The contents of the reply are ignored; creating the result is all that is reported.
bool AgentClient::ReadConfigAgent(const json::Object&, const BackendCommand& command, ResultHandle& handle) {
    CreateResult<ConfigAgentResult>(command, handle);
    return true;
}

// Any reply that reaches this reader marks the deletion complete.
bool AgentClient::ReadDelete(const json::Object&, DeleteResult& result) {
    result.complete = true;
    return true;
}

}  // namespace Aurelis
