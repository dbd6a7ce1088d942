#include "Agent/P2P/P2PRegistration.h"

#include <cstdint>

#include "Agent/P2P/Report/ReportV2.h"
#include "Agent/Service/App/AgentSettings.h"
#include "Agent/Service/Text/StageReport.h"

namespace Agent {

namespace {

// The settings are read after the areas register, so the tracker is taken here.
void InitReports(const char* app, const char* version, const char* locale) {
    const std::string& tracker = GetAgentSettings().updateService.reportTrackerUrl;
    if (!tracker.empty()) ReportV2::SetTrackerUrl(tracker.c_str());
    ReportV2::Init(app, version, locale);
}

void SetStageRecord(const char* name, long long value) { ReportV2::SetInt(name, static_cast<int32_t>(value)); }

}  // namespace

void RegisterP2PArea() { SetStageReportSink({&InitReports, &SetStageRecord, &ReportV2::Remove, &ReportV2::Send}); }

}  // namespace Agent
