/*
 * Serves the two download options from one record that its readers share. A post and the saved
 * state both go through ApplyOptions, which reads all members before it stores one, and a database
 * flush is asked for only when a value really changed. An empty post restores the defaults,
 * p2penable on and ignorespeedtest off.
 */
#include "Agent/Products/OptionRootResource.h"

#include "Agent/Service/App/AgentLog.h"
#include "Agent/Service/Store/AgentDatabase.h"
#include "Shared/Json/JsonDocument.h"
#include "Tarnwell/Agent/AgentCodes.h"

namespace Agent {

namespace {

constexpr const char* kP2PEnable = "p2penable";
constexpr const char* kIgnoreSpeedTest = "ignorespeedtest";

// An empty object stands for the default; false for any value but a boolean.
bool ReadOption(const json::Object& body, const char* name, bool defaultValue, bool& value) {
    json::Object::const_iterator it = body.Find(name);
    // An absent member is no fault: value keeps what the caller put in, the current setting.
    if (it == body.End()) return true;
    if (JsonIsObject(it->element) && it->element.CastTo<json::Object>().Empty()) {
        value = defaultValue;
        return true;
    }
    if (!JsonIsBoolean(it->element)) return false;
    value = it->element.CastTo<json::Boolean>().Value();
    return true;
}

}  // namespace

OptionRootResource::OptionRootResource(const UriKey& key) : BaseRootResource(key), m_options(new Options()) {}

void OptionRootResource::ResetOptions() {
    // The single | is needed: with || a change of the first option would skip the reset of the
    // second.
    bool changed = !m_options->p2penable.exchange(true) | m_options->ignorespeedtest.exchange(false);
    if (changed) RequestDatabaseFlush();
}

bool OptionRootResource::ApplyOptions(const json::Object& body) {
    if (body.Empty()) {
        ResetOptions();
        return true;
    }
    bool p2p = m_options->p2penable.load();
    bool ignore = m_options->ignorespeedtest.load();
    // Both are read into locals first, so a bad second member also keeps a good first one from
    // being stored.
    if (!ReadOption(body, kP2PEnable, true, p2p) || !ReadOption(body, kIgnoreSpeedTest, false, ignore)) return false;
    bool changed = m_options->p2penable.exchange(p2p) != p2p;
    // The exchange stands left of || so that it runs even when the first option has changed.
    changed = (m_options->ignorespeedtest.exchange(ignore) != ignore) || changed;
    if (changed) RequestDatabaseFlush();
    return true;
}

void OptionRootResource::WriteOptions(json::Object& out) const {
    out[kP2PEnable] = json::Boolean(m_options->p2penable.load());
    out[kIgnoreSpeedTest] = json::Boolean(m_options->ignorespeedtest.load());
}

void OptionRootResource::WriteFields(json::Object& out) {
    json::Object fields;
    WriteOptions(fields);
    out[TypeName()] = fields;
}

void OptionRootResource::SerializeLink(json::Object& parent, int, const std::string& name) {
    json::Object fields;
    WriteOptions(fields);
    parent[name] = fields;
}

void OptionRootResource::DoPost(const ResourceCall& call, ResourceResult& result) {
    static const json::Object kEmpty;
    result.status = 200;
    // A post without a body counts as an empty one and so resets both options.
    if (ApplyOptions(call.body ? *call.body : kEmpty)) {
        result.body["response_uri"] = json::String("/option");
        return;
    }
    result.status = 400;
    result.body["error"] = json::Number(Code(AgentError::kBadRequest));
}

void OptionRootResource::LoadFromJson(const json::UnknownElement& value) {
    if (!JsonIsObject(value)) {
        AgentErrorLog("Database parse failure\n");
        return;
    }
    const json::Object& fields = value.CastTo<json::Object>();
    // An empty saved object is passed over, since ApplyOptions would take it as a reset.
    if (!fields.Empty()) ApplyOptions(fields);
}

OptionsRef CurrentOptionRecord() {
    std::shared_ptr<AgentDatabase> database = GetAgentDatabase();
    if (!database) return OptionsRef();
    UriNodePtr node = database->Find(UriKey("/option"));
    auto* root = dynamic_cast<OptionRootResource*>(node.Get());
    return root ? root->Record() : OptionsRef();
}

}  // namespace Agent
