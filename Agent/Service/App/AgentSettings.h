// Everything the Agent takes from outside when it starts, in one record: its
// command line and where its update service lives (with their TARNWELL_*
// overrides). The Agent's start reads it once and hands it down; the service
// reads these from the record, never from the environment again.
#pragma once

#include "Agent/Service/App/AgentOptions.h"
#include "Agent/Service/App/UpdateServiceSettings.h"

#include <cstdint>

namespace Agent {

struct AgentSettings {
    AgentOptions options;
    UpdateServiceSettings updateService;
    // TARNWELL_HTTP_MAX_CONNECTIONS (1 to 65536): how many connections the
    // server serves at once; 0 for the server's own default.
    int httpConnectionLimit = 0;
    // TARNWELL_INSTALLER_VERIFY_DOWNLOADED / TARNWELL_INSTALLER_VERIFY_MEDIA
    // ("0" or "1"): whether installer data archives must carry the
    // deployment's signature before any table is read, for downloaded data
    // and for data on an installation disc.
    bool verifyDownloadedInstallerData = true;
    bool verifyMediaInstallerData = false;
    // TARNWELL_LOG_RUN_BYTES: the most one run writes to one log: its first
    // half keeps the run's first lines, two files of a quarter each its last.
    // TARNWELL_LOG_TOTAL_BYTES: the most the earlier runs' logs keep in all;
    // the oldest go first when a run starts. Both at least 4096.
    uint64_t logRunBytes = 16ull << 20;
    uint64_t logTotalBytes = 256ull << 20;
    // TARNWELL_DOWNLOAD_SOURCELESS_SECONDS (1 to 3600): how long a download
    // may go on without a byte from any source before it reports that it
    // reaches none (a download problem the task shows, not a failure).
    uint32_t downloadSourcelessMs = 60 * 1000;
};

// The process's record (its options are GetAgentOptions()).
AgentSettings& GetAgentSettings();

// Fills the record from the process's own command line and environment.
void ReadAgentSettings(AgentSettings& settings);
// Only the installer's settings, from the environment (the installer tool).
void ReadInstallerSettings(AgentSettings& settings);

}  // namespace Agent
