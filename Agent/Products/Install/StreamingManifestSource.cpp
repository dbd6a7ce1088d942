/*
 * Lets the installer get a manifest text through a short-lived product configuration, which is
 * made, queried and destroyed within one call.
 */
#include "Agent/Products/Install/StreamingManifestSource.h"

#include "Agent/Updates/Config/ProductConfiguration.h"

namespace Agent {

bool MakeStreamingManifestText(const Installer::StreamingManifestQuery& query, std::string& text) {
    if (query.blueprint == nullptr) return false;
    ProductConfiguration* configuration = ProductConfiguration::Create(*query.blueprint, query.product);
    configuration->KeepDocumentsAtService();
    // The request needs the answer to the query, so a failed query skips it; both outcomes reach
    // Destroy.
    const bool made = configuration->QueryValues(query.records, query.serviceUrl) &&
                      configuration->BuildManifestRequest(query.program, query.component, query.variant, text);
    ProductConfiguration::Destroy(configuration);
    return made;
}

void UseStreamingManifestSource() { Installer::SetStreamingManifestSource(&MakeStreamingManifestText); }

}  // namespace Agent
