// The versioner of a streamed product: it asks for (Rpnt, Mac) and for
// (product, region, variant) taken from the product's identifier string,
// reads the answer "config URL;torrent digest;manifest digest;build" and
// fetches the build configuration document it names into its record.
#pragma once

#include <string>

#include "Agent/Updates/ProductBuildConfig.h"
#include "Agent/Updates/RemoteVersioner.h"

namespace Agent {

class OnDemandVersioner : public BaseRemoteVersioner {
public:
    static constexpr unsigned int kConfigTimeoutMs = 60000;

    // identifier: "product=%s;region=%s;productvariant=%d".
    OnDemandVersioner(const std::string& patchUrl, const std::string& productCode, const std::string& identifier)
        : BaseRemoteVersioner(patchUrl, productCode, identifier), m_productCode(productCode) {}

    void PrepareRecords(const std::string& identifier) override;
    bool AfterParse() override;
    std::string GetProgramName() const override { return m_productCode; }

    ProductBuildConfig buildConfig;

protected:
    // The answer's fields into buildConfig; false when they are not all there.
    bool ReadAnswerLine();

private:
    bool FetchConfiguration();

    std::string m_productCode;
};

// The value after "key" in an identifier string, up to the next ';'.
std::string IdentifierValue(const std::string& identifier, const std::string& key);

}  // namespace Agent
