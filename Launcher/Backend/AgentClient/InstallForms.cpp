// The install form exchange: the Agent's answer to a posted install form.
#include "Launcher/Backend/AgentClient/AgentClient.h"
#include "Launcher/Backend/AgentClient/JsonAccess.h"

namespace Aurelis {

using namespace JsonAccess;

// A missing entry throws, while an entry that is present but empty is returned as it stands.
std::string AgentClient::GetInstallData(const CommandResult& result) {
    auto it = result.params.find("install_data");
    if (it == result.params.end()) throw EngineException(kEngineMissingData, "Missing Install Data");
    return it->second;
}

// The record is reset first, so a reused one keeps nothing from an earlier reply. No member is
// required: whatever is absent stays at its default and the read still succeeds.
bool AgentClient::ReadEulaForm(const json::Object& form, EulaForm& record) {
    record = EulaForm();
    ReadString(form, "url", record.url);
    ReadBool(form, "eula", record.eula);
    ReadInteger(form, "error", record.error);
    return true;
}

// Succeeds only when at least one of the three strings is non-empty. The error is stored either
// way: a form holding just "error": 5 leaves 5 in the record and returns false, which makes
// ReadReply fail as well.
bool AgentClient::ReadTomePathForm(const json::Object& form, TomePathForm& record) {
    record = TomePathForm();
    ReadInteger(form, "error", record.error);
    ReadString(form, "tome_path", record.tomePath);
    ReadString(form, "tome_dir", record.tomeDir);
    ReadString(form, "tome_torrent", record.tomeTorrent);
    return !record.tomePath.empty() || !record.tomeDir.empty() || !record.tomeTorrent.empty();
}

// "required_space" is the one mandatory member; without a number there the record stays reset and
// the read fails.
bool AgentClient::ReadGameDirForm(const json::Object& form, GameDirForm& record) {
    record = GameDirForm();
    if (!ReadInt64(form, "required_space", record.requiredSpace)) return false;
    ReadString(form, "default", record.defaultDir);
    ReadString(form, "dirname", record.dirname);
    ReadString(form, "game_dir", record.gameDir);
    ReadBool(form, "replace_install", record.replaceInstall);
    ReadInteger(form, "warning", record.warning);
    ReadInteger(form, "error", record.error);
    return true;
}

// "list" must be an array that is empty or holds at least one string; the other members are
// optional.
bool AgentClient::ReadLanguageForm(const json::Object& form, LanguageForm& record) {
    record = LanguageForm();
    if (!ReadStringArray(form, "list", record.list)) return false;
    ReadStringArray(form, "default", record.defaults);
    ReadStringArray(form, "language", record.languages);
    ReadInteger(form, "error", record.error);
    return true;
}

bool AgentClient::ReadGameDirFormMember(const json::Object& parent, const char* name, GameDirForm& record) {
    auto it = parent.Find(name);
    if (it == parent.End()) {
        record = GameDirForm();
        return true;
    }
    // A member of another kind fails before the record is touched, so it keeps its previous
    // contents.
    if (!it->element.Is<json::Object>()) return false;
    return ReadGameDirForm(it->element.CastTo<json::Object>(), record);
}

namespace {

// One sub-form: absent resets the record, an object is read, anything else fails.
template <typename Record, typename Reader>
bool ReadSubForm(const json::Object& form, const char* name, Record& record, Reader reader) {
    auto it = form.Find(name);
    if (it == form.End()) {
        record = Record();
        return true;
    }
    if (!it->element.Is<json::Object>()) return false;
    return reader(it->element.CastTo<json::Object>(), record);
}

// The reading both replies share; a `resultUri` marks an op-5 reply, whose
// complete read sets `finalized` (the others' clears it).
bool ReadReply(const json::Object& object, InstallResult& result, std::string* resultUri) {
    // Any numeric "error" ends the reading as a success: the URIs and forms are skipped and
    // `finalized` keeps the value it had.
    if (AgentClient::ReadInteger(object, "error", result.errorCode)) return true;
    if (resultUri) AgentClient::ReadString(object, "result_uri", *resultUri);
    AgentClient::ReadString(object, "response_uri", result.responseUri);
    const json::Object* form = Member<json::Object>(object, "form");
    if (!form) {
        // Without a form an op-5 reply is already complete; for the other kind `finalized` is left
        // alone.
        if (resultUri) result.finalized = true;
        return true;
    }
    // The sub-forms are read in a fixed order and the first failure stops. Those read before it
    // are already stored, so after false the result may be partly filled and `finalized` is
    // unchanged.
    if (!ReadSubForm(*form, "eula", result.eula, &AgentClient::ReadEulaForm)) return false;
    if (!ReadSubForm(*form, "tome_path", result.tomePath, &AgentClient::ReadTomePathForm)) return false;
    if (!resultUri) {
        if (!AgentClient::ReadGameDirFormMember(*form, "game_dir", result.gameDir)) return false;
    } else if (!ReadSubForm(*form, "game_dir", result.gameDir, &AgentClient::ReadGameDirForm)) {
        return false;
    }
    if (!ReadSubForm(*form, "language", result.language, &AgentClient::ReadLanguageForm)) return false;
    result.finalized = resultUri != nullptr;
    return true;
}

}  // namespace

bool AgentClient::ReadInstallReply(const json::Object& object, InstallResult& result) {
    return ReadReply(object, result, nullptr);
}

// Passing the address of `resultUri` is what selects the op-5 behaviour in ReadReply.
bool AgentClient::ReadInstallTicketReply(const json::Object& object, InstallTicketResult& result) {
    return ReadReply(object, result, &result.resultUri);
}

}  // namespace Aurelis
