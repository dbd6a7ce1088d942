// The reader of the report text: pair lines ("<key> value") and blocks
// ("<key:>" ... "<:key>"); everything else in the file is ignored.
#pragma once

#include <cstddef>

namespace FaultReporter {

class CReport;

// Reads from cursor to the next pair or block; false when none is left.
bool ParseKeyValuePair(const char*& cursor, const char* end, const char*& key, std::size_t& keyLength,
                       const char*& value, std::size_t& valueLength, bool& block);

// The report text comes from the crashed program: only its first
// kMaxReportTextBytes and kMaxReportPairs pairs are read.
constexpr std::size_t kMaxReportTextBytes = 1u << 20;
constexpr std::size_t kMaxReportPairs = 1000;
// The pair that tells the report was cut, and why.
constexpr const char* kReportCutKey = "Report.InputCut";

// Adds the pairs of the text to the report, each value without the CR and
// LF characters at its end and then at its start, within the bounds above;
// when the text went past them the report gets a kReportCutKey pair.
void AddReportTextPairs(const char* data, std::size_t size, CReport& report);

}  // namespace FaultReporter
