// Fuzz target: any bytes as a streaming manifest file. Inputs never reach
// the network: "http" in them is broken up before the parse.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "Source/Packages/Streaming/Manifest/ManifestSet.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace Tarnwell::Streaming::Manifests;
    std::string text(reinterpret_cast<const char*>(data), size);
    for (size_t at = 0; (at = text.find("ttp", at)) != std::string::npos; at += 3) text[at + 1] = 'x';
    for (size_t at = 0; (at = text.find("TTP", at)) != std::string::npos; at += 3) text[at + 1] = 'X';
    const char* base = std::getenv("TMPDIR");
    static const std::string path =
        std::string(base && *base ? base : "/tmp") + "/manifest-fuzz-" + std::to_string(getpid());
    std::FILE* out = std::fopen(path.c_str(), "wb");
    if (!out) return 0;
    std::fwrite(text.data(), 1, text.size(), out);
    std::fclose(out);
    ManifestSet* set = GetManifestSet();
    set->ReadManifest(path.c_str());
    set->Resolve();
    std::remove(path.c_str());
    DestroyManifestSet();
    return 0;
}
