// Fuzz target: any bytes as the report text a crashed program hands the
// Fault Reporter; the reader stays within its bounds of bytes and pairs.
#include <cstdint>
#include <cstdlib>

#include "FaultReporter/Input/ReportText.h"
#include "FaultReporter/Report/Report.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FaultReporter::CReport report;
    FaultReporter::AddReportTextPairs(reinterpret_cast<const char*>(data), size, report);
    std::size_t pairs = 0;
    for (const FaultReporter::CKeyValuePair* pair = report.FirstPair(); pair; pair = pair->next) ++pairs;
    // The pairs read, and the one that tells the text was cut.
    if (pairs > FaultReporter::kMaxReportPairs + 1) std::abort();
    return 0;
}
