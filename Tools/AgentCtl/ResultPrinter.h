// Prints an engine result's fields as "name: value" lines.
#pragma once

#include <cstdio>

#include "Launcher/Backend/Engine/CommandResult.h"

namespace AgentCtl {

void PrintResult(const Aurelis::CommandResult& result, FILE* out);

}  // namespace AgentCtl
