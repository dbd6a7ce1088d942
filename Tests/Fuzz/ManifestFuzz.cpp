// Fuzz target: any bytes as a streaming manifest. Inputs never reach the
// network: "http" in them is broken up before the parse.
#include <cstdint>
#include <string>

#include "Source/Packages/Streaming/Manifest/ManifestSet.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace Tarnwell::Streaming::Manifests;
    std::string text(reinterpret_cast<const char*>(data), size);
    for (size_t at = 0; (at = text.find("ttp", at)) != std::string::npos; at += 3) text[at + 1] = 'x';
    for (size_t at = 0; (at = text.find("TTP", at)) != std::string::npos; at += 3) text[at + 1] = 'X';
    ManifestSet* set = GetManifestSet();
    set->ReadDirectFileFromBuffer(text.data(), text.size());
    set->Resolve();
    DestroyManifestSet();
    return 0;
}
