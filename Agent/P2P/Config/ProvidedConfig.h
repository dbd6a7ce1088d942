// The settings provider the Agent hands to its downloaders: the numbered
// settings of a download's configuration, written into the session's
// settings.
#pragma once

#include "Agent/P2P/Config/DownloaderConfiguration.h"
#include "Agent/P2P/Engine/Downloader.h"

namespace Shared {
namespace BitTorrent {

template <typename T>
class ProvidedConfig;

template <>
class ProvidedConfig<::Downloader::Configuration> : public Config {
public:
    explicit ProvidedConfig(::Downloader::Configuration* configuration) : m_configuration(configuration) {}
    void Apply(lt::settings_pack& settings) override;
    bool AllowPrivateDirectSeeds() const override { return m_configuration->GetAllowPrivateDirectSeeds(); }

private:
    ::Downloader::Configuration* m_configuration;
};

}  // namespace BitTorrent
}  // namespace Shared
