/*
 * Builds the two JSON request bodies for the launcher's uid. Each function fills an object and
 * passes it to one shared writer, so escaping is left to that writer.
 */
#include "Bootstrapper/AgentLink/AgentBodies.h"

#include "Shared/Json/Elements.h"
#include "Shared/Json/Writer.h"
#include "Tarnwell/Sys/String/Path.h"

namespace Bootstrapper {
namespace {

constexpr const char* kClientUid = "client";

std::string Written(const json::Object& body) {
    std::string text;
    json::Writer::Write(body, text);
    return text;
}

}  // namespace

std::string RegistrationBody(const std::string& clientFolder) {
    std::string folder = clientFolder;
    // Works on a copy, so the caller's folder keeps its backslashes: "D:\Apps\Tool" is sent as
    // "D:/Apps/Tool".
    Tarnwell::String::ToForwardSlashes(folder);
    json::Object body;
    body["uid"] = kClientUid;
    body["install_dir"] = folder;
    return Written(body);
}

std::string LaunchBody(const std::vector<std::string>& arguments) {
    json::Array list;
    // Each argument becomes its own array element, so spaces inside one do not split it.
    for (const std::string& argument : arguments) list.Insert(json::UnknownElement(argument));
    json::Object body;
    body["uid"] = kClientUid;
    body["launch_arguments"] = std::move(list);
    return Written(body);
}

}  // namespace Bootstrapper
