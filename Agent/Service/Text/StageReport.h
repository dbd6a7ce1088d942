// How far the Agent got, and with which error, reported through the download
// engine's report records. One process in a hundred is chosen to report.
#pragma once

namespace Agent {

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
