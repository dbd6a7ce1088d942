// The setup's question to the patch service: one version request posted up
// to 10 times, the answer kept per queried record as the pieces of its
// value text cut at ";".
#pragma once

#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "Shared/Shared/Version/ComponentRecord.h"

namespace Bootstrapper {

using PatchLogFunction = void (*)(const char* line);

class PatchReply {
public:
    // (program, component, an empty text, key)
    using RecordKey = std::tuple<std::string, std::string, std::string, std::string>;
    using Values = std::vector<std::string>;

    // True when a try was answered with status 0.
    bool Query(const Version::ComponentRecordList& records, const char* url, PatchLogFunction log);
    // Keeps what an answer's text says of the queried records (what Query
    // does with the text it received).
    void ReadAnswer(const Version::ComponentRecordList& records, const std::string& text);
    const Values* Find(const std::string& program, const std::string& component, const std::string& key) const;
    // The completion status of the last try.
    int Status() const { return m_status; }

    static constexpr int kTries = 10;

private:
    int m_status = 0;
    std::map<RecordKey, Values> m_answers;
};

// Cuts a value text at every ";" after its leading blanks; the blanks after
// each ";" go too.
std::vector<std::string> SplitValueText(const std::string& text);

}  // namespace Bootstrapper
