/*
 * Turns a setting number into its name by using the number as an index into one constant table.
 */
#include "Agent/P2P/Config/SettingNames.h"

namespace Shared {
namespace BitTorrent {

namespace {
// The order must match the Setting enum, so kUserAgent, 6, finds the seventh entry. A name left
// out would shift the later ones and leave a null at the end.
const char* const kNames[kSettingCount] = {
    "EnableOutgoingTCP",
    "EnableOutgoingUTP",
    "EnableIncomingTCP",
    "EnableIncomingUTP",
    "StrictEndGameMode",
    "URLSeedWaitRetry",
    "UserAgent",
    "ConnectionsLimit",
    "ConnectionSpeed",
    "MaxPeerListSize",
    "MaxPausedPeerListSize",
    "MaxPexPeers",
    "EnablePex",
    "EnableFullFileCheck",
    "DownloadRateLimit",
    "LocalDownloadRateLimit",
    "UploadRateLimit",
    "LocalUploadRateLimit",
    "ListenPortMin",
    "ListenPortMax",
    "EnableP2P",
    "NumActiveWebSeeds",
    "NumTestingWebSeeds",
    "IntervalBetweenPerformanceAlerts",
    "ReportEnabled",
    "ReportPercentage",
    "ReportHost",
    "ReportBucket",
    "ReportStatsInterval",
    "ReportSubmissionInterval",
    "ReportDetailLevel",
};
}

// The number is a plain int, so both ends are checked before indexing.
const char* GetSettingName(int number) { return number >= 0 && number < kSettingCount ? kNames[number] : nullptr; }

}  // namespace BitTorrent
}  // namespace Shared
