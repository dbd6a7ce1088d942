// What a running installation shows the Agent: progress, texts, the error
// code, the failed system requirements, and cancelling. One mutex guards
// every field; getters return copies; cancel callbacks run outside the lock
// on a copy of the registrations, and a callback removed before the copy
// was taken is never called.
#pragma once

#include <map>
#include <mutex>
#include <string>

namespace Agent {
namespace Installer {

struct Requirements {
    std::string os;
    std::string cpu;
    std::string memory;
};

class InstallerStatusBoard {
public:
    using CancelCallback = void (*)(void* context);

    enum TextKind : int { kErrorMessage = 0, kProgressNotes = 1, kProgressMessage = 2 };

    void Reset();
    float GetProgress() const;
    void SetProgress(float progress);
    int GetErrorCode() const;
    // The text always; the code only when it is not 0.
    void SetError(int code, const std::string& text);
    std::string GetText(int kind) const;
    std::string GetUninstallPath() const;
    void SetUninstallPath(const std::string& folder);
    void SetProgressNotes(const std::string& text);
    void SetProgressMessageText(const std::string& text);
    // The key localised, then filled with the one argument.
    void SetProgressMessage(const std::string& argument, const std::string& formatKey);
    void SetRequirements(const std::string& os, const std::string& cpu, const std::string& memory);
    Requirements GetRequirements() const;
    bool IsCanceled() const;
    void Cancel();
    void RegisterCancelCallback(CancelCallback callback, void* context);
    int UnregisterCancelCallback(CancelCallback callback);

private:
    void SetText(const std::string& name, const std::string& text);

    mutable std::mutex m_mutex;
    // Serialises cancels with unregistering, so a callback that was
    // unregistered is not running or about to run once Unregister returns
    // (recursive: a callback may unregister itself).
    std::recursive_mutex m_cancelMutex;
    std::map<std::string, std::string> m_texts;
    float m_progress = 0.0f;
    int m_errorCode = 0;
    bool m_canceled = false;
    Requirements m_requirements;
    std::map<CancelCallback, void*> m_callbacks;
};

// Two paths joined with exactly one separator (1025 bytes at most).
std::string InstallerJoinPath(const std::string& first, const std::string& second);

}  // namespace Installer
}  // namespace Agent
