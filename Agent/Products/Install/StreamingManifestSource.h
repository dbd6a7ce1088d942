// The installer's streaming manifest text made from the patch service: the
// version query for the product's records, then the configuration document
// the answer names, read only from the service's own origin.
#pragma once

#include <string>

#include "Agent/Installer/Operations/StreamingManifestOperation.h"

namespace Agent {

bool MakeStreamingManifestText(const Installer::StreamingManifestQuery& query, std::string& text);
// Makes the installer ask the patch service through MakeStreamingManifestText.
void UseStreamingManifestSource();

}  // namespace Agent
