// How far the Agent got, and with which error, reported through the download
// engine's report records. One process in a hundred is chosen to report.
#pragma once

namespace Agent {

// The report records a chosen process writes to; the download engine's area
// sets them when the program starts. Without them nothing is sent.
struct StageReportSink {
    void (*init)(const char* productTag, const char* version, const char* locale);
    void (*setInt)(const char* name, long long value);
    void (*remove)(const char* name);
    void (*send)();
};
void SetStageReportSink(const StageReportSink& sink);

class StageReport {
public:
    // Decides once per process; the decision on every call. A chosen
    // process sends its opening record.
    static bool Begin(const char* locale);
    // One record {"sta": 3, "stg": stage, "err": error} when chosen.
    static void Report(int stage, int error);
    // Begin with the sampling outcome given instead of drawn (tests).
    static bool BeginWith(const char* locale, bool chosen);
};

}  // namespace Agent
