// The request bodies the setup sends to the Agent: the launcher's
// registration and its launch. Both are written by the JSON writer, so a
// folder or an argument holding quotes, backslashes or control bytes stays
// one string value, and the members keep the order the Agent reads them in.
#pragma once

#include <string>
#include <vector>

namespace Bootstrapper {

// {"uid":"client","install_dir":<folder>} with the folder's backslashes
// turned into "/".
std::string RegistrationBody(const std::string& clientFolder);

// {"uid":"client","launch_arguments":[<arguments, in order>]}.
std::string LaunchBody(const std::vector<std::string>& arguments);

}  // namespace Bootstrapper
