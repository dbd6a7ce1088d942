/*
 * The first call decides whether this process reports, and the answer holds until it ends. A
 * chosen process sends one opening record and then a record per reported stage, each by setting
 * named fields on the sink, sending and removing them. One lock guards the decision, another the
 * sink and its fields; they are never held together.
 */
#include "Agent/Service/Text/StageReport.h"

#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "Agent/Service/App/AgentPlatform.h"
#include "Tarnwell/Sys/Time/Time.h"

namespace Agent {

namespace {

constexpr const char* kProductTag = "AGNT";
constexpr int kOpeningStage = 1000;
constexpr int kKindOpening = 0;
constexpr int kKindStage = 3;

// the one decision
std::mutex& DecisionLock() {
    static auto* mutex = new std::mutex;
    return *mutex;
}
// one set-send-remove sequence at a time
std::mutex& ReportLock() {
    static auto* mutex = new std::mutex;
    return *mutex;
}
bool g_decided = false;
bool g_chosen = false;
StageReportSink g_sink{};  // under ReportLock()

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
    std::lock_guard<std::mutex> guard(ReportLock());
    // `send` stands for the whole sink, so a sink has to bring all four functions. The opening is
    // tried once only: the sink must be set before the first Begin or Report.
    if (!g_sink.send) return;
    g_sink.setInt("stg", kOpeningStage);
    g_sink.init(kProductTag, BuildNumberText(), locale ? locale : "enUS");
    g_sink.setInt("sta", kKindOpening);
    g_sink.send();
    g_sink.remove("sta");
    g_sink.remove("stg");
}

}  // namespace

void SetStageReportSink(const StageReportSink& sink) {
    std::lock_guard<std::mutex> guard(ReportLock());
    g_sink = sink;
}

bool StageReport::Begin(const char* locale) {
    {
        std::lock_guard<std::mutex> guard(DecisionLock());
        // Saves the draw once decided. Two threads may both get past this point; BeginWith checks
        // again, and the first to arrive there settles it.
        if (g_decided) return g_chosen;
    }
    std::srand(Tarnwell::Time::GetTickMs());
    return BeginWith(locale, std::rand() % 100 == 0);
}

bool StageReport::BeginWith(const char* locale, bool chosen) {
    {
        std::lock_guard<std::mutex> guard(DecisionLock());
        if (g_decided) return g_chosen;
        g_decided = true;
        g_chosen = chosen;
    }
    // Only the call that made the decision gets here, so the opening is not sent twice.
    if (!chosen) return false;
    SendOpening(locale);
    return true;
}

void StageReport::Report(int stage, int error) {
    // A stage reported before any Begin makes the decision itself, with enUS as the opening's
    // locale.
    if (!Begin("enUS")) return;
    std::lock_guard<std::mutex> guard(ReportLock());
    if (!g_sink.send) return;
    g_sink.setInt("sta", kKindStage);
    g_sink.setInt("stg", stage);
    g_sink.setInt("err", error);
    g_sink.send();
    g_sink.remove("sta");
    g_sink.remove("stg");
    g_sink.remove("err");
}

}  // namespace Agent
