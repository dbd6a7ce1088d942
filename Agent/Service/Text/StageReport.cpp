#include "Agent/Service/Text/StageReport.h"

#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "Agent/P2P/ReportV2.h"
#include "Agent/Service/App/AgentPlatform.h"
#include "Tarnwell/Sys/Time/Time.h"

namespace Agent {

namespace {

constexpr const char* kProductTag = "AGNT";
constexpr int kOpeningStage = 1000;
constexpr int kKindOpening = 0;
constexpr int kKindStage = 3;

std::mutex g_decisionLock;  // the one decision
std::mutex g_reportLock;    // one set-send-remove sequence at a time
bool g_decided = false;
bool g_chosen = false;

// The fourth part of the Agent's version, at most 7 characters.
const char* BuildNumberText() {
    static const std::string text = [] {
        Quad version;
        GetAgentVersionQuad(version);
        char buffer[8];
        std::snprintf(buffer, sizeof buffer, "%d", version.Part(3));
        return std::string(buffer);
    }();
    return text.c_str();
}

void SendOpening(const char* locale) {
    std::lock_guard<std::mutex> guard(g_reportLock);
    ReportV2::SetInt("stg", kOpeningStage);
    ReportV2::Init(kProductTag, BuildNumberText(), locale ? locale : "enUS");
    ReportV2::SetInt("sta", kKindOpening);
    ReportV2::Send();
    ReportV2::Remove("sta");
    ReportV2::Remove("stg");
}

}  // namespace

bool StageReport::Begin(const char* locale) {
    {
        std::lock_guard<std::mutex> guard(g_decisionLock);
        if (g_decided) return g_chosen;
    }
    std::srand(Tarnwell::Time::GetTickMs());
    return BeginWith(locale, std::rand() % 100 == 0);
}

bool StageReport::BeginWith(const char* locale, bool chosen) {
    {
        std::lock_guard<std::mutex> guard(g_decisionLock);
        if (g_decided) return g_chosen;
        g_decided = true;
        g_chosen = chosen;
    }
    if (!chosen) return false;
    SendOpening(locale);
    return true;
}

void StageReport::Report(int stage, int error) {
    if (!Begin("enUS")) return;
    std::lock_guard<std::mutex> guard(g_reportLock);
    ReportV2::SetInt("sta", kKindStage);
    ReportV2::SetInt("stg", stage);
    ReportV2::SetInt("err", error);
    ReportV2::Send();
    ReportV2::Remove("sta");
    ReportV2::Remove("stg");
    ReportV2::Remove("err");
}

}  // namespace Agent
