/*
 * Puts the downloader behind the task interfaces: a plain task whose exit code tells whether the
 * download ran, and a background task that also reports figures and takes JSON commands. Command
 * walks a fixed table, and each handler checks its value's type before changing the configuration,
 * the engine or both. Work on the torrent goes through WithTorrent and is skipped when there is
 * none, while settings are kept in the configuration regardless.
 */
#include "Agent/Products/DownloadTasks.h"

#include "Agent/Service/Tree/JsonMembers.h"
#include "Shared/Json/JsonDocument.h"
#include "Tarnwell/Agent/AgentCodes.h"

namespace Agent {

namespace BT = Shared::BitTorrent;

namespace {

// The fraction is cut toward zero, so 3.9 gives 3 and -3.9 gives -3.
int32_t Truncated(const json::UnknownElement& value) {
    return static_cast<int32_t>(static_cast<int64_t>(value.CastTo<json::Number>().Value()));
}

}  // namespace

DownloaderObj::DownloaderObj(const std::string& torrentPath, StatusInfo* status,
                             Downloader::Configuration* configuration)
    : IDownloader(torrentPath, status, configuration), IAsyncTask("Download", false) {}

DownloaderObj::~DownloaderObj() { ShutdownDownloader(); }

int DownloaderObj::Run() { return RunDownload() ? 0 : 1; }

BackfillDownloader::BackfillDownloader(const std::string& torrentPath, StatusInfo* status,
                                       Downloader::Configuration* configuration)
    : IDownloader(torrentPath, status, configuration),
      IAsyncHandler("Backfill Downloader", true),
      m_ownedStatus(status) {}

// The engine must stop in this body: m_ownedStatus is destroyed right after it, and the base's
// overrides write to that same record through a bare pointer.
BackfillDownloader::~BackfillDownloader() { ShutdownDownloader(); }

int BackfillDownloader::Run() {
    m_state.store(kBackfillBusy);
    bool ran = RunDownload();
    // The operation ends before the end shows: whoever sees it may begin
    // the next one at once.
    ReleaseHeldObject();
    m_state.store(kBackfillEnded);
    return ran ? 0 : 1;
}

int BackfillDownloader::GetStatus(json::Object& out) {
    Downloader::RateLimits limits = Configuration()->GetRateLimits();
    out["max_speed"] = json::Number(static_cast<double>(Configuration()->GetSpeed() / 8));
    // Limits of zero or less are left out of the answer instead of being reported as numbers;
    // WriteConfig does the same.
    if (limits.remoteDownload > 0) out["download_limit"] = json::Number(limits.remoteDownload);
    if (limits.localDownload > 0) out["local_limit"] = json::Number(limits.localDownload);
    out["paused"] = json::Boolean(Status()->IsPaused());
    out["progress"] = json::Number(Status()->GetProgress());
    out["state"] = json::Number(m_state.load());
    return 200;
}

int BackfillDownloader::Command(const json::Object& in, json::Object& out) {
    using Handler = bool (BackfillDownloader::*)(const json::UnknownElement&);
    struct Entry {
        const char* member;
        Handler handler;
    };
    // Commands are applied in table order, not in the order of the request's members. An entry
    // without a handler is one of the two limits, which share CommandLimit and are told apart by
    // their first letter: 'l' selects the local one.
    static const Entry kCommands[] = {
        {"paused", &BackfillDownloader::CommandPaused},
        {"download_limit", nullptr},
        {"local_limit", nullptr},
        {"prioritize_bins", &BackfillDownloader::CommandBins},
        {"prioritize_files", &BackfillDownloader::CommandFiles},
        {"stop_at_bin", &BackfillDownloader::CommandStopAtBin},
        {"set_thresholds", &BackfillDownloader::CommandThresholds},
    };
    for (const Entry& command : kCommands) {
        json::Object::const_iterator it = in.Find(command.member);
        if (it == in.End()) continue;
        bool applied = command.handler ? (this->*command.handler)(it->element)
                                       : CommandLimit(it->element, command.member[0] == 'l');
        // Commands applied before the refused one stay applied: {"paused": true, "local_limit":
        // "x"} pauses the download and then answers 400 with "local_limit" echoed.
        if (!applied) {
            out["error"] = json::Number(Code(AgentError::kBadRequest));
            out[command.member] = it->element;
            return 400;
        }
    }
    return 200;
}

bool BackfillDownloader::CommandPaused(const json::UnknownElement& value) {
    if (!JsonIsBoolean(value)) return false;
    if (value.CastTo<json::Boolean>().Value()) Pause();
    else Resume();
    return true;
}

bool BackfillDownloader::CommandLimit(const json::UnknownElement& value, bool local) {
    if (!JsonIsNumber(value)) return false;
    int32_t limit = Truncated(value);
    Downloader::RateLimits limits = Configuration()->GetRateLimits();
    int32_t& field = local ? limits.localDownload : limits.remoteDownload;
    // An unchanged limit counts as applied but touches neither the configuration nor the engine.
    if (field == limit) return true;
    field = limit;
    Configuration()->SetRateLimits(limits);
    // The engine call sets all the limits at once, which is why the full set was read from the
    // configuration and only one field replaced.
    if (Engine())
        Engine()->SetRateLimits(limits.remoteDownload, limits.localDownload, limits.remoteUpload, limits.localUpload,
                                limits.connectionsLimit);
    return true;
}

bool BackfillDownloader::CommandBins(const json::UnknownElement& value) {
    if (!JsonIsArray(value)) return false;
    std::vector<int32_t> bins;
    // Elements that are not numbers are passed over without refusing the command, and an empty
    // list still reaches the engine. CommandFiles skips strangers likewise but drops an empty
    // list.
    for (const json::UnknownElement& e : value.CastTo<json::Array>())
        if (JsonIsNumber(e)) bins.push_back(Truncated(e));
    WithTorrent([&](BT::Downloader& d, BT::TorrentEntry* t) { d.PrioritizeBins(t, bins); });
    return true;
}

bool BackfillDownloader::CommandFiles(const json::UnknownElement& value) {
    if (!JsonIsArray(value)) return false;
    std::vector<std::string> files;
    for (const json::UnknownElement& e : value.CastTo<json::Array>())
        if (JsonIsString(e)) files.push_back(e.CastTo<json::String>().Value());
    if (!files.empty()) WithTorrent([&](BT::Downloader& d, BT::TorrentEntry* t) { d.PrioritizeFile(t, files); });
    return true;
}

bool BackfillDownloader::CommandStopAtBin(const json::UnknownElement& value) {
    if (!JsonIsNumber(value)) return false;
    // Takes effect in BucketComplete, when a bucket with this number or a higher one completes; a
    // negative number turns the stop off.
    Configuration()->SetStopAtBin(Truncated(value));
    return true;
}

bool BackfillDownloader::CommandThresholds(const json::UnknownElement& value) {
    if (!JsonIsArray(value)) return false;
    int32_t red = -1;
    int32_t yellow = -1;
    int64_t speed = -1;
    int index = 0;
    for (const json::UnknownElement& e : value.CastTo<json::Array>()) {
        // Position decides the meaning: 0 is red, 1 is yellow, 3 is speed; position 2 is ignored,
        // as is everything after 3. So [10, 20, 0, 800] gives red 10, yellow 20 and speed 800. An
        // element that is not a number still uses up its position and leaves that value at -1.
        if (index > 3) break;
        if (JsonIsNumber(e)) {
            if (index == 0) red = Truncated(e);
            else if (index == 1) yellow = Truncated(e);
            else if (index == 3) speed = Truncated(e);
        }
        ++index;
    }
    // Without a red value nothing is changed, yet the command counts as applied.
    if (red == -1) return true;
    Configuration()->SetThresholds({{red, yellow, speed}});
    WithTorrent([&](BT::Downloader& d, BT::TorrentEntry* t) {
        // The marks are read back from the configuration rather than taken from the request, so
        // the engine follows what the configuration answers now.
        d.SetThresholds(t, Configuration()->GetRedThreshold(), Configuration()->GetYellowThreshold());
    });
    return true;
}

// The members carry the names and types that Command accepts, so a written object can be given
// back to it as a command.
void BackfillDownloader::WriteConfig(const char* name, json::Object& out) {
    json::Object config;
    Downloader::RateLimits limits = Configuration()->GetRateLimits();
    config["paused"] = json::Boolean(Status()->IsPaused());
    if (limits.remoteDownload > 0) config["download_limit"] = json::Number(limits.remoteDownload);
    if (limits.localDownload > 0) config["local_limit"] = json::Number(limits.localDownload);
    out[name] = config;
}

}  // namespace Agent
