// The numbered settings of a download, by which the downloader asks its
// configuration for them.
#pragma once

namespace Shared {
namespace BitTorrent {

enum Setting : int {
    kEnableOutgoingTCP = 0,
    kEnableOutgoingUTP,
    kEnableIncomingTCP,
    kEnableIncomingUTP,
    kStrictEndGameMode,
    kURLSeedWaitRetry,
    kUserAgent,
    kConnectionsLimit,
    kConnectionSpeed,
    kMaxPeerListSize,
    kMaxPausedPeerListSize,
    kMaxPexPeers,
    kEnablePex,
    kEnableFullFileCheck,
    kDownloadRateLimit,
    kLocalDownloadRateLimit,
    kUploadRateLimit,
    kLocalUploadRateLimit,
    kListenPortMin,
    kListenPortMax,
    kEnableP2P,
    kNumActiveWebSeeds,
    kNumTestingWebSeeds,
    kIntervalBetweenPerformanceAlerts,
    kReportEnabled,
    kReportPercentage,
    kReportHost,
    kReportBucket,
    kReportStatsInterval,
    kReportSubmissionInterval,
    kReportDetailLevel,
    kSettingCount
};

// The setting's name, or null outside 0 to 30.
const char* GetSettingName(int number);

}  // namespace BitTorrent
}  // namespace Shared
