// The result record of every installer step, the one rule that folds
// results (the worst wins), the report text of a list of results and the
// queue through which worker threads hand their results to the engine.
#pragma once

#include <string>
#include <vector>

#include "Tarnwell/Sys/Util/ThreadSafeQueue.h"

namespace Agent {
namespace Installer {

// Codes, worst last; ERROR and CANCEL stop the step that produced them.
enum StatusCode : int {
    kSuccess = 0,
    kMessage = 1,
    kWarning = 2,
    kError = 3,
    kCancel = 4,
};

// Detail codes.
enum DetailCode : int {
    kDetailNone = 100,
    kDetailRead = 102,
    kDetailWrite = 104,
    kDetailNoRoom = 105,
    kDetailOpen = 108,
    kDetailGeneral = 111,
};

struct StatusDetail {
    int code = kDetailNone;
    std::string text;
};

class [[nodiscard]] InstallerStatus {
public:
    InstallerStatus() = default;
    explicit InstallerStatus(int code) : m_code(code) {}
    InstallerStatus(int code, std::string message, const StatusDetail& detail = StatusDetail())
        : m_code(code), m_message(std::move(message)), m_detail(detail) {}

    static InstallerStatus Error(std::string message) {
        return InstallerStatus(kError, std::move(message), StatusDetail{kDetailGeneral, {}});
    }
    static InstallerStatus Error(std::string message, int detail) {
        return InstallerStatus(kError, std::move(message), StatusDetail{detail, {}});
    }
    static InstallerStatus Error(std::string message, const StatusDetail& detail) {
        return InstallerStatus(kError, std::move(message), detail);
    }
    static InstallerStatus Warning(std::string message) { return InstallerStatus(kWarning, std::move(message)); }
    static InstallerStatus Cancel(std::string message) { return InstallerStatus(kCancel, std::move(message)); }

    // Code and message always; the detail only while this record has none.
    void Assign(const InstallerStatus& other);
    // The fold: `other` replaces this record when its code is at least as high.
    void Fold(const InstallerStatus& other);

    int Code() const { return m_code; }
    const std::string& Message() const { return m_message; }
    const StatusDetail& Detail() const { return m_detail; }
    int DetailCode() const { return m_detail.code; }
    bool IsError() const { return m_code > kWarning; }
    bool IsOk() const { return m_code <= kWarning; }

private:
    int m_code = kSuccess;
    std::string m_message;
    StatusDetail m_detail;
};

using StatusList = std::vector<InstallerStatus>;

// The seven-character label of a code ("  ERROR", " CANCEL", ...).
const char* StatusLabel(int code);
bool HasErrors(const StatusList& list);
// "LABEL: message", or nothing for an empty message.
std::string StatusText(const InstallerStatus& status);
// One line per status joined by CR LF; a status without a message adds no
// line but keeps its separator.
std::string StatusListText(const StatusList& list);

// The status queue: worker threads push, the install thread pops.
class StatusQueue : public Tarnwell::Util::ThreadSafeQueue<InstallerStatus> {
public:
    // Assigns the first record into `into` and removes it; false when empty.
    bool PopInto(InstallerStatus& into);
};

}  // namespace Installer
}  // namespace Agent
