/*
 * Folds step results into one record, turns results into report text and takes them off the queue.
 * Fold and PopInto both go through Assign, so a detail once set outlives later results.
 */
#include "Agent/Installer/Tables/InstallerStatus.h"

namespace Agent {
namespace Installer {

void InstallerStatus::Assign(const InstallerStatus& other) {
    m_code = other.m_code;
    m_message = other.m_message;
    // The first detail sticks: an error with kDetailOpen followed by a cancel ends with the
    // cancel's code and message but still kDetailOpen.
    if (m_detail.code == kDetailNone) m_detail = other.m_detail;
}

void InstallerStatus::Fold(const InstallerStatus& other) {
    if (other.m_code >= m_code) Assign(other);
}

const char* StatusLabel(int code) {
    switch (code) {
        case kSuccess: return "SUCCESS";
        case kMessage: return "MESSAGE";
        case kWarning: return "WARNING";
        case kError: return "  ERROR";
        case kCancel: return " CANCEL";
        default: return "UNKNOWN";
    }
}

bool HasErrors(const StatusList& list) {
    for (const InstallerStatus& s : list) {
        if (s.IsError()) return true;
    }
    return false;
}

std::string StatusText(const InstallerStatus& status) {
    if (status.Message().empty()) return std::string();
    return std::string(StatusLabel(status.Code())) + ": " + status.Message();
}

std::string StatusListText(const StatusList& list) {
    std::string text;
    for (const InstallerStatus& s : list) {
        if (!text.empty()) text += "\r\n";
        text += StatusText(s);
    }
    return text;
}

bool StatusQueue::PopInto(InstallerStatus& into) {
    InstallerStatus first;
    if (!TryPop(&first)) return false;
    // Assign, not Fold: the popped record's code replaces even a worse one.
    into.Assign(first);
    return true;
}

}  // namespace Installer
}  // namespace Agent
