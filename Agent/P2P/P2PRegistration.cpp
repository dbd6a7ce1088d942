#include "Agent/P2P/P2PRegistration.h"

#include "Agent/P2P/Report/ReportV2.h"
#include "Agent/Service/Text/StageReport.h"

namespace Agent {

void RegisterP2PArea() {
    SetStageReportSink({&ReportV2::Init, &ReportV2::SetInt, &ReportV2::Remove, &ReportV2::Send});
}

}  // namespace Agent
