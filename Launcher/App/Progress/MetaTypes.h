// The types the windows' queued signals carry, declared to the meta-type
// system; RegisterUiMetaTypes registers them under their full names and the
// short aliases the connections are written with.
#pragma once

#include <QMetaType>

#include <map>
#include <string>

#include "Launcher/App/Progress/ConnectionInfo.h"
#include "Launcher/App/Progress/UpdateProgressData.h"

namespace Aurelis {
using SpecificationMap = std::map<std::string, std::string>;
void RegisterUiMetaTypes();
}  // namespace Aurelis

Q_DECLARE_METATYPE(std::string)
Q_DECLARE_METATYPE(Aurelis::SpecificationMap)
