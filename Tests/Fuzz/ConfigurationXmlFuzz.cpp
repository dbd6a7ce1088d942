// Fuzz target: any bytes as the downloader's settings XML and as a product's
// build configuration.
#include <cstdint>
#include <string>

#include "Agent/P2P/Config/DownloaderConfiguration.h"
#include "Agent/Updates/ProductBuildConfig.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const char* text = reinterpret_cast<const char*>(data);
    Downloader::Configuration* settings = new Downloader::Configuration;
    settings->AddRef();
    settings->LoadSettingsXml(text, size);
    settings->Release();
    Agent::ProductBuildConfig config;
    config.LoadXml(std::string(text, size), "NDM");
    return 0;
}
